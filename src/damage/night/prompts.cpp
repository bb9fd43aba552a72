// The overnight prompt (the session still holds an earlier game night) and
// the table-switch prompt (the lobby or the clock suggests a new table).
#include "damage/night/prompts.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/night/ledger_amounts.h"
#include "damage/night/night.h"
#include "damage/night/person_key.h"
#include "damage/roster/modes.h"
#include "damage/settle/rounds.h"
#include "platform/localtime.h"

namespace vt::damage {

namespace {

constexpr std::int64_t kMsPerHour = 3'600'000;

std::string localHHMM(std::int64_t ms) {
  const vt::platform::LocalTm tm = vt::platform::toLocal(fromUnixMillis(ms));
  return fmt::format("{:02d}:{:02d}", tm.hour, tm.minute);
}

// A crew as person keys in first-seen order, each with its first shown name.
struct Crew {
  std::vector<std::string> keys;
  std::vector<std::string> names;
  std::set<std::string> seen;

  void add(std::string key, const std::string& name) {
    // The set takes a copy, so the key can still be moved below. A repeated key is dropped
    // together with its name, which keeps keys and names matched by index.
    if (!seen.insert(key).second) return;
    keys.push_back(std::move(key));
    names.push_back(name);
  }
};

// YYYY-MM-DD with a real month and day.
std::optional<std::chrono::year_month_day> parseNightDate(std::string_view s) {
  // The length check comes first, so the fixed positions read here and below lie inside the text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      // Plain digits only: a sign or a space makes the whole date invalid.
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4);
  auto m = digits(5, 2);
  auto d = digits(8, 2);
  if (!y || !m || !d) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                                  std::chrono::day(static_cast<unsigned>(*d))};
  // Turns down a well-formed text that is no calendar day, such as 2026-02-30.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// The game-night date one calendar day before `date`; empty when it is not a date.
std::string previousNightDate(std::string_view date) {
  auto ymd = parseNightDate(date);
  if (!ymd) return {};
  // Goes through a day count, so month ends, year ends and leap days come out right: 2027-01-01
  // gives 2026-12-31.
  const std::chrono::year_month_day prev{std::chrono::sys_days(*ymd) - std::chrono::days(1)};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(prev.year()),
                     static_cast<unsigned>(prev.month()), static_cast<unsigned>(prev.day()));
}

}  // namespace

std::string formatLobbyDeltaCN(std::int64_t left, std::int64_t joined) {
  if (left > 0 && joined > 0) return fmt::format("换下 {} 人、新进 {} 人", left, joined);
  if (left > 0) return fmt::format("{} 人离队", left);
  if (joined > 0) return fmt::format("新进 {} 人", joined);
  return "队友变动";
}

std::string formatGapDurationCN(std::chrono::milliseconds gap) {
  // The cast cuts off seconds, so 119 seconds are 1 minute; the next line also lifts 0 to 1.
  const std::int64_t minutes = std::chrono::duration_cast<std::chrono::minutes>(gap).count();
  if (minutes < 60) return minutes <= 1 ? std::string("1 分钟") : fmt::format("{} 分钟", minutes);
  // 27 hours 20 minutes are 1640 minutes: 1 day, then 200 left over, which is 3 hours. The last 20
  // are shown only when the gap is under a day.
  const std::int64_t days = minutes / 1440;
  const std::int64_t hours = (minutes % 1440) / 60;
  const std::int64_t rest = minutes % 60;
  if (days > 0) return hours > 0 ? fmt::format("{} 天 {} 小时", days, hours) : fmt::format("{} 天", days);
  return rest > 0 ? fmt::format("{} 小时 {} 分", hours, rest) : fmt::format("{} 小时", hours);
}

