// The routes under /api/damage/: each checks its method and the read-only
// guard, decodes a small body, calls one damage-engine operation, refreshes
// the HUD where the change shows there, and answers the new damage state.

#include <string>
#include <utility>

#include "api/body.h"
#include "api/handler.h"
#include "common/text.h"
#include "damage/archive.h"
#include "damage/engine.h"
#include "engine/engine.h"
#include "engine/workspaces/night.h"

namespace vt::api {
namespace {

// Registers the damage endpoints on the handler, the POST ones through a helper that wraps a work
// function in a route. A work function reads its fields into locals, asks b.failed() once after
// the last read where the body is strict, and only then calls the night's operations. Its answer
// is the error as JSON or the state after the change. The plain state is sent from text cached in
// stateCache_, which requests share under its mutex. A change that could not be saved gets JSON of
// its own, so its saveError stays out of that cache.
constexpr const char* kPrefix = "/api/damage/";

// The default 400 blames the request. Callers pass 500 where the request holds nothing that could
// be wrong, as when the archive can't be read.
Response opError(const Error& e, int status = 400) { return errorJSON(status, e.message); }

// What a change that is made but not on disk tells the page beside the
// state: which file could not be written, and why.
std::string saveErrorText(const damage::PersistFailure& f) {
  // Two values are matched by name and anything else counts as the session file, so a new kind of
  // file needs its own case here. With what = "archive" and message = "disk full" the page gets
  // "改动已生效，但存档文件未能保存：disk full".
  const char* file = f.what == "remarks" ? "备注文件" : f.what == "archive" ? "存档文件" : "会话文件";
  return "改动已生效，但" + std::string(file) + "未能保存：" + f.message;
}
Response badBody() { return errorJSON(400, kBadBodyMessage); }

// The fields that hook/add and round/hook/add have in common, kept together so both routes read a
// hook the same way. What the body omits reaches the engine as an empty text, 0 or false.
struct HookFields {
  std::string playerAId, playerBId, note;
  std::int64_t ratioA = 0, ratioB = 0;
  bool usePersonalFactor = false, singleRound = false;
  // Reads only and reports nothing: the caller has to ask b.failed() afterwards. round/hook/add
  // reads its roundId from the same Body first, so one check covers both.
  void read(Body& b) {
    b.text("playerAId", playerAId);
    b.text("playerBId", playerBId);
    b.integer("ratioA", ratioA);
    b.integer("ratioB", ratioB);
    b.flag("usePersonalFactor", usePersonalFactor);
    b.flag("singleRound", singleRound);
    b.text("note", note);
  }
};

}  // namespace

Response Handler::damageState() const {
  // The damage engine encodes each new snapshot once, when the change is
  // made (or when a prompt changes with the clock); the answer's bytes are
  // that text and a line feed, put together once per text.
  damage::EncodedSnapshot state = engine_->Night().SharedEncodedSnapshot();
  // Taken for its status and headers only. The placeholder body is cleared because the real bytes
  // travel in sharedBody.
  Response r = writeJSON(200, Json::object());
  r.body.clear();
  {
    // The lock covers the lookup alone, and the text is copied outside it, so a large state
    // doesn't hold up other requests. Two threads may therefore build the same answer at once,
    // which costs a copy but does no harm.
    std::lock_guard lock(stateCache_.mu);
    // Compares the pointers, not the texts behind them, so a hit costs the same however long the
    // state is.
    if (stateCache_.body && stateCache_.json == state.json) {
      r.sharedBody = stateCache_.body;
      return r;
    }
  }
  std::string bytes;
  // One byte more than the JSON, for the line feed, so the two appends need no second allocation.
  bytes.reserve(state.json->size() + 1);
  bytes += *state.json;
  bytes += '\n';
  r.sharedBody = std::make_shared<const std::string>(std::move(bytes));
  std::lock_guard lock(stateCache_.mu);
  // An answer made for an older snapshot, on a thread that was slower, never
  // takes the place of a newer one.
  const damage::StateSnapshot& snap = *state.snapshot;
  // Rev is compared only within one Instance; a different Instance replaces the entry whatever its
  // number. With rev 8 cached, a slow thread holding rev 7 of the same instance leaves the cache
  // alone but still returns its own answer. An equal rev is stored too, so newly encoded text for
  // the same revision can replace the old.
  if (!stateCache_.body || stateCache_.instance != snap.Instance || snap.Rev >= stateCache_.rev) {
    // Moving json leaves snap valid, since snap refers to the snapshot and not to the text. The
    // four fields change together under the lock; a body stored without its json pointer would be
    // served for the wrong state.
    stateCache_.json = std::move(state.json);
    stateCache_.instance = snap.Instance;
    stateCache_.rev = snap.Rev;
    // The cache and the response share one string. It is const, so a response can still be sent
    // while other threads read or replace the entry.
    stateCache_.body = r.sharedBody;
  }
  return r;
}

void Handler::addDamageRoutes() {
  // The night's operations redraw the HUD themselves where it shows them.
  auto dmg = [this]() -> engine::NightOps& { return engine_->Night(); };
  // The new state, as the pages then fetch it; a change whose save failed
  // adds "saveError" beside it and keeps the status.
  auto state = [this](const damage::SaveOutcome& saved = {}) {
    // Without a failed save the shared cached text will do. This is also the path of the routes
    // that call state() with no outcome.
    if (!saved.NotSaved) return damageState();
    // Builds separate JSON from a fresh snapshot, because saveError belongs to this one answer and
    // must not show up in what other pages fetch. The status stays 200, since the change itself is
    // in effect.
    Json j(engine_->Night().Snapshot());
    j["saveError"] = saveErrorText(*saved.NotSaved);
    return writeJSON(200, j);
  };
  // A POST route that changes the night: guarded unless said otherwise, its
  // body decoded strictly before `work` runs.
  auto post = [this](std::string name, std::size_t limit, std::function<Response(Body&)> work,
                     bool guarded = true) {
    // The handler owns copies of `work` and `limit`, as it runs long after this helper has
    // returned.
    add(Route{.path = kPrefix + name, .methods = Methods::kPost, .guarded = guarded, .bodyLimit = limit,
              .waits = Waits::kDisk, .handle = [work = std::move(work), limit](const Request& req) {
                // A limit of 0 marks a route without input: whatever was sent is not parsed, and
                // `work` gets an empty object. An empty body is thus fine for shuffle, while a
                // strict route answers it with 400.
                Body b = limit > 0 ? Body::parse(req.body) : Body::of(Json::object());
                return work(b);
              }});
  };
  // The functions below capture by copy because they run per request, after this function's locals
  // are gone. A capture by reference would leave dmg and state dangling.
  const std::size_t k16 = kDefaultBodyLimit;

  // 1
  add(Route{.path = std::string(kPrefix) + "state", .waits = Waits::kNever,
            .handle = [this](const Request&) { return damageState(); }});
  // 2
  post("mode", k16, [=, this](Body& b) {
    std::string mode;
    b.text("mode", mode);
    // One check after the last read is enough for all the fields. It has to come before the engine
    // call, or a half-read body could change the night.
    if (b.failed()) return badBody();
    auto st = dmg().SetMode(mode);
    if (!st) return opError(st.error());
    return state(st.Outcome);
  });
  // 3, 4
  post("shuffle", 0, [=, this](Body&) {
    auto st = dmg().ShuffleGroups();
    if (!st) return opError(st.error());
    return state(st.Outcome);
  });
  post("unlock", 0, [=, this](Body&) {
    // No result is taken from this call, so the answer is the plain state and carries no
    // saveError.
    dmg().UnlockGroups();
    return state();
  });
  // 5
  post("swap", k16, [=, this](Body& b) {
    std::string a, c;
    b.text("playerA", a);
    b.text("playerB", c);
    if (b.failed()) return badBody();
    auto st = dmg().SwapPlayers(a, c);
    if (!st) return opError(st.error());
    return state(st.Outcome);
  });
  // 6
  post("roster", 32 * KiB, [=, this](Body& b) {
    std::vector<std::string> names;
    // An omitted hostIndex reaches the engine as 0, the same as one given as 0.
    std::int64_t hostIndex = 0;
    b.textList("names", names);
    b.integer("hostIndex", hostIndex);
    if (b.failed()) return badBody();
    auto st = dmg().SetManualRoster(names, hostIndex);
    if (!st) return opError(st.error());
    return state(st.Outcome);
  });
  // 7-10
  post("player/rename", k16, [=, this](Body& b) {
    std::string id, name;
    b.text("playerId", id);
    b.text("name", name);
    if (b.failed()) return badBody();
    auto st = dmg().RenamePlayer(id, name);
    if (!st) return opError(st.error());
    return state(st.Outcome);
  });
  post("player/exclude", k16, [=, this](Body& b) {
    std::string id, roundID;
    bool excluded = false;
    b.text("playerId", id);
    b.flag("excluded", excluded);
    b.text("recomputeRoundId", roundID);
    if (b.failed()) return badBody();
    // Declared outside the branches so that either operation can leave its save outcome for the
    // one answer at the end.
    damage::SaveOutcome saved;
    // The round counts only when excluding. With excluded = true and " r1 " the player is excluded
    // through round "r1"; with excluded = false, or a blank round id, the id is ignored and the
    // flag is set by SetPlayerExcluded.
    if (excluded && !text::isBlank(roundID)) {
      auto r = dmg().ExcludePlayerFromRound(text::trim(roundID), id);
      if (!r) return opError(r.error());
      saved = r.Outcome;
    } else {
      auto st = dmg().SetPlayerExcluded(id, excluded);
      if (!st) return opError(st.error());
      saved = st.Outcome;
    }
    return state(saved);
  });
  post("player/add", k16, [=, this](Body& b) {
    std::string name;
    b.text("name", name);
    if (b.failed()) return badBody();
    auto r = dmg().AddPlayer(name);
    if (!r) return opError(r.error());
    return state(r.Outcome);
  });
  post("player/remove", k16, [=, this](Body& b) {
    std::string id;
    b.text("playerId", id);
    if (b.failed()) return badBody();
    auto st = dmg().RemovePlayer(id);
    if (!st) return opError(st.error());
    return state(st.Outcome);
  });
  // 11-13
  post("hook/add", k16, [=, this](Body& b) {
    HookFields h;
    h.read(b);
    if (b.failed()) return badBody();
    auto r = dmg().AddHookWithOptions(h.playerAId, h.playerBId, h.ratioA, h.ratioB, h.usePersonalFactor,
                                      h.singleRound, h.note);
    if (!r) return opError(r.error());
    return state(r.Outcome);
  });
  post("hook/update", k16, [=, this](Body& b) {
    std::string hookID, a, c;
    // Unlike the optional fields below, an omitted ratio can't be told from a 0 here, and an
    // omitted id can't be told from an empty one.
    std::int64_t ratioA = 0, ratioB = 0;
    // Optional, so that the engine can tell a field left out from one set to false or to an empty
    // note.
    std::optional<bool> usePersonalFactor, singleRound, active;
    std::optional<std::string> note;
    b.text("hookId", hookID);
    b.text("playerAId", a);
    b.text("playerBId", c);
    b.integer("ratioA", ratioA);
    b.integer("ratioB", ratioB);
    b.optFlag("usePersonalFactor", usePersonalFactor);
    b.optFlag("singleRound", singleRound);
    b.optFlag("active", active);
    b.optText("note", note);
    if (b.failed()) return badBody();
    auto r = dmg().UpdateHookWithOptions(hookID, a, c, ratioA, ratioB, usePersonalFactor, singleRound, active,
                                         note);
    if (!r) return opError(r.error());
    return state(r.Outcome);
  });
  post("hook/delete", k16, [=, this](Body& b) {
    std::string id;
    b.text("hookId", id);
    if (b.failed()) return badBody();
    auto st = dmg().DeleteHook(id);
    if (!st) return opError(st.error());
    return state(st.Outcome);
  });
  // 14-16
  post("vote/start", k16, [=, this](Body& b) {
    std::string target;
    std::int64_t proposed = 0;
    b.text("targetPlayerId", target);
    b.integer("proposedFactor", proposed);
    if (b.failed()) return badBody();
    auto r = dmg().StartFactorVote(target, static_cast<damage::Factor>(proposed));
    if (!r) return opError(r.error());
    return state(r.Outcome);
  });
  post("vote/cast", k16, [=, this](Body& b) {
    std::string voter;
    bool approve = false;
    b.text("voterId", voter);
    b.flag("approve", approve);
    if (b.failed()) return badBody();
    auto r = dmg().CastVote(voter, approve);
    if (!r) return opError(r.error());
    return state(r.Outcome);
  });
  post("vote/cancel", 0, [=, this](Body&) {
    // Like unlock, this takes no result, so the route answers the plain state.
    dmg().CancelVote();
    return state();
  });
  // 17
  post("settle", 64 * KiB, [=, this](Body& b) {
    damage::ManualSettleInput in;
    std::string mode;
    b.text("queueName", in.QueueName);
    b.integer("durationSec", in.DurationSec);
    b.flag("isRemake", in.IsRemake);
    b.objectList("players", [&](Body& p) {
      // A fresh player for each object in the list, so a field missing from one entry can't keep
      // the value of the entry before it.
      damage::ManualSettlePlayer mp;
      p.text("playerId", mp.PlayerID);
      p.text("name", mp.Name);
      p.integer("championId", mp.ChampionID);
      p.text("championName", mp.ChampionName);
      p.integer("rawDamage", mp.RawDamage);
      p.integer("kills", mp.Kills);
      p.integer("deaths", mp.Deaths);
      p.integer("assists", mp.Assists);
      in.Players.push_back(std::move(mp));
    });
    b.text("mode", mode);
    if (b.failed()) return badBody();
    auto r = dmg().SettleManual(mode, in);
    if (!r) return opError(r.error());
    return state(r.Outcome);
  });
  // 18-22
  post("round/recompute", k16, [=, this](Body& b) {
    std::string roundID, mode;
    // Kept optional because its default is true: a plain bool starting at false would turn an
    // omitted field into a refusal to sync. syncCurrentHooks defaults to false and needs no such
    // care.
    std::optional<bool> syncLive;
    bool syncHooks = false;
    b.text("roundId", roundID);
    b.text("mode", mode);
    b.optFlag("syncLiveMode", syncLive);
    b.flag("syncCurrentHooks", syncHooks);
    if (b.failed()) return badBody();
    // Omitted gives true, an explicit false stays false.
    auto r = dmg().RecomputeRound(roundID, mode, syncLive.value_or(true), syncHooks);
    if (!r) return opError(r.error());
    return state(r.Outcome);
  });
  post("round/delete", k16, [=, this](Body& b) {
    std::string roundID;
    b.text("roundId", roundID);
    if (b.failed()) return badBody();
    // The id in the result is not sent to the page; only its error and its save outcome are used.
    auto gameID = dmg().DeleteRound(roundID);  // the last delivered game goes with it
    if (!gameID) return opError(gameID.error());
    return state(gameID.Outcome);
  });
  post("round/restore-player", k16, [=, this](Body& b) {
    std::string roundID, id;
    b.text("roundId", roundID);
    b.text("playerId", id);
    if (b.failed()) return badBody();
    auto r = dmg().RestorePlayerToRound(roundID, id);
    if (!r) return opError(r.error());
    return state(r.Outcome);
  });
  post("round/hook/add", k16, [=, this](Body& b) {
    std::string roundID;
    HookFields h;
    b.text("roundId", roundID);
    h.read(b);
    if (b.failed()) return badBody();
    auto r = dmg().AddRoundHook(roundID, h.playerAId, h.playerBId, h.ratioA, h.ratioB, h.usePersonalFactor,
                                h.singleRound, h.note);
    if (!r) return opError(r.error());
    return state(r.Outcome);
  });
  post("round/hook/delete", k16, [=, this](Body& b) {
    std::string roundID, hookID;
    b.text("roundId", roundID);
    b.text("hookId", hookID);
    if (b.failed()) return badBody();
    auto r = dmg().DeleteRoundHook(roundID, hookID);
    if (!r) return opError(r.error());
    return state(r.Outcome);
  });
  // 23, 24
  post("overnight/continue", 0, [=, this](Body&) {
    dmg().ContinueOvernightLedger();
    return state();
  });
  post("table-switch/continue", 0, [=, this](Body&) {
    dmg().ContinueCurrentTable();
    return state();
  });
  // 25: works during an offline checkout too
  post(
      "select-round", k16,
      [=, this](Body& b) {
        std::string roundID;
        b.text("roundId", roundID);
        if (b.failed()) return badBody();
        // The result is tested for an error only, so this route reports no saveError.
        if (auto st = dmg().SelectRound(roundID); !st) return opError(st.error());
        return state();
      },
      false);
  // 26: clears tonight, or finishes an offline checkout
  post(
      "reset-tonight", 0,
      [=, this](Body&) {
        auto st = dmg().ResetTonightOrFinishCheckout();
        // There is no input to blame, so a failure here is a 500.
        if (!st) return opError(st.error(), 500);
        // The value itself is the save outcome here, where the other operations carry it in
        // .Outcome.
        return state(*st);
      },
      false);
  // 27, 28
  post("ledger-rule", k16, [=, this](Body& b) {
    damage::LedgerRule rule;
    std::string unit;
    std::int64_t mainStake = 0, hookStake = 0;
    bool allPairs = false;
    b.text("unit", unit);
    b.integer("mainStake", mainStake);
    b.integer("hookStake", hookStake);
    b.flag("allPairsHook", allPairs);
    if (b.failed()) return badBody();
    // Only the save outcome is taken from the result, so once the body decodes the answer is the
    // new state.
    return state(dmg().SetLedgerRule(unit, mainStake, hookStake, allPairs).Outcome);
  });
  post("remark", k16, [=, this](Body& b) {
    std::string puuid, gameName, remark;
    b.text("puuid", puuid);
    b.text("gameName", gameName);
    b.text("remark", remark);
    if (b.failed()) return badBody();
    auto r = dmg().SetAccountRemark(puuid, gameName, remark);
    if (!r) return opError(r.error());
    return state(r.Outcome);
  });
  // 29, 30: the archive of past nights
  add(Route{.path = std::string(kPrefix) + "archive", .methods = Methods::kGet, .waits = Waits::kDisk,
            .handle = [=](const Request&) {
              auto view = dmg().ArchiveView();
              if (!view) return opError(view.error(), 500);
              return writeJSON(200, Json(*view));
            }});
  post("archive/delete", k16, [=, this](Body& b) {
    std::string date;
    b.text("date", date);
    if (b.failed()) return badBody();
    // The delete comes first and its refusal is a 400. If reading the archive afterwards fails,
    // the 500 concerns the list alone: the night has already been deleted.
    if (auto st = dmg().DeleteArchivedNight(date); !st) return opError(st.error());
    auto view = dmg().ArchiveView();
    if (!view) return opError(view.error(), 500);
    // Answers the remaining archive instead of the damage state, in the same form as the archive
    // route, so the page can redraw its list from it.
    return writeJSON(200, Json(*view));
  });
  // 31: lenient, its body is optional
  post("demo", k16, [=, this](Body& b) {
    std::string preset;
    bool openVote = false;
    // b.failed() is left unasked on purpose of the optional body: a missing or unreadable field
    // simply leaves the preset empty and openVote false.
    b.text("preset", preset);
    b.flag("openVote", openVote);
    if (auto st = dmg().LoadDemoPreset(preset); !st) return opError(st.error());
    // Runs after the preset has loaded, and not at all if loading was refused.
    if (openVote) dmg().OpenDemoVote();
    return state();
  });
}

}  // namespace vt::api
