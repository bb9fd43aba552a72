#include "fake_room/fake_room.h"

#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

namespace vt::fake {

namespace {

Reply jsonReply(int status, const nlohmann::json& body) {
  return Reply::text(status, body.dump(), "application/json; charset=utf-8");
}

Reply messageReply(int status, const std::string& message) {
  return jsonReply(status, {{"message", message}});
}

std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

struct FakeRoomServer::State {
  struct Room {
    std::string pin;
    std::string name;
    std::map<std::string, std::string> ingested;  // game id -> ingest id
  };

  std::mutex mu;
  std::map<std::string, Room> rooms;
  std::map<std::pair<std::string, std::string>, std::vector<RoomReply>> scripts;
  int nextIngest = 1;

  // The lock spans both stages, so a counted script is used up exactly as often as asked even when
  // requests arrive together. roomAnswer relies on it and takes no lock.
  Reply answer(const RecordedRequest& req) {
    std::lock_guard lock(mu);
    auto it = scripts.find({req.method, pathOf(req.target)});
    if (it != scripts.end() && !it->second.empty()) {
      RoomReply& next = it->second.front();
      Reply reply = next.reply;
      // A count of 2 goes to 1, then to 0, and the entry is dropped so the next in the queue takes
      // over. A count of 0 is never lowered and answers on. The reply was copied above because
      // erasing destroys it.
      if (next.times > 0 && --next.times == 0) it->second.erase(it->second.begin());
      return reply;
    }
    return roomAnswer(req);
  }

  // What a room server does: look rooms up, check PINs, take pushes.
  Reply roomAnswer(const RecordedRequest& req) {
    constexpr std::string_view prefix = "/api/rooms/";
    std::string path = pathOf(req.target);
    if (!path.starts_with(prefix)) return messageReply(404, "未知的房间接口");
    std::string rest = path.substr(prefix.size());
    std::string code = rest.substr(0, rest.find('/'));
    // "AB12/ingest" gives code "AB12" and action "ingest". The size check matters for a bare
    // "AB12", where skipping a slash would start past the end and throw.
    std::string action = rest.size() > code.size() ? rest.substr(code.size() + 1) : "";

    bool known = action.empty() || action == "verify-pin" || action == "live-telemetry" ||
                 action == "assistant-setup" || action == "ingest";
    if (!known) return messageReply(404, "未知的房间接口");
    // The room summary is GET only and the actions take any method but GET; both mismatches end
    // here, before the room is looked up.
    if (action.empty() != (req.method == "GET")) return messageReply(405, "未知的房间接口");

    auto room = rooms.find(code);
    if (room == rooms.end()) return messageReply(404, "房间不存在");
    if (action.empty()) {
      return jsonReply(200, {{"roomCode", code},
                             {"hasPin", !room->second.pin.empty()},
                             {"status", "open"},
                             {"room", {{"name", room->second.name}}},
                             {"viewers", 3}});
    }
    // A room without a PIN accepts any header or none. The summary above is answered without this
    // check.
    bool pinOk = room->second.pin.empty() || req.header("X-Room-Pin") == room->second.pin;
    // Has to come before the general PIN check, which answers a wrong PIN with a different
    // message.
    if (action == "verify-pin") {
      return pinOk ? jsonReply(200, {{"ok", true}}) : messageReply(403, "编辑口令错误");
    }
    if (!pinOk) return messageReply(403, "需要编辑口令");
    if (action != "ingest") return Reply::text(204, "", "");

    // With exceptions turned off, broken JSON yields a discarded value, which is not an object and
    // so gets the 400.
    nlohmann::json game = nlohmann::json::parse(req.body, nullptr, false);
    if (!game.is_object()) return messageReply(400, "无法解析的对局");
    std::string gameId = game.value("gameId", "");
    auto& ingested = room->second.ingested;
    // A repeat returns the id of the first push with 200 instead of 201, and uses up no new id.
    // Games without a gameId share the empty one and count as repeats.
    if (auto seen = ingested.find(gameId); seen != ingested.end()) {
      return jsonReply(200, {{"duplicate", true}, {"ingest", {{"id", seen->second}}}});
    }
    std::string id = "ing_" + std::to_string(nextIngest++);
    ingested[gameId] = id;
    return jsonReply(201, {{"duplicate", false}, {"ingest", {{"id", id}}}});
  }
};

FakeRoomServer::FakeRoomServer(ServerOptions options) : state_(std::make_shared<State>()) {
  // The callback holds its own reference to the state, so the state lives at least as long as the
  // callback.
  server_ = std::make_unique<Server>(std::move(options),
                                     [state = state_](const RecordedRequest& r) { return state->answer(r); });
}

FakeRoomServer::~FakeRoomServer() = default;

std::string FakeRoomServer::origin() const { return server_->origin(); }
Server& FakeRoomServer::server() const { return *server_; }

void FakeRoomServer::addRoom(const std::string& code, const std::string& pin, const std::string& name) {
  std::lock_guard lock(state_->mu);
  // Adding a code again starts the room afresh and forgets its stored games.
  state_->rooms[code] = State::Room{pin, name, {}};
}

void FakeRoomServer::script(const std::string& method, const std::string& path, RoomReply reply) {
  std::lock_guard lock(state_->mu);
  auto& queue = state_->scripts[{method, path}];
  // A lasting answer replaces whatever was scripted; counted ones queue up.
  if (reply.times == 0) queue.clear();
  // A counted reply added behind a lasting one waits for as long as that one stays; call unscript
  // first.
  queue.push_back(std::move(reply));
}

void FakeRoomServer::unscript(const std::string& method, const std::string& path) {
  std::lock_guard lock(state_->mu);
  state_->scripts.erase({method, path});
}

std::set<std::string> FakeRoomServer::held(const std::string& code) const {
  std::lock_guard lock(state_->mu);
  std::set<std::string> out;
  if (auto room = state_->rooms.find(code); room != state_->rooms.end()) {
    for (const auto& [game, _] : room->second.ingested) out.insert(game);
  }
  return out;
}

std::vector<RecordedRequest> FakeRoomServer::requests() const { return server_->requests(); }

FailingProxy::FailingProxy(int status, const std::string& host)
    : server_(ServerOptions{.host = host}, [status](const RecordedRequest&) {
        Reply r = Reply::text(status, "proxy says no", "text/plain");
        r.keepAlive = false;
        return r;
      }) {}

std::string FailingProxy::url() const { return server_.origin(); }
std::vector<RecordedRequest> FailingProxy::requests() const { return server_.requests(); }

std::string deadProxyURL() {
  std::string url;
  {
    // The server exists only to obtain a port; leaving the block destroys it before the address is
    // returned.
    Server gone(ServerOptions{}, [](const RecordedRequest&) { return Reply::text(500, ""); });
    url = gone.origin();
  }
  return url;
}

}  // namespace vt::fake
