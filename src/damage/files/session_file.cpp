#include "damage/files/session_file.h"

#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "common/identity.h"
#include "common/json.h"
#include "common/json_table.h"
#include "common/text.h"
#include "damage/files/remarks_file.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/settle/hooks.h"
#include "damage/night/ledger.h"
#include "damage/roster/modes.h"
#include "damage/night/night.h"
#include "platform/atomic_file.h"
#include "platform/files.h"

namespace vt::damage {

namespace {

// Every field of the engine's night but the history, which the save takes
// as texts (RoundTexts).
persistedSession sessionForDisk(const EngineCore& e) {
  persistedSession s;
  s.Mode = modeText(e.night.mode);
  s.RosterSource = e.night.rosterSource;
  s.GroupsLocked = e.night.groupsLocked;
  s.Players = e.night.players;
  s.Groups = e.night.groups;
  s.Hooks = e.night.hooks;
  s.FactorMemory = e.night.factorMemory;
  if (e.remarksPath.empty()) {
    s.AliasMemory = e.night.aliasMemory;
  } else {
    // Shared remarks live in remarks.json, so they follow the person into
    // every workspace; only the workspace's own keys stay here.
    for (const auto& [key, value] : e.night.aliasMemory) {
      if (!IsSharedAliasKey(key)) s.AliasMemory.emplace(key, value);
    }
  }
  s.ExcludedMemory = e.night.excludedMemory;
  s.KnownCrew = e.night.knownCrew;
  s.LobbySig = e.lobbySig;
  s.SessionDate = e.night.sessionDate;
  s.LastRoundAt = e.night.lastRoundAt;
  s.OvernightDismissedDate = e.night.overnightDismissedDate;
  s.TableSwitchDismissedSig = e.tableSwitchDismissedSig;
  s.LedgerRule = e.night.ledgerRule;
  return s;
}

using json_table::field;
using json_table::nullIfEmpty;
using json_table::unlessEmpty;

// The root's fields. Lists the engine has emptied are written as null, as
// the file always had.
constexpr auto kSessionFields = std::tuple{
    field("mode", &persistedSession::Mode),
    field("rosterSource", &persistedSession::RosterSource),
    field("groupsLocked", &persistedSession::GroupsLocked),
    nullIfEmpty("players", &persistedSession::Players),
    nullIfEmpty("groups", &persistedSession::Groups),
    unlessEmpty("hooks", &persistedSession::Hooks),
    unlessEmpty("factorMemory", &persistedSession::FactorMemory),
    unlessEmpty("aliasMemory", &persistedSession::AliasMemory),
    unlessEmpty("excludedMemory", &persistedSession::ExcludedMemory),
    unlessEmpty("knownCrew", &persistedSession::KnownCrew),
    nullIfEmpty("history", &persistedSession::History),
    unlessEmpty("lobbySig", &persistedSession::LobbySig),
    unlessEmpty("sessionDate", &persistedSession::SessionDate),
    unlessEmpty("lastRoundAt", &persistedSession::LastRoundAt),
    unlessEmpty("overnightDismissedDate", &persistedSession::OvernightDismissedDate),
    unlessEmpty("tableSwitchDismissedSig", &persistedSession::TableSwitchDismissedSig),
    unlessEmpty("ledgerRule", &persistedSession::LedgerRule),
};

constexpr std::string_view kHistoryKey = "history";

// `text`, a value as dumped at the root's level, `pad` deeper: a raw newline
// in dumped JSON only ever starts a line of its structure.
void appendDeeper(std::string& out, std::string_view text, std::string_view pad) {
  for (std::size_t at = 0;;) {
    const std::size_t nl = text.find('\n', at);
    out.append(text.substr(at, nl == std::string_view::npos ? nl : nl + 1 - at));
    if (nl == std::string_view::npos) return;
    out.append(pad);
    at = nl + 1;
  }
}

}  // namespace

std::string squeezeJson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\n') continue;
    if (c == '"') inString = true;
    out += c;
  }
  return out;
}

void to_json(Json& j, const persistedSession& v) { json_table::write(j, v, kSessionFields); }

void readJson(const Json& j, persistedSession& v) { json_table::read(j, v, kSessionFields); }

std::string encodeSessionFile(const persistedSession& s) {
  RoundTexts texts;
  return encodeSessionFile(s, RoundList(s.History), texts);
}

