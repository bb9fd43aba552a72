// The client session's state as a game client leaves it, set through the
// session's own operations: for the tests of the parts that read it.
#pragma once

#include <string>
#include <utility>

#include "engine/engine.h"
#include "engine_support/engine_peer.h"

namespace vt::engine::testing {

// Discovery's word on the client: connected at `port`, or another status.
inline void clientFound(Engine& e, const std::string& status, int port = 0) {
  lcu::DiscoveryResult found;
  found.Status = status;
  if (port > 0) found.Creds = lcu::Credentials{port, "", "https", 0, "lockfile"};
  (void)EngineTestPeer::Session(e).noteDiscovery(found);
}

// The logged-in summoner as the workspaces leave it.
inline void loggedIn(Engine& e, LocalIdentity me) {
  EngineTestPeer::Session(e).updateLocal([&me](LocalIdentity& local) { local = std::move(me); });
}

// A connected session's REST client and its logged-in summoner; without a
// client, no client runs.
inline void attachClient(Engine& e, LCUClientPtr client, LocalIdentity me) {
  clientFound(e, std::string(client ? lcu::kStatusConnected : lcu::kStatusClientNotRunning));
  EngineTestPeer::Session(e).attach(std::move(client));
  loggedIn(e, std::move(me));
}

}  // namespace vt::engine::testing
