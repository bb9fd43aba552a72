// Champion select: the local team's seats ("floors") become known here. The
// session fills in missing names of each session object, stores the floors
// and hands them to the damage engine; the live telemetry, when a seat, name
// or pick changed (or 4 s passed), builds the champion-select telemetry for
// the panel, the HUD and the room. The room push runs as a task; a newer
// state cancels it.

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "common/identity.h"
#include "common/rfc3339.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/roster/names.h"
#include "engine/live/live_internal.h"
#include "engine/postgame/crew_evidence.h"
#include "engine/session/client_session.h"
#include "lcu/coerce.h"

namespace vt::engine {
namespace {

// Seats that have not changed are built again once this much time has passed since the last build:
// skipped at 3,999 ms, built at 4,000 ms.
constexpr std::chrono::seconds kChampSelectRebuildAfter{4};

// The order of `keys` is the order of preference. A value that is missing, not a string or blank
// is passed over, so a blank first key does not hide a good later one. The text is returned
// untrimmed, and empty when no key fits.
std::string firstText(const lcu::Value& member, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    const lcu::Value& v = member[key];
    if (v.isString() && !text::isBlank(v.text())) return v.text();
  }
  return "";
}

// Floor 1 with Ann on champion 99 adds "1:Ann:99|". Tag lines and ids are left out, so a change in
// those alone waits for the timed rebuild.
std::string seatSignature(const lcu::FloorSnapshot& floors) {
  std::string sig;
  for (const auto& e : floors.Entries()) sig += fmt::format("{}:{}:{}|", e.Floor, e.SummonerName, e.ChampionID);
  return sig;
}

// "name#tag" when the seat has a tag line the name does not carry yet.
std::string nameWithTag(const lcu::FloorEntry& e) {
  // Without the "#" check a name that already reads "Ann#CN1" would come out as "Ann#CN1#CN1".
  if (!e.TagLine.empty() && !text::contains(e.SummonerName, "#")) return e.SummonerName + "#" + e.TagLine;
  return e.SummonerName;
}

}  // namespace

void ClientSession::captureChampSelect(const Ctx& ctx, const LCUClientPtr& client, const lcu::Value& given) {
  if (champSelectSkipped(ctx, client.get(), given)) return;
  lcu::Value session = given;  // shared until the first name is filled in

  // Names the session left out are asked of the client by PUUID or summoner id.
  if (session.isObject() && session["myTeam"].isArray()) {
    auto& team = session.mutableMembers()["myTeam"].mutableItems();
    for (auto& member : team) {
      if (!member.isObject()) continue;
      const std::string name = firstText(member, {"gameName", "riotIdGameName", "summonerName"});
      const std::string tag = firstText(member, {"tagLine", "gameTag", "riotIdTagLine", "riotIdTagline"});
      // Either half missing is reason enough to ask; a member with both costs no request.
      if (!name.empty() && !tag.empty()) continue;
      const std::string puuid = CleanPUUID(text::trim(lcu::asString(member["puuid"])));
      const std::int64_t summonerID = lcu::safeInt64(member["summonerId"]);
      if (puuid.empty() && summonerID <= 0) continue;
      const auto profile = lookupProfile(ctx, client.get(), puuid, summonerID);
      // A failed lookup leaves the member as it came, and the other members are still tried.
      if (!profile) continue;
      // Each half is filled only where it was missing, so a name the session gave wins over the
      // profile's.
      if (name.empty() && !profile->GameName.empty()) member.set("gameName", profile->GameName);
      if (tag.empty() && !profile->TagLine.empty()) member.set("tagLine", profile->TagLine);
    }
  }

  const lcu::FloorSnapshotPtr seats = lcu::ExtractChampSelectFloors(session, champions_.get());
  // Leaving here keeps the seats stored earlier: a session without seats does not clear them.
  if (!seats || seats->Entries().empty()) return;

  std::size_t floorsBefore = 0;
  {
    // The old count is read under the same lock that replaces the seats, so the log line below
    // follows the change from no seats to some and is not repeated on later captures.
    std::lock_guard lock(mu_);
    if (floors_) floorsBefore = floors_->Entries().size();
    floors_ = seats;
  }
  if (floorsBefore == 0) {
    services_.log("ok", fmt::format("已捕获选人楼层顺序（共 {} 楼，用于分组与楼层精准匹配）", seats->Entries().size()));
  }
  // The damage engine gets the seats before the telemetry is built, because that build asks the
  // same engine to resolve the seat names.
  applyFloorsToDamage();
  host_.showChampSelect(ctx, seats);
}

