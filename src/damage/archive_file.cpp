// damage_archive.json: its JSON form, its orders, and the joining of two
// tables of one date. Nothing here touches the engine.

#include <algorithm>
#include <chrono>
#include <array>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/json_fields.h"
#include "common/text.h"
#include "damage/archive.h"
#include "damage/ledger_amounts.h"
#include "damage/night_ledger.h"
#include "platform/localtime.h"

namespace vt::damage {

using namespace vt::json_fields;

namespace {

// The file is read the way it has always been read: a key also matches when
// it differs only in letter case (an exact match is preferred), and when a
// key comes twice the later one wins. Keys the record does not know go.
Json canonicalKeys(const Json& obj, std::span<const std::string_view> known) {
  // A value that is not an object passes through unchanged, so the reader that follows meets its
  // real type instead of an empty record.
  if (!obj.is_object()) return obj;
  Json out = Json::object();
  for (const auto& [key, value] : obj.items()) {
    std::string_view canon;
    for (std::string_view k : known) {
      if (k == key) {
        canon = k;
        break;
      }
    }
    // Letter case is ignored only when no known key matched exactly. "GameID" finds no exact entry
    // among the round keys and ends up as "gameId".
    if (canon.empty()) {
      for (std::string_view k : known) {
        if (vt::text::equalFold(k, key)) {
          canon = k;
          break;
        }
      }
    }
    // Assignment, not insertion: two spellings of one key land on the same entry, and the one
    // visited later replaces the earlier.
    if (!canon.empty()) out[std::string(canon)] = value;
  }
  return out;
}

// Reads a list of records whose own readers match keys exactly.
template <class T>
void getCanonList(const Json& j, const char* key, std::vector<T>& out,
                  std::span<const std::string_view> known) {
  auto it = j.find(key);
  // A missing or null list leaves `out` as the caller passed it.
  if (it == j.end() || it->is_null()) return;
  if (!it->is_array()) {
    readStrict(*it, out, key);  // throws the type error
    return;
  }
  // The elements are copied with their keys respelled, then read in one go, so the list's own key
  // still goes along with the read.
  Json arr = Json::array();
  for (const Json& e : *it) arr.push_back(canonicalKeys(e, known));
  readStrict(arr, out, key);
}

// canonicalKeys drops what is not listed here before a reader sees it. A new field therefore needs
// its key in the matching array, with the array's size raised, as well as in to_json and readJson.
constexpr std::array<std::string_view, 7> kLedgerLineKeys = {"kind",   "fromKey", "fromName", "toKey",
                                                             "toName", "amount",  "note"};
constexpr std::array<std::string_view, 5> kTransferKeys = {"fromKey", "fromName", "toKey", "toName",
                                                           "amount"};
constexpr std::array<std::string_view, 4> kRoundPlayerKeys = {"name", "championName", "rawDamage", "group"};
constexpr std::array<std::string_view, 12> kRoundKeys = {
    "roundNumber", "gameId",    "createdAt", "playedAtMs", "durationSec", "mode",
    "queueName",   "isRemake",  "winners",   "players",    "ledger",      "ledgerNote"};
constexpr std::array<std::string_view, 7> kPersonKeys = {"key", "name", "games", "wins",
                                                         "net", "totalRaw", "maxRaw"};
constexpr std::array<std::string_view, 14> kNightKeys = {
    "id",         "date", "tableLabel", "startTime", "endTime", "startMs",   "endMs",
    "archivedAt", "unit", "rounds",     "remakes",   "people",  "transfers", "games"};
constexpr std::array<std::string_view, 2> kFileKeys = {"version", "nights"};

// Start "20:10" and end "23:40" give "20:10–23:40"; equal texts give that text once.
std::string joinLabel(const std::string& start, const std::string& end) {
  return start == end ? start : start + "–" + end;
}

}  // namespace

// ---- JSON ---------------------------------------------------------------------

void to_json(Json& j, const ArchivedRoundPlayer& v) {
  j = Json::object();
  j["name"] = v.Name;
  putText(j, "championName", v.ChampionName);
  j["rawDamage"] = v.RawDamage;
  putText(j, "group", v.Group);
}

// The keys are respelled first because the lookups below use the exact names. The readers of
// rounds, people, nights and the root do the same, each for its own level only, so nested records
// are respelled by their own reader.
void readJson(const Json& in, ArchivedRoundPlayer& v) {
  const Json j = canonicalKeys(in, kRoundPlayerKeys);
  getOpt(j, "name", v.Name);
  getOpt(j, "championName", v.ChampionName);
  getOpt(j, "rawDamage", v.RawDamage);
  getOpt(j, "group", v.Group);
}

void to_json(Json& j, const ArchivedRound& v) {
  j = Json::object();
  j["roundNumber"] = v.RoundNumber;
  putText(j, "gameId", v.GameID);
  j["createdAt"] = v.CreatedAt;
  putInt(j, "playedAtMs", v.PlayedAtMs);
  putInt(j, "durationSec", v.DurationSec);
  j["mode"] = v.Mode;
  putText(j, "queueName", v.QueueName);
  putFlag(j, "isRemake", v.IsRemake);
  putListIfAny(j, "winners", v.Winners);
  putListIfAny(j, "players", v.Players);
  putListIfAny(j, "ledger", v.Ledger);
  putText(j, "ledgerNote", v.LedgerNote);
}

void readJson(const Json& in, ArchivedRound& v) {
  const Json j = canonicalKeys(in, kRoundKeys);
  getOpt(j, "roundNumber", v.RoundNumber);
  getOpt(j, "gameId", v.GameID);
  getOpt(j, "createdAt", v.CreatedAt);
  getOpt(j, "playedAtMs", v.PlayedAtMs);
  getOpt(j, "durationSec", v.DurationSec);
  getOpt(j, "mode", v.Mode);
  getOpt(j, "queueName", v.QueueName);
  getOpt(j, "isRemake", v.IsRemake);
  getOpt(j, "winners", v.Winners);
  getOpt(j, "players", v.Players);
  // Ledger lines have no case-tolerant reader of their own, unlike the players above, so their
  // keys are respelled here.
  getCanonList(j, "ledger", v.Ledger, kLedgerLineKeys);
  getOpt(j, "ledgerNote", v.LedgerNote);
}

void to_json(Json& j, const ArchivedPerson& v) {
  j = Json::object();
  j["key"] = v.Key;
  j["name"] = v.Name;
  j["games"] = v.Games;
  j["wins"] = v.Wins;
  j["net"] = v.Net;
  j["totalRaw"] = v.TotalRaw;
  j["maxRaw"] = v.MaxRaw;
}

void readJson(const Json& in, ArchivedPerson& v) {
  const Json j = canonicalKeys(in, kPersonKeys);
  getOpt(j, "key", v.Key);
  getOpt(j, "name", v.Name);
  getOpt(j, "games", v.Games);
  getOpt(j, "wins", v.Wins);
  getOpt(j, "net", v.Net);
  getOpt(j, "totalRaw", v.TotalRaw);
  getOpt(j, "maxRaw", v.MaxRaw);
}

void to_json(Json& j, const ArchivedNight& v) {
  j = Json::object();
  putText(j, "id", v.ID);
  j["date"] = v.Date;
  putText(j, "tableLabel", v.TableLabel);
  putText(j, "startTime", v.StartTime);
  putText(j, "endTime", v.EndTime);
  putInt(j, "startMs", v.StartMs);
  putInt(j, "endMs", v.EndMs);
  j["archivedAt"] = v.ArchivedAt;
  j["unit"] = v.Unit;
  j["rounds"] = v.Rounds;
  j["remakes"] = v.Remakes;
  // People and transfers are optional lists: one that was never filled has to stay distinct from
  // an empty one when the file is read back and rewritten.
  putOptionalList(j, "people", v.People);
  putOptionalList(j, "transfers", v.Transfers);
  putListIfAny(j, "games", v.Games);
}

void readJson(const Json& in, ArchivedNight& v) {
  const Json j = canonicalKeys(in, kNightKeys);
  getOpt(j, "id", v.ID);
  getOpt(j, "date", v.Date);
  getOpt(j, "tableLabel", v.TableLabel);
  getOpt(j, "startTime", v.StartTime);
  getOpt(j, "endTime", v.EndTime);
  getOpt(j, "startMs", v.StartMs);
  getOpt(j, "endMs", v.EndMs);
  getOpt(j, "archivedAt", v.ArchivedAt);
  getOpt(j, "unit", v.Unit);
  getOpt(j, "rounds", v.Rounds);
  getOpt(j, "remakes", v.Remakes);
  getOpt(j, "people", v.People);
  // The optional is set only when the file holds a value. Missing or null leaves it unset, while
  // [] gives a list with no entries, so the next rewrite keeps the difference.
  if (auto it = j.find("transfers"); it != j.end() && !it->is_null()) {
    std::vector<LedgerTransfer> transfers;
    getCanonList(j, "transfers", transfers, kTransferKeys);
    v.Transfers = std::move(transfers);
  }
  getOpt(j, "games", v.Games);
}

void to_json(Json& j, const archiveFile& v) {
  j = Json::object();
  j["version"] = v.Version;
  putList(j, "nights", v.Nights);
}

void readJson(const Json& in, archiveFile& v) {
  const Json j = canonicalKeys(in, kFileKeys);
  getOpt(j, "version", v.Version);
  getOpt(j, "nights", v.Nights);
}

// Totals and the view have a writer but no reader: they are output built from the nights, not part
// of the stored file.
void to_json(Json& j, const ArchiveTotal& v) {
  j = Json::object();
  j["key"] = v.Key;
  j["name"] = v.Name;
  j["nights"] = v.Nights;
  j["games"] = v.Games;
  j["wins"] = v.Wins;
  j["net"] = v.Net;
}

void to_json(Json& j, const ArchiveView& v) {
  j = Json::object();
  j["unit"] = v.Unit;
  putList(j, "nights", v.Nights);
  putOptionalList(j, "totals", v.Totals);
}

std::string encodeArchiveFile(const archiveFile& f) { return dumpIndented(Json(f)); }

Result<archiveFile> decodeArchiveFile(std::string_view text) {
  // Puts the common prefix before the cause's message and keeps the cause's code, so callers can
  // still tell failures by code.
  auto damaged = [](const Error& cause) {
    return fail(Error(fmt::format("按日期记录文件已损坏：{}", cause.message), cause.code));
  };
  auto parsed = parseJson(text);
  if (!parsed) return damaged(parsed.error());
  archiveFile f;
  // Bad syntax has already come back as an error value; the nested readers report a wrong type by
  // throwing. Both are turned into a Result here, so neither of these exceptions reaches the
  // caller.
  try {
    readStrict(*parsed, f);
  } catch (const JsonTypeError& e) {
    return damaged(Error(e.what()));
  } catch (const Json::exception& e) {
    return damaged(Error(std::string("json: ") + e.what()));
  }
  return f;
}

// ---- orders -------------------------------------------------------------------

void sortArchivedNights(std::vector<ArchivedNight>& nights) {
  // Date and ArchivedAt compare as text, so "newest first" holds only while their text order is
  // also their time order. EndMs compares as a number, and a night without an end time (0) sorts
  // after the timed ones of its date.
  std::stable_sort(nights.begin(), nights.end(), [](const ArchivedNight& a, const ArchivedNight& b) {
    if (a.Date != b.Date) return a.Date > b.Date;
    if (a.EndMs != b.EndMs) return a.EndMs > b.EndMs;
    return a.ArchivedAt > b.ArchivedAt;
  });
}

void sortArchivedPeople(std::vector<ArchivedPerson>& people) {
  // The comparisons must stay strict: answering true for two equal people would break the ordering
  // std::stable_sort requires.
  std::stable_sort(people.begin(), people.end(), [](const ArchivedPerson& a, const ArchivedPerson& b) {
    if (a.Net != b.Net) return a.Net > b.Net;
    return a.Wins > b.Wins;
  });
}

std::string archivedNightID(const ArchivedNight& night) { return night.ID.empty() ? night.Date : night.ID; }

// ---- tables of one date -------------------------------------------------------

bool sameTableForArchive(const ArchivedNight& stored, const ArchivedNight& current) {
  if (stored.Date != current.Date) return false;

  std::set<std::string> storedKeys;
  std::set<std::string> currentKeys;
  if (stored.People) {
    for (const ArchivedPerson& p : *stored.People) {
      // People without a key cannot be matched between tables, so they count neither as shared nor
      // towards the total.
      if (!p.Key.empty()) storedKeys.insert(p.Key);
    }
  }
  std::int64_t shared = 0;
  if (current.People) {
    for (const ArchivedPerson& p : *current.People) {
      if (p.Key.empty()) continue;
      currentKeys.insert(p.Key);
      if (storedKeys.contains(p.Key)) ++shared;
    }
  }
  // Everyone at either table, with shared people counted once: 8 and 9 people with 7 shared make
  // 10.
  const std::int64_t all =
      static_cast<std::int64_t>(storedKeys.size() + currentKeys.size()) - shared;
  // shared / all below 0.7, in whole numbers so that exactly 0.7 passes.
  if (all > 0 && shared * 10 < all * 7) return false;

  // Without both times no gap can be measured, so the date and the people are enough.
  if (stored.EndMs <= 0 || current.StartMs <= 0) return true;
  // Widened before subtracting, since times read from a file may be far enough apart to overflow
  // 64 bits.
  WideAmount gap = static_cast<WideAmount>(current.StartMs) - stored.EndMs;
  // Stored 20:00–22:00 against current 15:00–17:00 gives -7 h at first, then 3 h the other way
  // round, which is over the limit. Overlapping tables stay negative both ways and pass.
  if (gap < 0 && current.EndMs > 0 && stored.StartMs > 0) {
    // The current table lies before the stored one (imported games).
    gap = static_cast<WideAmount>(stored.StartMs) - current.EndMs;
  }
  return gap <= kSameTableMaxGapMs;
}

ArchivedNight mergeNights(const ArchivedNight& stored, const ArchivedNight& current) {
  // Starting from the stored night keeps its ID and date, so the merged record still answers to
  // the same id.
  ArchivedNight out = stored;
  out.ArchivedAt = current.ArchivedAt;
  if (!current.Unit.empty()) out.Unit = current.Unit;

  // A start of 0 means unknown: it never replaces a known start, and any known start replaces it.
  // The text moves together with the milliseconds so that the two keep describing the same moment.
  if (current.StartMs > 0 && (out.StartMs == 0 || out.StartMs > current.StartMs)) {
    out.StartMs = current.StartMs;
    out.StartTime = current.StartTime;
  }
  if (current.EndMs > out.EndMs) {
    out.EndMs = current.EndMs;
    out.EndTime = current.EndTime;
  }
  if (!out.StartTime.empty() && !out.EndTime.empty()) out.TableLabel = joinLabel(out.StartTime, out.EndTime);

  out.Rounds = saturatingAdd(out.Rounds, current.Rounds);
  out.Remakes = saturatingAdd(out.Remakes, current.Remakes);

  // Numbering continues from the count of stored games, not from Rounds or the last round number.
  // After 3 stored games, current rounds 1 and 2 become 4 and 5.
  const auto before = static_cast<std::int64_t>(stored.Games.size());
  for (ArchivedRound g : current.Games) {
    g.RoundNumber = saturatingAdd(g.RoundNumber, before);
    out.Games.push_back(std::move(g));
  }

  // With nobody to add, a list that was never filled stays unset instead of becoming an empty one.
  if (current.People && !current.People->empty()) {
    std::vector<ArchivedPerson>& people = out.People ? *out.People : out.People.emplace();
    for (const ArchivedPerson& c : *current.People) {
      // Matching is by key alone, so both nights must already carry keys made from the same
      // remarks; otherwise one person ends up on two lines.
      auto it = std::find_if(people.begin(), people.end(),
                             [&](const ArchivedPerson& p) { return p.Key == c.Key; });
      if (it == people.end()) {
        people.push_back(c);
        continue;
      }
      // The current night's name wins, as it is the more recent label for the same key.
      it->Name = c.Name;
      it->Games = saturatingAdd(it->Games, c.Games);
      it->Wins = saturatingAdd(it->Wins, c.Wins);
      it->Net = saturatingAdd(it->Net, c.Net);
      it->TotalRaw = saturatingAdd(it->TotalRaw, c.TotalRaw);
      // A best single value, so the larger one is kept: 41000 and 38000 stay 41000, while TotalRaw
      // adds them to 79000.
      it->MaxRaw = std::max(it->MaxRaw, c.MaxRaw);
    }
  }
  if (out.People) sortArchivedPeople(*out.People);
  // Settled from the combined nets, after sorting, instead of joining the two transfer lists.
  // Someone at +30 in one table and -30 in the other now stands at 0, so the old transfers no
  // longer fit.
  out.Transfers = settleBalances(out.People ? archivedBalances(*out.People) : std::vector<LedgerBalance>{});
  return out;
}

std::vector<LedgerBalance> archivedBalances(const std::vector<ArchivedPerson>& people) {
  std::vector<LedgerBalance> out;
  out.reserve(people.size());
  // The values are given by position, so they must follow the field order of LedgerBalance: key,
  // name, games, net. Games and Net are both plain integers here, and swapping them could go
  // unnoticed.
  for (const ArchivedPerson& p : people) out.push_back(LedgerBalance{p.Key, p.Name, p.Games, p.Net});
  return out;
}

}  // namespace vt::damage
