/*
 * Turns the loosely typed description of a game into a verdict: counted or not, augment mode or
 * not, and a label. ClassifyGame reads four fields and lets special queues and queue types decide
 * before the mode name, which in turn decides before the remaining queue ids and the map.
 * ClassifyGameMode holds the mode and map rules and can be called alone. The lookup tables are
 * built on first use and only read afterwards.
 */
#include "lcu/classify.h"

#include "common/text.h"
#include "lcu/coerce.h"
#include "lcu/eog.h"

namespace vt::lcu {

namespace {

constexpr std::string_view kHextechLabel = "海克斯大乱斗";
constexpr std::string_view kAramLabel = "极地大乱斗";
constexpr std::string_view kBotLabel = "极地大乱斗人机";
constexpr std::string_view kOneVsOneLabel = "极地大乱斗 1v1";
constexpr std::string_view kOtherLabel = "其他模式";

// Sets Known on each verdict it makes, so an unknown game is reported by returning {} instead.
GameModeVerdict verdict(bool aram, bool hextech, std::string_view label) {
  return {aram, hextech, true, std::string(label)};
}

// These ids also stand in aramQueueIDs(), so this test must come before the wider one or the
// augment flag would be lost.
bool isHextechQueue(std::int64_t queue) {
  switch (queue) {
    case 2400:
    case 2401:
    case 2410:
    case 2450:
    case 3240:
    case 3270:
    case 3280:
      return true;
    default:
      return false;
  }
}

std::string upperTrim(std::string_view s) { return text::toUpper(text::trimView(s)); }

}  // namespace

const std::set<std::int64_t>& aramQueueIDs() {
  static const std::set<std::int64_t> ids{450,  720,  721,  2400, 2401, 2410, 2450, 3200,
                                          3210, 3220, 3230, 3240, 3270, 3280, 4450, 4451};
  return ids;
}

// None of these ids is in aramQueueIDs().
const std::map<std::int64_t, std::string>& queueLabels() {
  static const std::map<std::int64_t, std::string> labels{
      {452, std::string(kOneVsOneLabel)},
      {860, std::string(kBotLabel)},
      {861, std::string(kBotLabel)},
      {4452, std::string(kBotLabel)},
  };
  return labels;
}

// The transparent comparator std::less<> lets find() take a string_view without building a string.
const std::map<std::string, std::string, std::less<>>& gameModeLabels() {
  static const std::map<std::string, std::string, std::less<>> labels{
      {"CLASSIC", "召唤师峡谷"},  {"SWIFTPLAY", "召唤师峡谷"}, {"CHERRY", "斗魂竞技场"},
      {"URF", "无限火力"},        {"ONEFORALL", "克隆大作战"}, {"NEXUSBLITZ", "极限闪击"},
      {"ULTBOOK", "终极魔典"},    {"STRAWBERRY", "无尽狂潮"},  {"PRACTICETOOL", "训练模式"},
      {"TFT", "云顶之弈"},        {"KINGPORO", "魄罗王"},
  };
  return labels;
}

// Exact names come first, then the looser matches: "PURF" is not in the table but contains "URF".
// An unrecognised name is shown in full inside the label.
std::string otherModeLabel(std::string_view mode) {
  const auto& labels = gameModeLabels();
  if (auto it = labels.find(mode); it != labels.end()) return it->second;
  if (mode.starts_with("TUTORIAL")) return "新手教程";
  if (text::contains(mode, "URF")) return "无限火力";
  return "其他模式（" + std::string(mode) + "）";
}

bool isHextechModeName(std::string_view mode) noexcept { return mode == "KIWI" || mode.starts_with("KIWI_"); }

GameModeVerdict ClassifyGameMode(std::string_view gameMode, std::int64_t mapID) {
  const std::string mode = upperTrim(gameMode);
  if (isHextechModeName(mode)) return verdict(true, true, kHextechLabel);
  if (mode == "ARAM") return verdict(true, false, kAramLabel);
  // A named but unrecognised mode is final: "ARAM_X" on map 12 is not counted, because the map is
  // consulted only for a blank mode.
  if (!mode.empty()) return verdict(false, false, otherModeLabel(mode));
  if (mapID == 12) return verdict(true, false, kAramLabel);
  // A missing or unreadable map id arrives from safeInt as 0, so nothing identifies the game.
  if (mapID <= 0) return {};
  return verdict(false, false, kOtherLabel);
}

GameModeVerdict ClassifyGame(const Value& payload) {
  const Value flat = UnwrapEogPayload(payload);
  if (!flat.isObject()) return {};
  const std::string mode = upperTrim(asString(flat["gameMode"]));
  const std::int64_t queue = safeInt(flat["queueId"]);
  const std::int64_t map = safeInt(flat["mapId"]);
  const std::string queueType = upperTrim(asString(flat["queueType"]));

  // Tested before the mode, so queue 452 stays the duel even when its mode says ARAM.
  if (auto it = queueLabels().find(queue); it != queueLabels().end()) return verdict(false, false, it->second);
  // Queue types name the bot and duel variants even when the mode says ARAM.
  if (text::contains(queueType, "BOT")) return verdict(false, false, kBotLabel);
  // The queue type was upper-cased above, so "aram_1x1" matches too.
  if (text::contains(queueType, "1X1")) return verdict(false, false, kOneVsOneLabel);
  // A mode outranks the ordinary queue ids: ARAM with queue 2400 is plain ARAM, not the augment
  // mode.
  if (!mode.empty()) return ClassifyGameMode(mode, map);
  // Must precede the ARAM prefix test below, since "ARAM_MAYHEM_5X5" would satisfy both.
  if (isHextechQueue(queue) || queueType.starts_with("KIWI") || text::contains(queueType, "MAYHEM")) {
    return verdict(true, true, kHextechLabel);
  }
  if (aramQueueIDs().contains(queue) || queueType.starts_with("ARAM")) return verdict(true, false, kAramLabel);
  // Queue 0 stands for a missing or unreadable id, so the map decides. A positive id that matched
  // nothing, such as 430, is another mode whatever the map.
  if (queue < 1) return ClassifyGameMode("", map);
  return verdict(false, false, kOtherLabel);
}

bool IsHextechQueueOrMode(const Value& payload) {
  const GameModeVerdict v = ClassifyGame(payload);
  return v.IsAram && v.IsHextech;
}

bool IsAramOrHextechGame(const Value& payload) { return ClassifyGame(payload).IsAram; }

}  // namespace vt::lcu
