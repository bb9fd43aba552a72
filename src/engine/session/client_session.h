// The game-client session: finding the client, one connected session at a
// time (its REST client, the event stream and the phase tick), the
// logged-in summoner with its profile cache and its check, the client's
// dictionaries and the seeding of its history, the game-flow phase with the
// steps of each report, the team's seats ("floors"), lobby polling and
// capture, and the counted-mode labels (ModeGate). It owns these behind its
// lock, a leaf: no client call, no other part and no log line is reached
// while it is held. It takes the engine's services, the night, the crew and
// post-game records, and its host: the root's steps that span parts (the
// summoner applied, the session's end, the post-game retrieval) and the live
// telemetry and co-play warm-up, which read the session and so are made
// after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/game_id.h"
#include "common/lobby.h"
#include "common/lock_rank.h"
#include "engine/seams.h"
#include "engine/session/mode_gate.h"
#include "engine/session/phase_machine.h"
#include "engine/session/session_types.h"
#include "lcu/discovery.h"
#include "lcu/floors.h"
#include "lcu/lobby.h"
#include "lcu/lookups.h"
#include "lcu/rest.h"
#include "lcu/value.h"
#include "lcu/ws.h"

namespace vt::engine {

class CrewEvidence;
class GameRecord;
struct Snapshot;

// The game-flow phase groups, by the client's text.
[[nodiscard]] bool isPostGamePhase(std::string_view phase);
[[nodiscard]] bool inGamePhase(std::string_view phase);

class ClientSession final : public SessionReads {
 public:
  // What the session asks of the rest of the engine; the root implements it.
  class Host {
   public:
    // The summoner the client reports: (switched workspace, identity new to
    // the engine).
    virtual std::pair<bool, bool> applySummoner(const Ctx& ctx, const LocalIdentity& summoner) = 0;
    // The session ended: everything of it beyond this part goes (this part's
    // own state through reset()).
    virtual void resetLCUSessionState() = 0;
    // The post-game retrieval of the game just ended; false when none starts.
    virtual bool startPostGameRetrieval(const LCUClientPtr& client) = 0;
    // The client's end-of-game block, taken on a task of its own.
    virtual void onEndOfGameEvent(lcu::Value block) = 0;
    // Whether champion-select seats may create tonight's roster.
    [[nodiscard]] virtual bool canBootstrapRosterFromFloors() const = 0;
    // ---- the live telemetry and the co-play warm-up: they read the session,
    // so they are made after it and reached through the root
    // Champion select's seats, shown live and pushed to the bound room.
    virtual void showChampSelect(const Ctx& ctx, const lcu::FloorSnapshotPtr& seats) = 0;
    // The live view ends and the room's copy is withdrawn.
    virtual void clearLive(const Ctx& ctx) = 0;
    // Live data is shown here or held by the room.
    [[nodiscard]] virtual bool liveShown() const = 0;
    // The seats went: the next champion select is built at once.
    virtual void seatsGone() = 0;
    // The co-play records of the history just seeded, in the background.
    virtual void warmHistory(const LCUClientPtr& client, const std::vector<std::string>& gameIDs) = 0;