std::string encodeSessionFile(const persistedSession& s, const RoundList& history, RoundTexts& texts) {
  SessionDraft draft;
  draft.history.reserve(history.size());
  for (std::size_t i = 0; i < history.size(); ++i) draft.history.push_back(texts.textOf(history.record(i)));
  texts.dropUnused();
  draft.fields = s;
  draft.fields.History.clear();
  return encodeSessionFile(draft);
}

// The bytes dumpIndented gives for the whole root, without building it.
std::string encodeSessionFile(const SessionDraft& draft) {
  std::size_t size = 4096;
  for (const RoundText& t : draft.history) size += t->size() + 6;
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  auto key = [&](std::string_view k) {
    out += first ? "\n  \"" : ",\n  \"";
    first = false;
    out += k;
    out += "\": ";
  };
  auto emit = [&](const auto& f) {
    if (f.key == kHistoryKey) {
      key(f.key);
      if (draft.history.empty()) {
        out += "null";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < draft.history.size(); ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        out += *draft.history[i];
      }
      out += "\n  ]";
      return;
    }
    if (auto v = f.value(draft.fields)) {
      key(f.key);
      appendDeeper(out, dumpIndented(*v), "  ");
    }
  };
  std::apply([&](const auto&... f) { (emit(f), ...); }, kSessionFields);
  out += "\n}";
  return out;
}

RoundTexts::Entry& RoundTexts::entryOf(const RoundList::Record& round) {
  Entry& e = byRecord_[round.get()];
  if (!e.round) e.round = round;
  e.used = true;
  return e;
}

RoundText RoundTexts::textOf(const RoundList::Record& round) {
  Entry& e = entryOf(round);
  if (!e.text) {
    // Indented as an element of a list in the root: four spaces deeper.
    std::string text;
    appendDeeper(text, dumpIndented(Json(*round)), "    ");
    e.text = std::make_shared<const std::string>(std::move(text));
  }
  return e.text;
}

RoundText RoundTexts::compactOf(const RoundList::Record& round) {
  Entry& e = entryOf(round);
  if (!e.compact) {
    e.compact = std::make_shared<const std::string>(e.text ? squeezeJson(*e.text) : dumpCompact(Json(*round)));
  }
  return e.compact;
}

void RoundTexts::dropUnused() {
  for (auto it = byRecord_.begin(); it != byRecord_.end();) {
    if (!std::exchange(it->second.used, false)) {
      it = byRecord_.erase(it);
    } else {
      ++it;
    }
  }
}

Result<persistedSession> decodeSessionFile(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed) return fail(std::move(parsed.error()));
  persistedSession s;
  try {
    readStrict(*parsed, s);
  } catch (const JsonTypeError& e) {
    return fail(e.what());
  } catch (const Json::exception& e) {
    return fail(std::string("json: ") + e.what());
  }
  return s;
}

void EngineCore::loadSharedRemarksLocked() {
  if (vt::text::isBlank(remarksPath)) return;
  SharedRemarksRead read = ReadSharedRemarksFile(remarksPath);
  if (read.error) {
    // Treating a broken file as missing would let the next write replace it
    // with this workspace's remarks only; keep it for the user instead.
    if (read.existed) {
      if (auto moved = vt::platform::moveAsideBroken(remarksPath, now())) {
        noteSetAsideLocked({"remarks", remarksPath, *moved, read.error->fullText()},
                           Error(fmt::format("备注文件无法读取，已另存为 {}", *moved), *read.error));
      } else {
        noteSetAsideLocked({"remarks", remarksPath, "", moved.error().message + "；" + read.error->fullText()},
                           Error(fmt::format("备注文件无法读取，也无法移开（{}）", moved.error().message),
                                 *read.error));
      }
    } else {
      recordPersistFailureLocked("remarks", Error("备注文件无法读取", *read.error));
    }
    return;
  }
  sharedRemarksLoaded = read.existed;
  for (auto& [key, value] : read.remarks) night.aliasMemory.insert_or_assign(key, std::move(value));
}