void LiveTelemetry::showChampSelect(const Ctx& ctx, const lcu::FloorSnapshotPtr& seats) {
  if (!seats || seats->Entries().empty()) return;
  const std::string sig = seatSignature(*seats);
  bool build = false;
  {
    std::lock_guard lock(mu_);
    const TimePoint t = services_.now();
    // The decision and the two stored values share one lock, so two calls with the same seats
    // cannot both decide to build.
    build = sig != champSig_ || t - champBuiltAt_ >= kChampSelectRebuildAfter;
    if (build) {
      champSig_ = sig;
      champBuiltAt_ = t;
    }
  }
  if (!build) return;
  const auto& entries = seats->Entries();

  // Roster names on the seats, and strangers marked once the group is known.
  const auto dmg = night_.damage();
  // One input per seat, in seat order: the results are matched back to the seats by index below.
  std::vector<damage::TeamResolveInput> inputs;
  for (const auto& e : entries) {
    inputs.push_back(damage::TeamResolveInput{e.PUUID, e.SummonerID, nameWithTag(e), e.Floor, e.ChampionName});
  }
  const auto resolved = dmg->ResolveTeamDisplayNames(inputs);
  std::size_t matched = 0;
  for (const auto& r : resolved) matched += r.Matched ? 1 : 0;
  const std::size_t rosterSize = dmg->Snapshot().Players.size();
  // Strangers are marked only when a roster somebody has set is smaller than the team and at least
  // two seats match it. A roster of 3 with 3 matches among 5 seats marks the other two; a roster
  // of 2 with 1 match marks nobody, and neither does a roster of 5 against 5 seats.
  const bool markStrangers = !dmg->IsUntouchedDefaultRoster() && rosterSize >= 2 && rosterSize < entries.size() &&
                             entries.size() <= 5 && matched >= 2;

  std::vector<LiveTelemetryPlayer> gatePlayers;
  std::vector<LiveTelemetryPlayer> shownPlayers;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // A seat without a result gets an empty one, whose blank name then falls back to the floor
    // label.
    const damage::TeamResolveResult r = i < resolved.size() ? resolved[i] : damage::TeamResolveResult{};
    std::string shown = r.DisplayName;
    if (text::isBlank(shown)) shown = fmt::format("{}楼", e.Floor);
    // An excluded roster player is labelled whatever `markStrangers` says. The text check keeps a
    // name that already carries the word from getting it twice.
    if (r.Matched && r.Excluded && !text::contains(shown, "路人")) {
      shown += " (路人不算)";
    } else if (!r.Matched && markStrangers && !text::contains(shown, "路人")) {
      shown += " (路人)";
    }
    // The gate gets the seat names without the display labels, which are meant for the shown list
    // only.
    LiveTelemetryPlayer gate;
    gate.SummonerName = nameWithTag(e);
    gate.ChampionName = e.ChampionName;
    gate.Floor = e.Floor;
    gatePlayers.push_back(std::move(gate));
    LiveTelemetryPlayer line;
    line.SummonerName = std::move(shown);
    line.ChampionName = e.ChampionName;
    line.Floor = e.Floor;
    shownPlayers.push_back(std::move(line));
  }

  LiveTelemetryPayload telemetry;
  telemetry.Active = true;
  telemetry.Phase = "ChampSelect";
  telemetry.Source = "lcu";
  telemetry.GameMode = "ARAM";
  telemetry.MapName = "嚎哭深渊 · 海克斯大乱斗";
  telemetry.SenderName = session_.local().name;
  telemetry.UpdatedAt = formatRFC3339UTC(services_.now());
  telemetry.Players = std::move(shownPlayers);
  auto shared = std::make_shared<const LiveTelemetryPayload>(std::move(telemetry));

  // Installed before the gate is asked, so the panel and HUD have the seats even when nothing may
  // go to the room. `seq` identifies this state; the push below goes ahead only while it is still
  // the current one.
  const auto [seq, cancelled, roomHeld] = install(shared, /*fromLiveData=*/false);

  const auto [localOnly, reason] = gate(gatePlayers);
  crew_.setLivePause(localOnly, reason);
  services_.redrawHUD();

  if (localOnly) {
    // A withdrawal is needed only if the room holds something or a push was just cancelled, since
    // that one may have arrived anyway.
    if (roomHeld || cancelled) {
      services_.spawn("champ-select-retract", [this, ctx, seq](std::stop_token stop) {
        const Ctx task = Ctx::child(ctx);
        // Ties the engine's stop to the task's context, so that a withdrawal in progress is
        // cancelled too.
        std::stop_callback onStop(stop, [task] { task.cancel(); });
        retract(task, seq);
      });
    }
    return;
  }

  // The limit is set before the task starts, so waiting for `pushMu_` uses up the same time as the
  // request.
  const Ctx limited = Ctx::child(ctx, o_.timings.pushTimeout);
  const RoomTarget link = host_.liveRoom();
  bool pending = false;
  {
    std::lock_guard lock(mu_);
    // The lock was free since the install, so a newer state may have come in. Its push must not be
    // replaced in `champPush_` by this older one.
    if (link.allowed && seq_ == seq) {
      champPush_ = limited;
      pending = true;
    }
  }
  const bool started =
      pending && services_.spawn("champ-select-push", [this, seq, limited, shared, link](std::stop_token stop) {
        std::stop_callback onStop(stop, [limited] { limited.cancel(); });
        {
          // Pushes go out one at a time. `seq_` is read after the wait, because the state may have
          // been replaced while another push held the mutex.
          std::lock_guard push(pushMu_);
          bool current = false;
          {
            std::lock_guard lock(mu_);
            current = seq_ == seq;
          }
          if (current && !limited.done()) {
            const Status pushed = o_.push(limited, link.target.server, link.target.room, link.target.pin, *shared);
            if (pushed || isCancelledPush(pushed.error())) {
              // A cancelled request may still have reached the room.
              noteRoomHolds(link.target.room);
            } else {
              pushFailed(pushed.error());
            }
          }
        }
        limited.cancel();
      });
  // Without a task nothing else would end this context.
  if (!started) limited.cancel();
}

}  // namespace vt::engine