   protected:
    ~Host() = default;
  };
  // How often the client is looked for and its phase polled, and the waits
  // around its event stream.
  struct Intervals {
    std::chrono::milliseconds discoverInterval{3'000};
    std::chrono::milliseconds discoverElevatedInterval{10'000};
    std::chrono::milliseconds afterSessionDelay{2'000};
    std::chrono::milliseconds phaseTick{2'500};
    std::chrono::milliseconds wsRedialDelay{3'000};     // after a refused dial
    std::chrono::milliseconds wsReconnectDelay{2'000};  // after the stream ended
    // How long a profile the client could not give stays unasked (0: 10 s).
    std::chrono::milliseconds negativeProfileTTL{10'000};
  };
  struct Options {
    lcu::DiscoverOptions discover;
    // Which certificate the client's REST and event stream must present.
    lcu::LoopbackTrust trust;
    bool elevated = false;  // this process runs elevated
    Intervals intervals;
  };
  using View = SessionView;

  ClientSession(Services& services, NightAccess& night, CrewEvidence& crew, GameRecord& games, Host& host,
                Options o);

  // ---- the session's loops
  // Discovery and one connected session at a time, until `ctx` ends.
  void run(const Ctx& ctx);
  // One connected session: REST client, hydration, the first phase query,
  // the event stream and the phase tick, until the client goes or ctx ends.
  void runConnected(const Ctx& ctx, const lcu::Credentials& creds);

  // ---- client events and phase reports; the previous-phase holder belongs
  // to the session's thread
  void handleEvent(const Ctx& ctx, const LCUClientPtr& client, std::string& prevPhase, const lcu::WSEvent& ev);
  // One phase poll; true when the client is gone.
  bool pollPhase(const Ctx& ctx, const LCUClientPtr& client, std::string& prevPhase);

  // ---- the logged-in summoner and the client's dictionaries
  // Learns the logged-in summoner when unknown, then loads what this
  // client's dictionaries and history still lack.
  void ensureSummonerHydrated(const Ctx& ctx, const LCUClientPtr& client, bool seed) override;
  void hydrate(const Ctx& ctx, const LCUClientPtr& client, bool seed, bool force);
  // Marks the history's games seen (never the one being played).
  bool seedSeenMatches(const Ctx& ctx, const LCUClientPtr& client);
  // Asks the client who is logged in; an account change shows here.
  void verifySummoner(const Ctx& ctx, const LCUClientPtr& client, bool seed);
  // A summoner's name and icon, remembered for the session; a miss is
  // remembered for a while.
  [[nodiscard]] std::optional<lcu::SummonerProfile> lookupProfile(const Ctx& ctx, const LCUClient* client,
                                                                  const std::string& puuid, std::int64_t summonerID);

  // ---- lobby and champion select
  void pollLobby(const Ctx& ctx, const LCUClientPtr& client);
  void captureLobby(const Ctx& ctx, const LCUClientPtr& client, const lcu::Value& lobby);
  // Whether champion select is of a game that does not count (its seats go).
  bool champSelectSkipped(const Ctx& ctx, const LCUClient* client, const lcu::Value& champSelect);
  // One champion-select session object: names filled in, the seats stored
  // and handed to the night and the live telemetry.
  void captureChampSelect(const Ctx& ctx, const LCUClientPtr& client, const lcu::Value& session);

  // ---- what the others read
  [[nodiscard]] View view() const override;
  [[nodiscard]] LCUClientPtr client() const override;
  [[nodiscard]] LocalIdentity local() const override;
  [[nodiscard]] std::string phase() const override;
  [[nodiscard]] lcu::FloorSnapshotPtr floors() const override;
  [[nodiscard]] std::shared_ptr<const lcu::ChampionLookup> champions() const override { return champions_; }
  [[nodiscard]] std::shared_ptr<const lcu::ItemPriceLookup> itemPrices() const override { return itemPrices_; }
  [[nodiscard]] ModeGate& modes() override { return modes_; }
  [[nodiscard]] const ModeGate& modes() const { return modes_; }
  void fillStatus(Snapshot& s) const;

  // ---- what the others change
  // Discovery's word on the client; gives the status before.
  std::string noteDiscovery(const lcu::DiscoveryResult& found);
  // A new session's client: its profiles, dictionaries and history load anew.
  void attach(LCUClientPtr client);
  // The workspaces' edit of the logged-in summoner (under the lock: the
  // edit only assigns).
  void updateLocal(const std::function<void(LocalIdentity&)>& edit);
  // The client has just said who is logged in: the next check is due from now.
  void summonerChecked();
  // The client's phase as reported; its steps are the caller's.
  void notePhase(std::string phase);
  // Live data proves a game runs: "InProgress" unless in a post-game phase.
  void liveDataSeen() override;
  // Live data went: a game of a client that is gone ends ("None"); gives
  // the phase before.
  std::string liveDataGone() override;
  // Another summoner: the profiles, the history seeding, the seats and the
  // mode labels go.
  void forgetSummoner();
  // The session ended: everything of it goes; true when the client was
  // connected.
  bool reset();

 private:
  struct CachedProfile {
    lcu::SummonerProfile profile;
    bool negative = false;
    TimePoint expires{};
  };

  [[nodiscard]] TimePoint now() const { return services_.now(); }
  void runEventStream(const Ctx& scope, const lcu::Credentials& creds, lcu::WSEventQueue& queue);
  void end(const LCUClientPtr& client, bool withdrawLive);
  void onSummonerEvent(const Ctx& ctx, const LCUClientPtr& client, const lcu::Value& data);
  void onPhase(const Ctx& ctx, const LCUClientPtr& client, const std::string& phase, std::string& prevPhase);
  // The steps the phase machine (phase_machine.h) asked for, outside the lock.
  void runPhaseEffects(const Ctx& ctx, const LCUClientPtr& client, const std::string& phase, const PhaseEffects& fx);
  void captureActiveGameID(const Ctx& ctx, const LCUClientPtr& client);
  void captureGameIDFromSession(const Ctx& ctx, const LCUClient* client, const lcu::Value& session);
  void noteSessionMode(const lcu::Value& session);
  bool lobbyCounts(const LobbySnapshot& lobby);
  void applyFloorsToDamage();

  Services& services_;
  NightAccess& night_;
  CrewEvidence& crew_;
  GameRecord& games_;
  Host& host_;
  Options o_;
  const std::shared_ptr<lcu::ChampionLookup> champions_ = std::make_shared<lcu::ChampionLookup>();
  const std::shared_ptr<lcu::ItemPriceLookup> itemPrices_ = std::make_shared<lcu::ItemPriceLookup>();
  ModeGate modes_;

  mutable RankedMutex mu_{LockRank::kSession, "engine.session"};
  // the connection, as discovery last found it
  std::string status_ = "client_not_running";
  int port_ = 0;
  std::string source_;
  bool elevated_ = false;
  bool processFound_ = false;
  int processPID_ = 0;
  bool streamUp_ = false;
  LCUClientPtr client_;
  // the logged-in summoner
  LocalIdentity local_;
  TimePoint summonerChecked_{};
  std::map<std::string, CachedProfile> profiles_;
  // what this client's dictionaries and history have given
  bool championsLoaded_ = false;
  bool itemsLoaded_ = false;
  bool historySeeded_ = false;
  // the game flow
  std::string phase_ = "None";
  lcu::FloorSnapshotPtr floors_;
  TimePoint lastLobbyPoll_{};
};

}  // namespace vt::engine
