// The night the harness plays: the fake game client's answers for each
// phase, and the steps a user takes through the panel between games.

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "crash_harness/harness.h"
#include "fake_client/game_data.h"

namespace vt::crash {

namespace {

constexpr const char* kMatchesPath =
    "/lol-match-history/v1/products/lol/current-summoner/matches?begIndex=0&endIndex=39";

struct Seat {
  const char* name;
  const char* tag;
  const char* puuid;
  int damage;
};
constexpr Seat kSeats[] = {{"Me", "CN1", "pu-me", 30'000},
                           {"Ann", "T", "pu-ann", 25'000},
                           {"Bob", "T", "pu-bob", 20'000},
                           {"Cat", "T", "pu-cat", 15'000},
                           {"Dan", "T", "pu-dan", 10'000}};

std::string lobbyOfFive() {
  std::string members;
  int id = 7;
  for (const Seat& s : kSeats) {
    if (!members.empty()) members += ",";
    members += fmt::format(R"({{"puuid":"{}","summonerId":{},"gameName":"{}","tagLine":"{}","summonerIconId":1}})",
                           s.puuid, id++, s.name, s.tag);
  }
  return R"({"partyId":"party-5","gameConfig":{"queueId":450,"gameMode":"ARAM","mapId":12,"isCustom":false},)"
         R"("members":[)" + members + "]}";
}

std::string sessionOfFive(const std::string& gameId, const std::string& phase) {
  std::string team;
  int id = 7;
  for (const Seat& s : kSeats) {
    if (!team.empty()) team += ",";
    team += fmt::format(
        R"({{"puuid":"{}","summonerId":{},"summonerName":"{}","championId":{},"teamParticipantId":1}})", s.puuid,
        id, s.name, id);
    ++id;
  }
  return R"({"phase":")" + phase + R"(","map":{"id":12,"gameMode":"ARAM"},"gameData":{"gameId":)" + gameId +
         R"(,"queue":{"id":450,"gameMode":"ARAM","mapId":12,"type":"X"},"teamOne":[)" + team +
         R"(],"teamTwo":[]}})";
}

// The end-of-game block of an ARAM game the five won; damage varies by game
// so that rounds differ.
std::string eogOfFive(const std::string& gameId, bool remake, int salt) {
  std::string players;
  int champ = 1;
  for (const Seat& s : kSeats) {
    if (!players.empty()) players += ",";
    players += fmt::format(
        R"({{"puuid":"{}","riotIdGameName":"{}","riotIdTagLine":"{}","championId":{},"championName":"C{}",)"
        R"("stats":{{"TOTAL_DAMAGE_DEALT_TO_CHAMPIONS":{}}}}})",
        s.puuid, s.name, s.tag, champ, champ, s.damage + (salt * 37 * champ) % 5'000);
    ++champ;
  }
  return fmt::format(
      R"({{"gameId":{},"queueId":450,"gameMode":"ARAM","gameLength":1200,{})"
      R"("localPlayer":{{"puuid":"pu-me","teamId":100,"stats":{{"WIN":1}}}},)"
      R"("teams":[{{"teamId":100,"isWinningTeam":true,"players":[{}]}},)"
      R"({{"teamId":200,"isWinningTeam":false,"players":[{{"puuid":"pu-foe","riotIdGameName":"Foe",)"
      R"("riotIdTagLine":"X","championId":99}}]}}]}})",
      gameId, remake ? R"("gameEndedInEarlySurrender":true,)" : "", players);
}

fake::Reply jsonReply(const std::string& body) { return fake::odd::json(body); }

}  // namespace

std::optional<Json> Reply::json() const {
  auto j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// ---- ProgramSlot

void ProgramSlot::up(int port) {
  std::lock_guard lock(mu_);
  port_ = port;
  cv_.notify_all();
}

void ProgramSlot::down() {
  std::lock_guard lock(mu_);
  port_ = 0;
  cv_.notify_all();
}

int ProgramSlot::port() const {
  std::lock_guard lock(mu_);
  return port_;
}

int ProgramSlot::waitUp(const std::atomic<bool>& stop, milliseconds limit) {
  const auto until = Clock::now() + limit;
  std::unique_lock lock(mu_);
  while (port_ == 0 && !stop && Clock::now() < until) cv_.wait_for(lock, milliseconds(20));
  return stop ? 0 : port_;
}

bool ProgramSlot::announce(Moment m) {
  std::lock_guard lock(mu_);
  ++moments_;
  last_ = m;
  cv_.notify_all();
  return aimed_.contains(m);
}

ProgramSlot::Moment ProgramSlot::waitMoment(const std::set<Moment>& wanted, Clock::time_point until) {
  std::unique_lock lock(mu_);
  aimed_ = wanted;
  std::uint64_t seen = moments_;
  while (Clock::now() < until) {
    cv_.wait_until(lock, until, [&] { return moments_ != seen; });
    if (moments_ == seen) break;
    seen = moments_;
    if (wanted.empty() || wanted.contains(last_)) {
      aimed_.clear();
      return last_;
    }
  }
  aimed_.clear();
  return Moment::kNone;
}

void ProgramSlot::waitDown(milliseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return port_ == 0; });
}

const char* momentName(ProgramSlot::Moment m) {
  switch (m) {
    case ProgramSlot::Moment::kGameEnd: return "game end";
    case ProgramSlot::Moment::kGameRecorded: return "game recorded";
    case ProgramSlot::Moment::kSettings: return "settings write";
    case ProgramSlot::Moment::kBinding: return "room binding";
    case ProgramSlot::Moment::kArchive: return "archive";
    case ProgramSlot::Moment::kDiskFull: return "full data folder";
    case ProgramSlot::Moment::kDeliveryWrite: return "delivery write";
    case ProgramSlot::Moment::kSettingAnswered: return "setting answered";
    case ProgramSlot::Moment::kNone: break;
  }
  return "random time";
}

// ---- ClientScript

ClientScript::ClientScript() : fake_(fake::FakeClientOptions{.tls = false}) {
  fake_.route("/lol-gameflow/v1/gameflow-phase", [this](const fake::RecordedRequest&) {
    std::lock_guard lock(mu_);
    return jsonReply("\"" + phase_ + "\"");
  });
  fake_.route("/lol-lobby/v2/lobby", jsonReply(lobbyOfFive()));
  fake_.route("/lol-gameflow/v1/session", [this](const fake::RecordedRequest&) {
    std::lock_guard lock(mu_);
    return session_.empty() ? fake::odd::notFound() : jsonReply(session_);
  });
  fake_.route("/lol-end-of-game/v1/eog-stats-block", [this](const fake::RecordedRequest&) {
    std::lock_guard lock(mu_);
    return eog_.empty() ? fake::odd::notFound() : jsonReply(eog_);
  });
  fake_.route(kMatchesPath, jsonReply(R"({"games":{"games":[]}})"));
  fake_.route("/lol-summoner/v1/current-summoner",
              jsonReply(R"({"puuid":"pu-me","summonerId":7,"gameName":"Me","tagLine":"CN1",)"
                        R"("profileIconId":3,"summonerLevel":30})"));
  fake::routeCatalogues(fake_);
}

void ClientScript::lobby() {
  std::lock_guard lock(mu_);
  phase_ = "Lobby";
  session_.clear();
  eog_.clear();
}

void ClientScript::inGame(const std::string& gameId) {
  std::lock_guard lock(mu_);
  phase_ = "InProgress";
  session_ = sessionOfFive(gameId, "InProgress");
  eog_.clear();
}

void ClientScript::endOfGame(const std::string& gameId, bool remake) {
  std::lock_guard lock(mu_);
  phase_ = "EndOfGame";
  session_ = sessionOfFive(gameId, "EndOfGame");
  eog_ = eogOfFive(gameId, remake, static_cast<int>(std::stoll(gameId) % 97));
}

// ---- Night

namespace {

// How long the program gets to take a finished game once it runs without a
// kill: well past its own retries, so a game still missing then is lost.
constexpr milliseconds kCaptureGrace{25'000};
// A phase the program has not seen in this time is left anyway.
constexpr milliseconds kPhaseWait{6'000};

}  // namespace

Night::Night(ProgramSlot& slot, ClientScript& client, fake::FakeRoomServer& room, std::string dataDir,
             std::uint64_t seed)
    : slot_(slot), client_(client), room_(room), dataDir_(std::move(dataDir)), rng_(seed) {}

NightRecord Night::record() const {
  std::lock_guard lock(mu_);
  return rec_;
}

std::vector<NightRecord::Game> Night::recordedGames() const {
  std::lock_guard lock(mu_);
  std::vector<NightRecord::Game> out;
  for (const auto& g : rec_.games) {
    if (g.recorded && g.left) out.push_back(g);
  }
  return out;
}

bool Night::roomHolds(const std::string& gameId) const { return countRoom(room_).held.contains(gameId); }

bool Night::inHistory(int port, const std::string& gameId) {
  const auto state = callApi(port, "GET", "/api/damage/state").json();
  if (!state || !state->contains("history")) return false;
  for (const auto& r : (*state)["history"]) {
    if (r.value("gameId", "") == gameId) return true;
  }
  return false;
}

bool Night::postUntilDone(const std::string& path, const std::string& body, ProgramSlot::Moment moment,
                          const std::function<void(const Reply&)>& answered) {
  for (int attempt = 0; attempt < 40 && !*stop_; ++attempt) {
    const int port = slot_.waitUp(*stop_, milliseconds(30'000));
    if (port == 0) return false;
    Reply r;
    {
      const auto gate = slot_.request();
      slot_.announce(moment);
      r = callApi(port, "POST", path, body, milliseconds(10'000));
      if (answered) answered(r);
    }
    if (r.status == 200) {
      // The change took effect but did not reach the disk: the harness says
      // so now instead of at the next start's read-back.
      if (const auto j = r.json(); j && j->contains("saveError")) {
        std::fprintf(stderr, "crash-harness: POST %s answered 200 with %s\n", path.c_str(),
                     (*j)["saveError"].dump().c_str());
      }
      return true;
    }
    if (r.status != 0) {
      std::fprintf(stderr, "crash-harness: POST %s answered %ld: %s\n", path.c_str(), r.status, r.body.c_str());
      return false;
    }
    std::this_thread::sleep_for(milliseconds(50));  // killed under the request: ask the next start
  }
  return false;
}

std::vector<std::string> Night::readBackSettings(int port) {
  const auto served = servedSettings(port);
  if (!served) return {"the program served no status or state"};
  std::lock_guard lock(mu_);
  return vt::crash::readBackSettings(settings_, *served);
}

bool Night::changeSetting(const std::string& name, const Json& value, const std::string& path,
                          const std::string& body) {
  // Only what the program answered counts: until a request has gone out the
  // setting keeps the program's own value (its default, for the night's
  // first change of it), and a request a kill cut may or may not have landed.
  const bool done = postUntilDone(path, body, ProgramSlot::Moment::kSettings, [&](const Reply& r) {
    SettingAnswer answer = SettingAnswer::kRefused;
    if (r.status == 0) {
      answer = SettingAnswer::kUnanswered;
    } else if (r.status == 200) {
      const auto j = r.json();
      answer = j && j->contains("saveError") ? SettingAnswer::kUnsaved : SettingAnswer::kAcknowledged;
    }
    std::lock_guard lock(mu_);
    settings_[name].settle(value, answer);
  });
  // A kill right after the answer, before anything else changes: a setting
  // the program acknowledged but leaves for a later change to write is lost
  // there, and the next start's read-back says so.
  if (done && slot_.announce(ProgramSlot::Moment::kSettingAnswered)) slot_.waitDown(milliseconds(3'000));
  return done;
}

void Night::roomOutage(std::stop_token stop) {
  // Two games in: the room answers 500 for a while, then takes pushes and
  // never answers them (longer than the program waits), then recovers.
  while (!stop.stop_requested() && (nextGame_.load() < 3 || outageHeld_.load())) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  const std::string ingest = std::string("/api/rooms/") + kRoomCode + "/ingest";
  auto hold = [&stop](milliseconds d) {
    for (const auto until = Clock::now() + d; !stop.stop_requested() && Clock::now() < until;) {
      std::this_thread::sleep_for(milliseconds(20));
    }
  };
  if (stop.stop_requested()) return;
  roomFailing_ = true;
  room_.script("POST", ingest, {fake::Reply::text(500, R"({"message":"服务器繁忙"})"), 0});
  hold(milliseconds(5'000));
  if (!stop.stop_requested()) {
    room_.script("POST", ingest, {fake::Reply::script({fake::Step::pause(milliseconds(9'000))}), 0});
    hold(milliseconds(7'000));
  }
  room_.unscript("POST", ingest);
  roomFailing_ = false;
}

bool Night::bind() {
  const Json body = {{"serverUrl", room_.origin()}, {"roomInput", kRoomCode}, {"pin", kRoomPin}};
  if (!postUntilDone("/api/bind", body.dump(), ProgramSlot::Moment::kBinding)) return false;
  std::lock_guard lock(mu_);
  ++rec_.bindings;
  return true;
}

void Night::sideStep() {
  const int pick = static_cast<int>(rng_() % 5);
  const int n = static_cast<int>(rng_() % 1000);
  bool done = false;
  switch (pick) {
    case 0:
      done = changeSetting("autoCheck", n % 2 == 0, "/api/update/prefs", Json{{"autoCheck", n % 2 == 0}}.dump());
      break;
    case 1:
      done = changeSetting("disclaimer", fmt::format("v{}", n), "/api/disclaimer/accept",
                           Json{{"version", fmt::format("v{}", n)}}.dump());
      break;
    case 2:
      done = changeSetting(
          "mainStake", 1 + n % 20, "/api/damage/ledger-rule",
          Json{{"unit", "元"}, {"mainStake", 1 + n % 20}, {"hookStake", 0}, {"allPairsHook", false}}.dump());
      break;
    case 3:
      done = changeSetting("remark", fmt::format("第{}号", n), "/api/damage/remark",
                           Json{{"puuid", "pu-ann"}, {"gameName", "Ann"}, {"remark", fmt::format("第{}号", n)}}.dump());
      break;
    default:
      bind();
      return;
  }
  if (done) {
    std::lock_guard lock(mu_);
    ++rec_.settingsWrites;
  }
}

void Night::playGame(const std::atomic<bool>& stop) {
  const int n = nextGame_++;
  const std::string id = std::to_string(6'100'001 + n);
  const bool remake = n % 7 == 6;

  auto phaseSeen = [&](const std::string& want) {
    const auto until = Clock::now() + kPhaseWait;
    while (Clock::now() < until) {
      if (const int port = slot_.port()) {
        const auto st = callApi(port, "GET", "/api/status").json();
        if (st && st->value("phase", "") == want) return;
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
  };

  client_.inGame(id);
  phaseSeen("InProgress");
  {
    std::lock_guard lock(mu_);
    rec_.games.push_back({id, remake, false, false});
  }
  // Now and then the data folder is full as the game ends, for a while.
  const bool fullDisk = disk_ != nullptr && !remake && n % 5 == 3 && disk_->fill();
  const auto fullUntil = Clock::now() + milliseconds(1'000 + rng_() % 3'000);
  client_.endOfGame(id, remake);
  slot_.announce(fullDisk ? ProgramSlot::Moment::kDiskFull : ProgramSlot::Moment::kGameEnd);
  if (roomFailing()) {
    std::lock_guard lock(mu_);
    ++rec_.outageGames;
  }
  if (fullDisk) {
    std::lock_guard lock(mu_);
    ++rec_.fullDiskGames;
  }

  // The client stays on the end-of-game screen, as a real one does for a
  // while, until the program has the game in its session file (and the room
  // has it too, unless it is a remake), or until the program has run long
  // enough without a kill that it never will.
  int upPort = 0;
  auto upSince = Clock::now();
  bool recorded = false;
  for (;;) {
    if (fullDisk && disk_->full() && Clock::now() > fullUntil) disk_->free();
    const int port = slot_.port();
    if (port != upPort) {
      upPort = port;
      upSince = Clock::now();
    }
    if (port != 0) {
      if (!recorded && inHistory(port, id)) {
        recorded = true;
        {
          std::lock_guard lock(mu_);
          rec_.games.back().recorded = true;
        }
        slot_.announce(ProgramSlot::Moment::kGameRecorded);
      }
      // While the room fails the player leaves anyway once the game waits
      // in the program's outbox: it must reach the room by itself later.
      if (recorded && sessionFileHolds(dataDir_, id) &&
          (remake || roomHolds(id) || (roomFailing() && outboxFileHolds(dataDir_, id)))) {
        break;
      }
      if (Clock::now() - upSince > kCaptureGrace) {
        std::fprintf(stderr, "crash-harness: game %s %s\n", id.c_str(),
                     recorded ? "never reached the room" : "was never recorded");
        break;
      }
    } else if (stop) {
      break;  // the run ended without a program to finish the game
    }
    std::this_thread::sleep_for(milliseconds(25));
  }
  if (fullDisk) disk_->free();
  {
    std::lock_guard lock(mu_);
    rec_.games.back().left = true;
  }
  client_.lobby();
  phaseSeen("Lobby");
}

void Night::run(const std::atomic<bool>& stop) {
  stop_ = &stop;
  // The program first meets the client and switches to the account's
  // workspace; the room is bound there, as the panel does.
  client_.lobby();
  for (const auto until = Clock::now() + milliseconds(60'000); !stop && Clock::now() < until;) {
    if (const int port = slot_.port()) {
      const auto st = callApi(port, "GET", "/api/status").json();
      if (st && st->contains("account") && (*st)["account"].value("mode", "") == "account") break;
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  bind();
  std::jthread outage([this](std::stop_token st) { roomOutage(st); });
  while (!stop) {
    playGame(stop);
    if (stop) break;
    sideStep();
    if (nextGame_ % 4 == 0 &&
        postUntilDone("/api/damage/reset-tonight", "{}", ProgramSlot::Moment::kArchive)) {
      std::lock_guard lock(mu_);
      ++rec_.archives;
    }
  }
}

}  // namespace vt::crash