std::optional<OvernightLedgerInfo> overnightPrompt(const PromptSource& night, TimePoint now) {
  if (night.isDemo || night.history.empty() || night.sessionDate.empty()) return std::nullopt;
  const std::string today = gameNightDate(now);
  // Compared as text, which is date order for YYYY-MM-DD. A text of another form is compared the
  // same way and may still prompt.
  if (!(night.sessionDate < today)) return std::nullopt;
  // Holds for the current night only: once the night date moves on, a session still dated earlier
  // prompts again.
  if (night.overnightDismissedDate == today) return std::nullopt;

  OvernightLedgerInfo info;
  info.SessionDate = night.sessionDate;
  if (night.sessionDate == previousNightDate(today)) {
    info.DateLabel = "昨日";
  } else if (parseNightDate(night.sessionDate)) {
    // The parse above has shown the text to be ten characters long, so this cuts out MM-DD.
    info.DateLabel = night.sessionDate.substr(5, 5);
  } else {
    info.DateLabel = night.sessionDate;
  }
  info.RoundCount = static_cast<std::int64_t>(night.history.size());
  // The label of the last stored round stands in when no time of the last round was kept; the
  // history is not empty here.
  info.LastTime = night.lastRoundAt.empty() ? night.history.back().CreatedAt : std::string(night.lastRoundAt);
  return info;
}

// Gathers the fields the two prompt functions read, so that those functions can work without the
// engine core.
PromptSource EngineCore::promptSourceLocked() const {
  return PromptSource{.isDemo = isDemo,
                      .rosterSource = night.rosterSource,
                      .players = night.players,
                      .history = night.history,
                      .sessionDate = night.sessionDate,
                      .lastRoundAt = night.lastRoundAt,
                      .overnightDismissedDate = night.overnightDismissedDate,
                      .tableSwitchDismissedSig = tableSwitchDismissedSig};
}

void Engine::ContinueOvernightLedger() {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  const std::string today = c.todayDateStr();
  c.night.overnightDismissedDate = today;
  // Dating the session tonight is what makes the next game join this ledger; the dismissed date
  // alone would only silence the prompt.
  c.night.sessionDate = today;
  c.persistLocked();
}

