// The room gate as the live telemetry asks it: the evidence is copied from
// the session, the room link, the night and the crew record, each under its
// own lock, then the ladder (live_gate.h) decides on the copy.

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "engine/live/live_gate.h"
#include "engine/live/live_telemetry.h"
#include "engine/postgame/crew_keys.h"
#include "engine/postgame/crew_verdict.h"
#include "engine/postgame/game_record.h"

namespace vt::engine {

std::pair<bool, std::string> LiveTelemetry::gate(const std::vector<LiveTelemetryPlayer>& players) const {
  LiveGateFacts f;
  f.autoRecordSolo = host_.autoRecordSolo();
  if (f.autoRecordSolo) return {false, ""};
  const SessionView s = session_.view();
  f.localPUUID = CleanPUUID(s.local.puuid);
  f.localNormName = normCrewName(text::trim(s.local.name));
  f.localTagLine = text::trim(s.local.tagLine);
  f.clientConnected = s.connected;
  if (s.floors) f.seats = s.floors->Entries();
  f.roomCode = host_.liveRoom().target.room;
  const auto dmg = night_.damage();
  const auto snap = dmg->Snapshot();
  f.mode = parseMatchMode(snap.Mode);
  if (f.mode == MatchMode::kCustom10) return {false, ""};
  f.placeholderRoster = snap.Placeholder;
  f.players = snap.Players;
  f.expectedGameID = games_.freshExpected();
  f.now = services_.now();

  ActiveMatchEvidence crew = crew_.activeMatchEvidence(f.expectedGameID);
  f.lobby = std::move(crew.lobby);
  f.party = std::move(crew.party);
  f.friends = std::move(crew.friends);
  f.friendsFetched = crew.friendsFetched;
  f.coplayWindow = std::move(crew.coplayWindow);

  const auto verdict = decideLiveGate(f, players, [&dmg](const std::string& puuid, const std::string& name) {
    return dmg->IsLocalAcquaintance(puuid, name).first;
  });
  return {verdict.suppress, verdict.reason};
}

}  // namespace vt::engine