void EngineCore::persistLocked() {
  if (isDemo) {
    bumpLocked();
    return;
  }

  SaveJob job;
  job.now = nowFn;
  // A remarks write that failed (or is still under way) is owed by the next
  // save even when no remark changed since.
  if (!remarksPath.empty() && (remarksDirty || saver.remarksOwed())) {
    job.remarksPath = remarksPath;
    job.remarks = night.aliasMemory;
    sharedRemarksLoaded = true;
    remarksDirty = false;
  }
  if (!storagePath.empty()) {
    job.sessionPath = storagePath;
    // The file on disk could be neither read nor moved aside: leave it for
    // the user rather than replace a night we never loaded.
    job.sessionHeld = sessionFileHeld;
    if (!sessionFileHeld) {
      SessionDraft draft{.fields = sessionForDisk(*this), .history = {}};
      draft.history.reserve(night.history.size());
      for (std::size_t i = 0; i < night.history.size(); ++i) {
        draft.history.push_back(roundTexts.textOf(night.history.record(i)));
      }
      roundTexts.dropUnused();
      job.session = std::move(draft);
    }
  }
  // After the rounds' file texts: the snapshot's text is made from them.
  bumpLocked();
  if (!job.remarks && job.sessionPath.empty()) return;

  job.rev = rev;
  saver.enqueue(std::move(job));
  if (currentOp != nullptr) {
    currentOp->wantSave(rev);
  } else {
    (void)saver.waitFor(rev);  // no operation to finish it: saved here, under the lock
  }
}

