/*
 * Turns the engine's state into immutable snapshots that readers share, and encodes them as JSON.
 * A change gathers a draft under the engine's lock and publishes it; the first reader then derives
 * the leaderboard, the night ledger and the prompts, so a writer does not wait for that work.
 * Later reads reuse the result, or a copy with fresh prompts once the clock has altered them.
 * snapshotMu guards just the two shared pointers, published and reprompted, and is not held while
 * anything is computed or encoded. Selecting a round and resetting the night are the edits made
 * here.
 */
#include "damage/snapshot.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/json.h"
#include "common/json_fields.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/night/night_ledger.h"
#include "damage/roster/modes.h"
#include "damage/settle/standings.h"

namespace vt::damage {

// Later lines override earlier ones, so the highest step whose condition holds wins. Locked groups
// give 3 even with one active player, while solo needs two. Five active players, locked groups and
// a settled round give 4; if that round is a remake, the result stays 3.
std::int64_t currentStepOf(std::int64_t activeCount, bool groupsLocked, MatchMode effective,
                           const RoundResult* activeRound, bool historyEmpty) {
  const bool solo = effective == MatchMode::kSolo;
  std::int64_t step = activeCount < 2 ? 1 : 2;
  if (groupsLocked || (solo && activeCount >= 2)) step = 3;
  if (activeRound && !activeRound->IsRemake && !historyEmpty && (groupsLocked || solo)) step = 4;
  return step;
}

// Returns the caller's own copy, whereas the two readers below hand out the shared object and cost
// no copy of the rosters and lists.
StateSnapshot Engine::Snapshot() const { return *core_->readPublished(false).snapshot; }

std::shared_ptr<const StateSnapshot> Engine::SharedSnapshot() const { return core_->readPublished(false).snapshot; }

EncodedSnapshot Engine::SharedEncodedSnapshot() const { return core_->readPublished(true); }

namespace {

// What the prompts of a published snapshot are read from.
PromptSource promptSourceOf(const StateSnapshot& snap, std::string_view sessionDate, std::string_view lastRoundAt,
                            std::string_view overnightDismissedDate, std::string_view tableSwitchDismissedSig) {
  // Both the first build and the later checks go through here, so their prompts are computed from
  // the same inputs and can differ only through the time passed alongside.
  return PromptSource{.isDemo = snap.IsDemo,
                      .rosterSource = snap.RosterSource,
                      .players = snap.Players,
                      .history = snap.History,
                      .sessionDate = sessionDate,
                      .lastRoundAt = lastRoundAt,
                      .overnightDismissedDate = overnightDismissedDate,
                      .tableSwitchDismissedSig = tableSwitchDismissedSig};
}

// The parts of a snapshot made from the rest of it (`from`), into `s`.
void completeSnapshot(StateSnapshot& s, const StateSnapshot& from, std::string_view sessionDate) {
  s.Leaderboard = computeLeaderboard(from.Players, from.Hooks, from.History);
  s.NightLedger = computeNightLedger(from.LedgerRule, from.History, sessionDate);
}

}  // namespace

// The first caller does the work and concurrent callers wait for it. If the work throws, call_once
// leaves the flag unset and the next caller runs it again. Once it has succeeded the draft is
// moved from, so read the completed snapshot instead.
const std::shared_ptr<const StateSnapshot>& EngineCore::Published::snapshot() const {
  std::call_once(snapshotDone, [this] {
    // Made from the draft before it is moved, so that a throw leaves it
    // whole for the next reader's try.
    StateSnapshot derived;
    completeSnapshot(derived, draft, sessionDate);
    const PromptSource source =
        promptSourceOf(draft, sessionDate, lastRoundAt, overnightDismissedDate, tableSwitchDismissedSig);
    // The clock is read at the first read, not at publishing, so the stored prompts can already be
    // later than the change itself.
    const TimePoint at = nowFrom(now);
    std::optional<OvernightLedgerInfo> overnight = overnightPrompt(source, at);
    std::optional<TableSwitchInfo> tableSwitch = tableSwitchPrompt(source, at);
    // The prompts above are computed from the draft too, so they must also stay ahead of this
    // move.
    auto snap = std::make_shared<StateSnapshot>(std::move(draft));
    snap->Leaderboard = std::move(derived.Leaderboard);
    snap->NightLedger = std::move(derived.NightLedger);
    snap->OvernightLedger = std::move(overnight);
    snap->TableSwitch = std::move(tableSwitch);
    completed = std::move(snap);
  });
  return completed;
}

const std::shared_ptr<const std::string>& EngineCore::Published::json() const {
  // Has its own once-flag, because it calls snapshot() from inside the call; sharing one flag
  // would deadlock. The dependency must stay one-way: snapshot() may not ask for the text.
  std::call_once(jsonDone, [this] { text = std::make_shared<const std::string>(encodeSnapshot(*snapshot(), historyJson)); });
  return text;
}

// Reads the night without locking it, so the caller must already hold the engine's lock.
// Everything a reader needs later is copied into the new object here, since readers do not go back
// to the night.
void EngineCore::publishLocked() {
  auto pub = std::make_shared<Published>();
  pub->draft = gatherSnapshotLocked();
  pub->rev = rev;
  pub->historyJson.reserve(night.history.size());
  for (std::size_t i = 0; i < night.history.size(); ++i) {
    // One text per round in history order: encodeSnapshot pairs text i with round i.
    pub->historyJson.push_back(roundTexts.compactOf(night.history.record(i)));
  }
  roundTexts.dropUnused();
  pub->sessionDate = night.sessionDate;
  pub->lastRoundAt = night.lastRoundAt;
  pub->overnightDismissedDate = night.overnightDismissedDate;
  pub->tableSwitchDismissedSig = tableSwitchDismissedSig;
  pub->now = nowFn;
  std::shared_ptr<const Published> old;  // let go of after the readers' lock
  std::lock_guard lock(snapshotMu);
  old = std::exchange(published, std::move(pub));
  // Cleared under the same lock as the swap. The entry names its snapshot by raw address, and a
  // later Published could be allocated at the address of a freed one, which would make a stale
  // entry look current.
  reprompted.reset();
}

// There are three outcomes: the published snapshot as it stands, the remembered copy with newer
// prompts, or a new such copy. The text is null if it was not asked for, except that a remembered
// copy passes on the text it already has.
EncodedSnapshot EngineCore::readPublished(bool withJson) const {
  std::shared_ptr<const Published> pub;
  {
    std::lock_guard lock(snapshotMu);
    // Holding this pointer keeps the object alive even if a change replaces it while the reader is
    // still working.
    pub = published;
  }
  // Everything but the two prompts changes only with a change; the prompts
  // also follow the clock (a new game night, hours since the last game), so
  // they are checked on every call, which is cheap.
  const std::shared_ptr<const StateSnapshot>& shown = pub->snapshot();
  const StateSnapshot& snap = *shown;
  const PromptSource source = promptSourceOf(snap, pub->sessionDate, pub->lastRoundAt, pub->overnightDismissedDate,
                                             pub->tableSwitchDismissedSig);
  const TimePoint at = nowFrom(pub->now);
  std::optional<OvernightLedgerInfo> overnight = overnightPrompt(source, at);
  std::optional<TableSwitchInfo> tableSwitch = tableSwitchPrompt(source, at);
  if (snap.OvernightLedger == overnight && snap.TableSwitch == tableSwitch) {
    return {shown, withJson ? pub->json() : nullptr};
  }

  std::shared_ptr<const Reprompted> known;
  {
    std::lock_guard lock(snapshotMu);
    known = reprompted;
  }
  // The remembered copy serves only if it was made from this same published object and both
  // prompts still match.
  if (!known || known->of != pub.get() || known->snapshot->OvernightLedger != overnight ||
      known->snapshot->TableSwitch != tableSwitch) {
    // A published snapshot is never altered, since other readers may hold it; the new prompts go
    // into a copy.
    auto next = std::make_shared<StateSnapshot>(snap);
    next->OvernightLedger = std::move(overnight);
    next->TableSwitch = std::move(tableSwitch);
    known = std::make_shared<const Reprompted>(Reprompted{pub.get(), std::move(next), nullptr});
  } else if (!withJson || known->json) {
    return {known->snapshot, known->json};
  }
  if (withJson) {
    // Reprompted is immutable as well, so adding the text means a new one around the same
    // snapshot. The rounds' texts are reused, as prompts do not touch the history.
    known = std::make_shared<const Reprompted>(Reprompted{
        pub.get(), known->snapshot,
        std::make_shared<const std::string>(encodeSnapshot(*known->snapshot, pub->historyJson))});
  }
  std::lock_guard lock(snapshotMu);
  // Kept only for the snapshot still published: a change made meanwhile
  // has prompts of its own.
  if (published == pub) reprompted = known;
  return {known->snapshot, known->json};
}

StateSnapshot EngineCore::buildSnapshotLocked() const {
  StateSnapshot s = gatherSnapshotLocked();
  // The same object may be source and target, because the two fields written are not among those
  // read. The two clock-driven prompts are not filled in on this path.
  completeSnapshot(s, s, night.sessionDate);
  return s;
}

StateSnapshot EngineCore::gatherSnapshotLocked() const {
  StateSnapshot s;
  // Copied by value, so that later edits never reach a snapshot already
  // handed out; the rounds' records are shared, as no edit changes one.
  s.Players = night.players;
  s.Groups = night.groups;
  s.Hooks = night.hooks;
  s.History = night.history;

  // Points into the night's history, which the caller's lock keeps from changing until this
  // returns.
  const RoundResult* active = nullptr;
  for (const auto& r : night.history) {
    if (r.ID == night.activeRoundID) {
      active = &r;
      break;
    }
  }
  // A selection that matches no round falls back to the latest one. ActiveRoundID below is still
  // reported as stored, so the ID and the shown round can differ.
  if (!active && !night.history.empty()) active = &night.history.back();
  if (active) s.ActiveRound = *active;

  const auto activeCount = static_cast<std::int64_t>(activePlayersLocked().size());
  s.Rev = rev;
  s.Instance = instance;
  s.AccountID = accountID;
  s.ReadOnly = readOnly;
  const MatchMode played = effectiveMode(night.mode, activeCount);
  s.Mode = modeText(night.mode);
  s.EffectiveMode = modeText(played);
  s.CurrentStep = currentStepOf(activeCount, night.groupsLocked, played, active, night.history.empty());
  s.FloorOrdered = groupsFollowFloorsLocked();
  s.ModeFormula = modeFormulaLocked();
  s.RosterSource = night.rosterSource;
  s.IsDemo = isDemo;
  s.DemoPreset = demoPreset;
  s.Placeholder = !isDemo && isUntouchedDefaultSlotRosterLocked();
  s.GroupsLocked = night.groupsLocked;
  s.ActiveVote = activeVote;
  s.ActiveRoundID = night.activeRoundID;
  s.LedgerRule = night.ledgerRule;
  return s;
}

// An unknown ID returns an error before anything changes, so the revision stays as it was.
// Choosing the round already selected still bumps it.
Status Engine::SelectRound(const std::string& roundID) {
  EngineCore& c = *core_;
  std::unique_lock lock(c.mu);
  for (const auto& r : c.night.history) {
    if (r.ID == roundID) {
      c.night.activeRoundID = roundID;
      c.bumpLocked();
      return {};
    }
  }
  return fail("未找到对应的对局记录");
}

Saved<Status> Engine::ResetTonight() {
  EngineCore& c = *core_;
  EngineCore::WriteOp op(c);
  // Archiving comes first and a failure returns at once, so the rounds are cleared only after they
  // have been archived. Clearing first could lose the night.
  if (auto archived = c.archiveNightLocked(); !archived) {
    // The cause is in the text already; keeping it as the cause too would
    // print it twice in the full text.
    return fail(Error("保存到「按日期」记录失败，今晚的记录没有清空：" + archived.error().message,
                      archived.error().code));
  }
  c.clearNightLocked();
  c.persistLocked();
  return op.done(Status{});
}

using vt::json_fields::listOf;

namespace {

// The snapshot's fields in the answer's order. With `roundsLater` the
// history and the shown round are left null, for the caller to put in.
void putSnapshot(Json& j, const StateSnapshot& v, bool roundsLater) {
  j = Json::object();
  j["rev"] = v.Rev;
  j["instance"] = v.Instance;
  if (!v.AccountID.empty()) j["accountId"] = v.AccountID;
  if (v.ReadOnly) j["readOnly"] = true;
  j["mode"] = v.Mode;
  j["effectiveMode"] = v.EffectiveMode;
  j["floorOrdered"] = v.FloorOrdered;
  j["modeFormula"] = v.ModeFormula;
  j["rosterSource"] = v.RosterSource;
  j["isDemo"] = v.IsDemo;
  if (!v.DemoPreset.empty()) j["demoPreset"] = v.DemoPreset;
  j["placeholder"] = v.Placeholder;
  j["groupsLocked"] = v.GroupsLocked;
  j["currentStep"] = v.CurrentStep;
  j["players"] = listOf(v.Players);
  j["groups"] = listOf(v.Groups);
  j["hooks"] = listOf(v.Hooks);
  if (v.ActiveVote) j["activeVote"] = Json(*v.ActiveVote);
  if (!v.ActiveRoundID.empty()) j["activeRoundId"] = v.ActiveRoundID;
  // The null still claims the key's place, and encodeSnapshot swaps in the text when it reaches
  // that key.
  if (v.ActiveRound) j["activeRound"] = roundsLater ? Json() : Json(*v.ActiveRound);
  j["history"] = roundsLater ? Json() : Json::array();
  if (!roundsLater) {
    for (const RoundResult& r : v.History) j["history"].push_back(Json(r));
  }
  j["leaderboard"] = Json(v.Leaderboard);
  if (v.OvernightLedger) j["overnightLedger"] = Json(*v.OvernightLedger);
  if (v.TableSwitch) j["tableSwitch"] = Json(*v.TableSwitch);
  j["ledgerRule"] = Json(v.LedgerRule);
  j["nightLedger"] = Json(v.NightLedger);
}

}  // namespace

void to_json(Json& j, const StateSnapshot& v) { putSnapshot(j, v, false); }

// Splices ready-made round texts into the output, so unchanged rounds are not encoded again. Text
// i must belong to round i; only the counts are compared here, and a mismatch falls back to
// encoding everything.
std::string encodeSnapshot(const StateSnapshot& s, std::span<const RoundText> historyJson) {
  if (historyJson.size() != s.History.size()) return dumpCompact(Json(s));
  Json fields;
  putSnapshot(fields, s, true);
  std::size_t size = 8192;
  // The extra one is for the comma after a round. This is only a reservation; the string still
  // grows if the other fields need more.
  for (const RoundText& t : historyJson) size += t->size() + 1;
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto& [key, value] : fields.items()) {
    // exchange returns the old value, so the first field gets no comma and the later ones do.
    if (!std::exchange(first, false)) out += ',';
    out += dumpCompact(Json(key));
    out += ':';
    if (key == "history") {
      out += '[';
      for (std::size_t i = 0; i < historyJson.size(); ++i) {
        if (i > 0) out += ',';
        out += *historyJson[i];
      }
      out += ']';
    } else if (key == "activeRound") {
      // The shown round is one of the history's.
      const auto it = std::find_if(s.History.begin(), s.History.end(), [&](const RoundResult& r) {
        // The cheap ID test runs first. Full equality is needed as well, so that a round with the
        // same ID but other contents is encoded itself. The key exists only when ActiveRound is
        // set, so the dereference has a value.
        return r.ID == s.ActiveRound->ID && r == *s.ActiveRound;
      });
      out += it != s.History.end() ? *historyJson[static_cast<std::size_t>(it - s.History.begin())]
                                   : dumpCompact(Json(*s.ActiveRound));
    } else {
      out += dumpCompact(value);
    }
  }
  out += '}';
  return out;
}

}  // namespace vt::damage
