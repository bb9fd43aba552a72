// The game client's lobby (REST answer or event data), read into the lobby
// snapshot the crew evidence keeps and the damage roster is synced from.

#include <filesystem>
#include <string>
#include <system_error>

#include "client_checks.h"
#include "common/identity.h"
#include "common/lobby.h"
#include "damage/engine.h"
#include "fuzz_support.h"
#include "lcu/lobby.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace lcu = vt::lcu;
  using vt::fuzz::require;
  static vt::fuzz::ScratchDir scratch;

  auto lobby = vt::fuzz::clientAnswer(vt::fuzz::asText(data, size));
  if (!lobby) return 0;
  auto snap = lcu::ExtractLobbySnapshot(*lobby);
  if (!snap) return 0;
  require(lobby->isObject(), "only an object is a lobby");
  require(!snap->Members.empty(), "a lobby has a human member");
  for (const vt::LobbyMember& m : snap->Members) {
    require(!m.PUUID.empty() || m.SummonerID != 0 || !m.DisplayName.empty(), "a member can be told apart");
    require(m.PUUID == vt::CleanPUUID(m.PUUID), "a member's PUUID is clean");
    require(m.SummonerID >= 0 && m.ProfileIconID >= 0, "ids are never negative");
    require(m.GameName.find('#') == std::string::npos || m.GameName.front() == '#', "a tag line is split off");
  }

  // The snapshot as the crew evidence stores it (the lookup flag is never
  // written).
  vt::LobbySnapshot stored = *snap;
  for (vt::LobbyMember& m : stored.Members) m.NeedsNameLookup = false;
  vt::fuzz::requireJsonRoundTrip(stored, "a lobby snapshot reads back the same");

  // Into a fresh roster, as the session does when the lobby changes. What
  // the last input saved goes first (the folder itself stays: making it
  // anew each time costs more than the roster).
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  vt::damage::Engine roster("fuzz", (scratch.path() / "session.json").string(),
                            (scratch.path() / "remarks.json").string(), true);
  (void)roster.SyncLobbyMembers(*snap);
  (void)roster.SyncLobbyMembers(*snap);
  return 0;
}