namespace {

Result<persistedSession> readSessionFile(const std::string& path) {
  auto bytes = vt::platform::readFile(path);
  if (!bytes) return fail(std::move(bytes.error()));
  return decodeSessionFile(*bytes);
}

// A file that is there but cannot be taken is moved aside before anything
// can overwrite it; the defaults then load as for a missing file.
void setAsideUnreadableSession(EngineCore& e, const Error& err) {
  // Nothing there to protect: no file, or a path through a file.
  if (vt::platform::isNotFound(err) || err.is(std::errc::not_a_directory)) return;
  if (auto moved = vt::platform::moveAsideBroken(e.storagePath, e.now())) {
    e.noteSetAsideLocked({"session", e.storagePath, *moved, err.fullText()},
                         Error(fmt::format("会话文件无法读取，已另存为 {}", *moved), err));
  } else {
    e.sessionFileHeld = true;
    e.noteSetAsideLocked(
        {"session", e.storagePath, "", moved.error().message + "；" + err.fullText()},
        Error(fmt::format("会话文件无法读取，也无法移开，改动暂不写入（{}）", moved.error().message), err));
  }
}

void loadSessionSettings(EngineCore& e, const persistedSession& file) {
  // A mode no format knows leaves the table's as it is.
  if (const std::optional<MatchMode> mode = parseMatchMode(file.Mode)) e.night.mode = *mode;
  if (!file.RosterSource.empty()) e.night.rosterSource = file.RosterSource;
  e.lobbySig = file.LobbySig;
  e.night.groupsLocked = file.GroupsLocked;
  e.night.sessionDate = vt::text::trim(file.SessionDate);
  e.night.lastRoundAt = vt::text::trim(file.LastRoundAt);
  e.night.overnightDismissedDate = vt::text::trim(file.OvernightDismissedDate);
  e.tableSwitchDismissedSig = vt::text::trim(file.TableSwitchDismissedSig);
  if (file.LedgerRule) e.night.ledgerRule = normalizeLedgerRule(*file.LedgerRule);
}

// True when a shared remark came from the session file alone and still has
// to move to remarks.json.
bool loadMemories(EngineCore& e, persistedSession& file) {
  for (const auto& [key, value] : file.FactorMemory) {
    if (value >= kMinFactor && value <= kMaxFactor) e.night.factorMemory.insert_or_assign(key, value);
  }

  bool sharedFromSession = false;
  for (const auto& [key, value] : file.AliasMemory) {
    std::string remark = vt::text::trim(value);
    if (remark.empty()) continue;
    if (!e.remarksPath.empty() && IsSharedAliasKey(key)) {
      // remarks.json, once read, is the only source of shared remarks.
      if (e.sharedRemarksLoaded || e.night.aliasMemory.contains(key)) continue;
      e.night.aliasMemory.emplace(key, std::move(remark));
      sharedFromSession = true;
    } else {
      e.night.aliasMemory.insert_or_assign(key, std::move(remark));
    }
  }

  for (const auto& [key, value] : file.ExcludedMemory) {
    if (value) e.night.excludedMemory.insert_or_assign(key, true);
  }
  for (auto& [key, entry] : file.KnownCrew) e.night.knownCrew.insert_or_assign(key, std::move(entry));
  return sharedFromSession;
}

void loadPlayer(EngineCore& e, Player& p, std::size_t index) {
  p.Factor = clampFactor(p.Factor);
  if (p.AvatarColor.empty()) p.AvatarColor = std::string(avatarPalette[index % std::size(avatarPalette)]);
  e.rememberFactorLocked(p);
  const bool accountKnown = !CleanPUUID(p.PUUID).empty() || p.SummonerID > 0;
  // remarks.json decides once it is there, and the first save writes it: a
  // player without a remark of its own is shown now as every later load
  // will show it.
  const bool sharedDecides = e.sharedRemarksLoaded || p.CustomName.empty();
  if (!e.remarksPath.empty() && sharedDecides && accountKnown) {
    // The shared file decides an account's remark, also when it was
    // cleared in another workspace.
    if (std::string remark = e.recallAliasLocked(p); !remark.empty()) {
      p.CustomName = remark;
      p.Name = std::move(remark);
    } else if (!p.GameName.empty()) {
      p.CustomName.clear();
      p.Name = p.GameName;
    }
  } else if (!p.CustomName.empty()) {
    e.rememberAliasLocked(p);
  }
  if (p.Excluded) e.rememberExcludedLocked(p);
}

void loadPlayers(EngineCore& e, std::vector<Player> players) {
  if (players.empty()) return;
  e.night.players = std::move(players);
  for (std::size_t i = 0; i < e.night.players.size(); ++i) loadPlayer(e, e.night.players[i], i);
  if (e.night.rosterSource == "lcu") e.lcuRosterUnconfirmed = true;
}

// First run with remarks.json: move the shared remarks there once. A notice
// about a broken remarks file moved aside during this load stays up: this
// write is part of the same load.
void moveSharedRemarksOut(EngineCore& e) {
  if (auto st = WriteSharedRemarksFile(e.remarksPath, e.night.aliasMemory, e.nowFn)) {
    e.sharedRemarksLoaded = true;
  } else {
    e.recordPersistFailureLocked("remarks", st.error());
  }
}

void loadHooks(EngineCore& e, std::vector<SideHook> hooks) {
  if (hooks.empty()) return;
  e.night.hooks = std::move(hooks);
  for (SideHook& h : e.night.hooks) {
    h.RatioA = clampHookRatio(h.RatioA);
    h.RatioB = clampHookRatio(h.RatioB);
  }
}

void loadGroups(EngineCore& e, std::vector<Group> groups) {
  if (!groups.empty() && e.groupsValidForLocked(groups)) {
    e.night.groups = std::move(groups);
  } else if (!e.night.players.empty()) {
    e.night.groupsLocked = false;
    e.buildDefaultGroupsLocked(false);
  }
}

// An older file may lack the night's date: the last round that names one,
// else the file's own time.
void fillSessionDateFromHistory(EngineCore& e) {
  for (auto it = e.night.history.rbegin(); it != e.night.history.rend() && e.night.sessionDate.empty(); ++it) {
    e.night.sessionDate = vt::text::trim(it->SessionDate);
  }
  if (e.night.sessionDate.empty()) {
    if (auto mtime = vt::platform::modTime(e.storagePath)) e.night.sessionDate = gameNightDate(*mtime);
  }
}

void loadHistory(EngineCore& e, std::vector<RoundResult> history) {
  if (history.empty()) return;
  e.night.history = RoundList(std::move(history));
  e.night.activeRoundID = e.night.history.back().ID;
  if (e.night.sessionDate.empty()) fillSessionDateFromHistory(e);
  if (e.night.lastRoundAt.empty()) e.night.lastRoundAt = e.night.history.back().CreatedAt;
  e.backfillSettledIdentityLocked();
  e.syncHistoryRemarksLocked();
  e.refreshLedgerLocked();
}

}  // namespace

void EngineCore::loadFromDisk() {
  sessionFileHeld = false;
  auto loaded = readSessionFile(storagePath);
  if (!loaded) {
    setAsideUnreadableSession(*this, loaded.error());
    return;
  }
  persistedSession& file = *loaded;

  loadSessionSettings(*this, file);
  const bool sharedFromSession = loadMemories(*this, file);
  loadPlayers(*this, std::move(file.Players));
  if (sharedFromSession && !remarksPath.empty()) moveSharedRemarksOut(*this);
  loadHooks(*this, std::move(file.Hooks));
  loadGroups(*this, std::move(file.Groups));
  loadHistory(*this, std::move(file.History));
}

}  // namespace vt::damage
