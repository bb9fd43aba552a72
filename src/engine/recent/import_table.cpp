// Importing a whole table of recent games into tonight's board, optionally
// after archiving tonight so the table becomes a night of its own.

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "common/game_id.h"
#include "common/mode.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/postgame/coplay_warmup.h"
#include "engine/recent/recent.h"

namespace vt::engine {
namespace {

// Imports a list of games one at a time through pullByID and reports how each id ended: imported,
// skipped or failed. A failed game is recorded and the loop goes on, whereas an empty id list, a
// missing client or a failed archive ends the call early. Archiving comes before the first pull,
// since otherwise the new games would be stored away together with the old night.
std::set<std::string> tonightGameIDs(const damage::StateSnapshot& snap) {
  std::set<std::string> ids;
  for (const auto& r : snap.History) {
    if (!r.GameID.empty()) ids.insert(r.GameID);
  }
  return ids;
}

}  // namespace

Result<ImportTableResult> RecentMatches::importTable(const Ctx& ctx, const std::vector<std::string>& gameIDs,
                                                    bool archiveCurrentFirst, const std::string& mode) {
  // Ids are read once here: one that names no game is refused now and can
  // neither count as new nor archive tonight for an import that would fail.
  std::vector<GameId> ids;
  std::vector<std::string> refused;
  std::set<std::string> seen;
  for (const auto& raw : gameIDs) {
    std::string id = text::trim(raw);
    // Blank ids and repeats are dropped uncounted: " 12" and "12" trim to the same text, so the
    // second one vanishes here.
    if (id.empty() || !seen.insert(id).second) continue;
    if (auto parsed = GameId::parse(id)) {
      ids.push_back(std::move(*parsed));
    } else {
      refused.push_back(std::move(id));
    }
  }
  if (ids.empty() && refused.empty()) return fail("没有可导入的对局编号");
  const auto client = session_.client();
  if (!client) return fail("未检测到运行中的英雄联盟客户端，请先启动并登录游戏客户端");

  const auto d = night_.damage();
  (void)d->ExitDemo();
  std::set<std::string> tonight = tonightGameIDs(d->Snapshot());
  const bool anyNew = std::any_of(ids.begin(), ids.end(), [&](const GameId& id) {
    return !tonight.contains(id.text()) && !d->ArchivedGameDate(id.text());
  });
  // Tonight is archived only if some id is in neither tonight's history nor an archive. Importing
  // a table that is already stored would otherwise close the night for nothing.
  if (archiveCurrentFirst && anyNew && !d->Snapshot().History.empty()) {
    if (auto archived = d->ResetTonight(); !archived) {
      return wrap("归档当前桌失败，已取消导入：" + archived.error().message, archived.error());
    }
    forgetLastDelivered();
  }
  const std::optional<MatchMode> asked = parseMatchMode(mode);
  const std::string accepted = asked ? std::string(modeText(*asked)) : "";
  std::vector<std::string> warm;
  for (const auto& id : ids) warm.push_back(id.text());
  coplay_.warm(ctx, client, warm, std::chrono::milliseconds(2500), false);

  ImportTableResult out;
  for (const auto& id : refused) {
    ++out.FailedCount;
    out.Errors.push_back(fmt::format("{}: 无效的对局 ID: {}", id, id));
  }
  // Read again because the reset above may have changed the history.
  tonight = tonightGameIDs(d->Snapshot());
  for (const auto& id : ids) {
    if (tonight.contains(id.text())) {
      ++out.SkippedImported;
    } else if (d->ArchivedGameDate(id.text())) {
      ++out.SkippedArchived;
    } else if (auto pulled = pullByID(ctx, id, accepted); !pulled) {
      ++out.FailedCount;
      out.Errors.push_back(fmt::format("{}: {}", id.text(), pulled.error().message));
    } else {
      ++out.ImportedCount;
      // The earlier duplicate check compares raw text, so two spellings that parse to the same id
      // can both get this far. This insert makes the second count as already imported.
      tonight.insert(id.text());
    }
  }

  out.Damage = d->Snapshot();
  if (out.Damage.ActiveRound && !out.Damage.ActiveRound->Mode.empty()) {
    out.Mode = out.Damage.ActiveRound->Mode;
  } else if (!out.Damage.EffectiveMode.empty()) {
    out.Mode = out.Damage.EffectiveMode;
  } else {
    out.Mode = out.Damage.Mode;
  }
  if (out.ImportedCount > 0) {
    services_.log("ok", fmt::format("已整桌导入 {} 局战绩（跳过已导入 {} 局、已存档 {} 局）", out.ImportedCount,
                             out.SkippedImported, out.SkippedArchived));
  }
  // Redrawn even when nothing was imported, as leaving the demo or archiving may already have
  // changed the board.
  services_.redrawHUD();
  return out;
}

}  // namespace vt::engine