std::optional<TableSwitchInfo> tableSwitchPrompt(const PromptSource& night, TimePoint now) {
  if (night.isDemo || night.history.empty() || night.rosterSource != "lcu") return std::nullopt;
  // The overnight prompt goes first, so the two are not shown together.
  if (overnightPrompt(night, now)) return std::nullopt;

  const std::vector<Player> live = countedPlayers(night.players);
  if (live.size() < 2) return std::nullopt;

  // The rule is about the live table: a game pulled from the match history
  // is no sign that the table changed, nor part of its time span.
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::int64_t counted = 0;
  const RoundResult* firstLive = nullptr;
  const RoundResult* lastLive = nullptr;
  const RoundResult* lastCounted = nullptr;
  for (const RoundResult& r : night.history) {
    if (r.Imported) continue;
    if (firstLive == nullptr) firstLive = &r;
    lastLive = &r;
    if (r.PlayedAtMs > 0) {
      if (startMs == 0 || r.PlayedAtMs < startMs) startMs = r.PlayedAtMs;
      // Added in the wide type and then saturated, so a huge play time or duration is clamped
      // instead of overflowing.
      const std::int64_t end = saturateAmount(static_cast<WideAmount>(r.PlayedAtMs) +
                                              static_cast<WideAmount>(r.DurationSec) * 1000);
      // The latest end wins, not the end of the last entry, since a round stored later may have
      // ended earlier.
      endMs = std::max(endMs, end);
    }
    // A remake stretches the time span above but is neither counted nor used as the previous crew.
    if (!r.IsRemake) {
      ++counted;
      lastCounted = &r;
    }
  }
  // Past this line at least one round was not imported, so firstLive and lastLive are set for the
  // time range below.
  if (lastCounted == nullptr) return std::nullopt;

  Crew prev;
  for (const SettledPlayer& p : roundPlayersOf(*lastCounted)) prev.add(personKey(p), p.Name);
  if (prev.keys.size() < 2) return std::nullopt;
  Crew curr;
  for (const Player& p : live) curr.add(personKeyForLivePlayer(p), p.Name);
  // The earlier check counted seats; this one counts different people, after equal keys were
  // merged.
  if (curr.keys.size() < 2) return std::nullopt;

  std::int64_t overlap = 0;
  for (const std::string& k : curr.keys) overlap += prev.seen.contains(k) ? 1 : 0;
  const auto nPrev = static_cast<std::int64_t>(prev.keys.size());
  const auto nCurr = static_cast<std::int64_t>(curr.keys.size());
  // For ABCD against ABEF: 2 shared, 4 + 4 - 2 = 6 in all, likeness 0.33, 2 left and 2 joined.
  const std::int64_t unionSize = nCurr + nPrev - overlap;
  const double similarity = unionSize > 0 ? static_cast<double>(overlap) / static_cast<double>(unionSize) : 0;
  const std::int64_t left = nPrev - overlap;
  const std::int64_t joined = nCurr - overlap;

  std::int64_t gapMs = 0;
  // Without play times, or with a clock behind the last end, the gap is 0, and then only a change
  // of people can prompt.
  if (endMs > 0) gapMs = std::max<std::int64_t>(0, saturateAmount(static_cast<WideAmount>(unixMillis(now)) - endMs));
  const std::string gapText = formatGapDurationCN(std::chrono::milliseconds(gapMs));

  std::string reason;
  // The order of the branches matters. At most one shared person prompts at any gap, and so does a
  // likeness under half; from half up it takes two hours, and for an unchanged crew three.
  if (overlap <= 1) {
    reason = "当前房间几乎全员换人，疑似已开新桌";
  } else if (similarity < 0.5) {
    reason = gapMs < 2 * kMsPerHour
                 ? fmt::format("当前房间队友变动较大（{}），疑似已换新桌", formatLobbyDeltaCN(left, joined))
                 : fmt::format("距上一桌已间隔 {}，且队友变动较大（重合 {} 人）", gapText, overlap);
  } else if (gapMs < 2 * kMsPerHour) {
    return std::nullopt;
  } else if (similarity < 1) {
    reason = fmt::format("距上一桌已间隔 {}，且有队友调整", gapText);
  } else if (gapMs < 3 * kMsPerHour) {
    return std::nullopt;
  } else {
    reason = fmt::format("距上一桌已间隔 {}，疑似重新开桌", gapText);
  }

  // A sorted copy makes the signature the same for any seat order.
  std::vector<std::string> sortedKeys = curr.keys;
  std::sort(sortedKeys.begin(), sortedKeys.end());
  // The history size is part of it, so a new round makes an old dismissal stop matching.
  std::string signature = fmt::format("{}|{}", night.history.size(), vt::text::join(sortedKeys, ","));
  if (signature == night.tableSwitchDismissedSig) return std::nullopt;

  TableSwitchInfo info;
  info.PrevRounds = counted;
  if (startMs > 0 && endMs > 0) {
    info.PrevTimeRange = localHHMM(startMs) + "–" + localHHMM(endMs);
  } else {
    // Without play times the stored labels serve; equal labels, or an empty first one, leave just
    // the last label.
    const std::string& first = firstLive->CreatedAt;
    const std::string& last = lastLive->CreatedAt;
    info.PrevTimeRange = (!first.empty() && !last.empty() && first != last) ? first + "–" + last : last;
  }
  info.PrevCrew = std::move(prev.names);
  info.CurrCrew = std::move(curr.names);
  info.Reason = std::move(reason);
  info.Signature = std::move(signature);
  return info;
}

std::optional<TableSwitchInfo> EngineCore::computeTableSwitchLocked() const {
  return tableSwitchPrompt(promptSourceLocked(), now());
}

void Engine::ContinueCurrentTable() {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  // Worked out again from the present state, so what gets dismissed is the prompt standing now,
  // not one shown earlier.
  std::optional<TableSwitchInfo> prompt = c.computeTableSwitchLocked();
  // Without a standing prompt there is nothing to dismiss: no change, no write.
  if (!prompt) return;
  // Replaces the previous signature, so one dismissal is remembered at a time.
  c.tableSwitchDismissedSig = prompt->Signature;
  c.persistLocked();
}

}  // namespace vt::damage
