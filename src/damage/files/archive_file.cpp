// damage_archive.json: its JSON form, its orders, and the joining of two
// tables of one date. Nothing here touches the engine.

#include <algorithm>
#include <chrono>
#include <array>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/json_fields.h"
#include "common/json_table.h"
#include "common/text.h"
#include "damage/archive.h"
#include "damage/night/ledger_amounts.h"
#include "damage/night/night_ledger.h"
#include "damage/files/record_fields.h"
#include "platform/localtime.h"

namespace vt::damage {

using namespace vt::json_fields;
using json_table::field;
using json_table::unlessEmpty;

namespace {

// The file is read the way it has always been read: a key also matches when
// it differs only in letter case (an exact match is preferred), and when a
// key comes twice the later one wins. Keys the record does not know go.
Json canonicalKeys(const Json& obj, std::span<const std::string_view> known) {
  // A value that is not an object goes back untouched, leaving the reader called next to judge it.
  if (!obj.is_object()) return obj;
  Json out = Json::object();
  for (const auto& [key, value] : obj.items()) {
    // An empty canon stands for "no match", so a table must not hold an empty key.
    std::string_view canon;
    for (std::string_view k : known) {
      if (k == key) {
        canon = k;
        break;
      }
    }
    if (canon.empty()) {
      // The folded pass runs only after the whole list has been tried exactly, so a known key that
      // differs from another in case alone still finds its own entry.
      for (std::string_view k : known) {
        if (vt::text::equalFold(k, key)) {
          canon = k;
          break;
        }
      }
    }
    // Writing under the table's spelling is what lets the later key win: {"net":5,"NET":7} becomes
    // net 7, since both land on the same member.
    if (!canon.empty()) out[std::string(canon)] = value;
  }
  return out;
}

// Reads a list of records whose own readers match keys exactly.
template <class T>
void getCanonList(const Json& j, const char* key, std::vector<T>& out,
                  std::span<const std::string_view> known) {
  auto it = j.find(key);
  // A missing key or null leaves the list as the caller passed it, not cleared.
  if (it == j.end() || it->is_null()) return;
  if (!it->is_array()) {
    readStrict(*it, out, key);  // throws the type error
    return;
  }
  // The elements are copied into a new array because the input is const and their own readers
  // would miss a key in another case. Elements that are not objects pass through canonicalKeys
  // unchanged and are left to readStrict.
  Json arr = Json::array();
  for (const Json& e : *it) arr.push_back(canonicalKeys(e, known));
  readStrict(arr, out, key);
}

// The archive's ledger lines and transfers are the night ledger's records,
// read with this file's key matching.
constexpr auto kLedgerLineKeys = json_table::keysOf(fields::kLedgerLineFields);
constexpr auto kTransferKeys = json_table::keysOf(fields::kLedgerTransferFields);

void readLedger(const Json& j, const char* key, std::vector<LedgerLine>& out) {
  getCanonList(j, key, out, kLedgerLineKeys);
}

// The test for a missing key or null comes first so that the optional keeps its state: null leaves
// an unset list unset, while [] sets it to an empty one. getCanonList alone could not tell the two
// apart. The records are read into a local list, so a throw part way leaves out unchanged.
void readTransfers(const Json& j, const char* key, std::optional<std::vector<LedgerTransfer>>& out) {
  if (auto it = j.find(key); it == j.end() || it->is_null()) return;
  std::vector<LedgerTransfer> transfers;
  getCanonList(j, key, transfers, kTransferKeys);
  out = std::move(transfers);
}

// One table serves writing, reading and the list of keys canonicalKeys lets through, so a field
// left out of it is neither saved nor loaded. Zero rawDamage is written; an empty championName or
// group is not.
constexpr auto kRoundPlayerFields = std::tuple{
    field("name", &ArchivedRoundPlayer::Name),
    unlessEmpty("championName", &ArchivedRoundPlayer::ChampionName),
    field("rawDamage", &ArchivedRoundPlayer::RawDamage),
    unlessEmpty("group", &ArchivedRoundPlayer::Group),
};
// The ledger needs its own reader because LedgerLine's reader matches keys exactly. Players have a
// readJson below that folds their keys itself.
constexpr auto kRoundFields = std::tuple{
    field("roundNumber", &ArchivedRound::RoundNumber),
    unlessEmpty("gameId", &ArchivedRound::GameID),
    field("createdAt", &ArchivedRound::CreatedAt),
    unlessEmpty("playedAtMs", &ArchivedRound::PlayedAtMs),
    unlessEmpty("durationSec", &ArchivedRound::DurationSec),
    field("mode", &ArchivedRound::Mode),
    unlessEmpty("queueName", &ArchivedRound::QueueName),
    unlessEmpty("isRemake", &ArchivedRound::IsRemake),
    unlessEmpty("winners", &ArchivedRound::Winners),
    unlessEmpty("players", &ArchivedRound::Players),
    unlessEmpty("ledger", &ArchivedRound::Ledger).readBy(readLedger),
    unlessEmpty("ledgerNote", &ArchivedRound::LedgerNote),
};
// No key here is dropped when empty, so a person with no games still gets all seven.
constexpr auto kPersonFields = std::tuple{
    field("key", &ArchivedPerson::Key),       field("name", &ArchivedPerson::Name),
    field("games", &ArchivedPerson::Games),   field("wins", &ArchivedPerson::Wins),
    field("net", &ArchivedPerson::Net),       field("totalRaw", &ArchivedPerson::TotalRaw),
    field("maxRaw", &ArchivedPerson::MaxRaw),
};
// "people" and "transfers" are always written: null when never filled.
constexpr auto kNightFields = std::tuple{
    unlessEmpty("id", &ArchivedNight::ID),
    field("date", &ArchivedNight::Date),
    unlessEmpty("tableLabel", &ArchivedNight::TableLabel),
    unlessEmpty("startTime", &ArchivedNight::StartTime),
    unlessEmpty("endTime", &ArchivedNight::EndTime),
    unlessEmpty("startMs", &ArchivedNight::StartMs),
    unlessEmpty("endMs", &ArchivedNight::EndMs),
    field("archivedAt", &ArchivedNight::ArchivedAt),
    field("unit", &ArchivedNight::Unit),
    field("rounds", &ArchivedNight::Rounds),
    field("remakes", &ArchivedNight::Remakes),
    field("people", &ArchivedNight::People),
    field("transfers", &ArchivedNight::Transfers).readBy(readTransfers),
    unlessEmpty("games", &ArchivedNight::Games),
};
constexpr auto kFileFields = std::tuple{
    field("version", &archiveFile::Version),
    field("nights", &archiveFile::Nights),
};

// The file is read the way it has always been read (canonicalKeys): each
// record's keys come from its table.
template <const auto& table, class T>
void readArchived(const Json& in, T& v) {
  // The key list is worked out at compile time from the same table that is then read, so the two
  // cannot drift apart.
  static constexpr auto known = json_table::keysOf(table);
  json_table::read(canonicalKeys(in, known), v, table);
}

// A table that starts and ends at the same time text gets just that text: "21:07" twice gives
// "21:07", while "21:07" and "23:40" give "21:07–23:40".
std::string joinLabel(const std::string& start, const std::string& end) {
  return start == end ? start : start + "–" + end;
}

}  // namespace

// ---- JSON ---------------------------------------------------------------------

void to_json(Json& j, const ArchivedRoundPlayer& v) { json_table::write(j, v, kRoundPlayerFields); }
void readJson(const Json& in, ArchivedRoundPlayer& v) { readArchived<kRoundPlayerFields>(in, v); }

void to_json(Json& j, const ArchivedRound& v) { json_table::write(j, v, kRoundFields); }
void readJson(const Json& in, ArchivedRound& v) { readArchived<kRoundFields>(in, v); }

void to_json(Json& j, const ArchivedPerson& v) { json_table::write(j, v, kPersonFields); }
void readJson(const Json& in, ArchivedPerson& v) { readArchived<kPersonFields>(in, v); }

void to_json(Json& j, const ArchivedNight& v) { json_table::write(j, v, kNightFields); }
void readJson(const Json& in, ArchivedNight& v) { readArchived<kNightFields>(in, v); }

void to_json(Json& j, const archiveFile& v) { json_table::write(j, v, kFileFields); }
void readJson(const Json& in, archiveFile& v) { readArchived<kFileFields>(in, v); }

void to_json(Json& j, const ArchiveTotal& v) {
  j = Json::object();
  j["key"] = v.Key;
  j["name"] = v.Name;
  j["nights"] = v.Nights;
  j["games"] = v.Games;
  j["wins"] = v.Wins;
  j["net"] = v.Net;
}

// The nights are written as a list even when there are none; the totals are null while unset, so a
// reader can tell "not given" from "empty".
void to_json(Json& j, const ArchiveView& v) {
  j = Json::object();
  j["unit"] = v.Unit;
  putList(j, "nights", v.Nights);
  putOptionalList(j, "totals", v.Totals);
}

std::string encodeArchiveFile(const archiveFile& f) { return dumpIndented(Json(f)); }

// Bad text, a wrong type and a JSON library error all come back as a failed Result with one common
// opening. The file is returned only after the whole read succeeded, so a caller gets no
// half-filled one.
Result<archiveFile> decodeArchiveFile(std::string_view text) {
  auto damaged = [](const Error& cause) {
    return fail(Error(fmt::format("按日期记录文件已损坏：{}", cause.message), cause.code));
  };
  auto parsed = parseJson(text);
  if (!parsed) return damaged(parsed.error());
  archiveFile f;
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
  // Latest first: by date, then end, then archiving time. Dates compare as text, which is day
  // order for the year-month-day form. Within a date, a night with end 0 comes after those with a
  // positive end.
  std::stable_sort(nights.begin(), nights.end(), [](const ArchivedNight& a, const ArchivedNight& b) {
    if (a.Date != b.Date) return a.Date > b.Date;
    if (a.EndMs != b.EndMs) return a.EndMs > b.EndMs;
    return a.ArchivedAt > b.ArchivedAt;
  });
}

// Highest net first, then most wins: net 300 with 2 wins goes before net 300 with 1. People equal
// in both keep their order, so in a merge the stored ones stay ahead of those appended.
void sortArchivedPeople(std::vector<ArchivedPerson>& people) {
  std::stable_sort(people.begin(), people.end(), [](const ArchivedPerson& a, const ArchivedPerson& b) {
    if (a.Net != b.Net) return a.Net > b.Net;
    return a.Wins > b.Wins;
  });
}

// A night without an ID answers to its date.
std::string archivedNightID(const ArchivedNight& night) { return night.ID.empty() ? night.Date : night.ID; }

// ---- tables of one date -------------------------------------------------------

bool sameTableForArchive(const ArchivedNight& stored, const ArchivedNight& current) {
  if (stored.Date != current.Date) return false;

  // People without a key are left out on both sides, as there is nothing to match them by.
  std::set<std::string> storedKeys;
  std::set<std::string> currentKeys;
  if (stored.People) {
    for (const ArchivedPerson& p : *stored.People) {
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
  // The size of the union: both sets less what they share. Two crews of five with four in common
  // give 5 + 5 - 4 = 6, and 40 < 42 refuses them; ten against seven of the same ten give 10, and
  // 70 < 70 lets them pass. With no keys at all the check is skipped.
  const std::int64_t all =
      static_cast<std::int64_t>(storedKeys.size() + currentKeys.size()) - shared;
  // shared / all below 0.7, in whole numbers so that exactly 0.7 passes.
  if (all > 0 && shared * 10 < all * 7) return false;

  // Without a stored end and a current start there is no gap to measure, so date and crew alone
  // decide.
  if (stored.EndMs <= 0 || current.StartMs <= 0) return true;
  // The cast comes before the subtraction so that the difference is taken in WideAmount. It is
  // negative when the current table began before the stored one ended.
  WideAmount gap = static_cast<WideAmount>(current.StartMs) - stored.EndMs;
  if (gap < 0 && current.EndMs > 0 && stored.StartMs > 0) {
    // The current table lies before the stored one (imported games).
    gap = static_cast<WideAmount>(stored.StartMs) - current.EndMs;
  }
  return gap <= kSameTableMaxGapMs;
}

// Starts from a copy of the stored night, so ID and date stay the stored ones. Counts and amounts
// are added, so merging the same table in twice would count it twice.
ArchivedNight mergeNights(const ArchivedNight& stored, const ArchivedNight& current) {
  ArchivedNight out = stored;
  out.ArchivedAt = current.ArchivedAt;
  if (!current.Unit.empty()) out.Unit = current.Unit;

  // A start of 0 means unknown: it never replaces a known one and is replaced by one. Number and
  // text move together so that both name the same moment.
  if (current.StartMs > 0 && (out.StartMs == 0 || out.StartMs > current.StartMs)) {
    out.StartMs = current.StartMs;
    out.StartTime = current.StartTime;
  }
  if (current.EndMs > out.EndMs) {
    out.EndMs = current.EndMs;
    out.EndTime = current.EndTime;
  }
  // The label is rebuilt from the merged ends; if either text is missing, the stored label stays.
  if (!out.StartTime.empty() && !out.EndTime.empty()) out.TableLabel = joinLabel(out.StartTime, out.EndTime);

  out.Rounds = saturatingAdd(out.Rounds, current.Rounds);
  out.Remakes = saturatingAdd(out.Remakes, current.Remakes);

  // Counted from the listed games, before any are appended: after 4 stored games, current round 1
  // becomes 5. Reading the growing list inside the loop would shift each round further.
  const auto before = static_cast<std::int64_t>(stored.Games.size());
  for (ArchivedRound g : current.Games) {
    g.RoundNumber = saturatingAdd(g.RoundNumber, before);
    out.Games.push_back(std::move(g));
  }

  // An empty current list must not turn unset people into an empty list, as the two are written
  // differently.
  if (current.People && !current.People->empty()) {
    std::vector<ArchivedPerson>& people = out.People ? *out.People : out.People.emplace();
    for (const ArchivedPerson& c : *current.People) {
      // The search also covers people appended earlier in this loop, so a key that comes twice in
      // the current table ends as one entry.
      auto it = std::find_if(people.begin(), people.end(),
                             [&](const ArchivedPerson& p) { return p.Key == c.Key; });
      if (it == people.end()) {
        people.push_back(c);
        continue;
      }
      // The current table's name replaces the stored one.
      it->Name = c.Name;
      it->Games = saturatingAdd(it->Games, c.Games);
      it->Wins = saturatingAdd(it->Wins, c.Wins);
      it->Net = saturatingAdd(it->Net, c.Net);
      it->TotalRaw = saturatingAdd(it->TotalRaw, c.TotalRaw);
      // A best single value, so the larger is kept where the others are summed: 30000 and 25000
      // stay 30000.
      it->MaxRaw = std::max(it->MaxRaw, c.MaxRaw);
    }
  }
  if (out.People) sortArchivedPeople(*out.People);
  // Transfers are worked out anew from the merged nets, not joined: someone at -100 in one table
  // and +100 in the other now stands at 0. This must follow the summing and sorting above.
  out.Transfers = settleBalances(out.People ? archivedBalances(*out.People) : std::vector<LedgerBalance>{});
  return out;
}

// Keeps the order of the people. The values are given by position, so they must follow
// LedgerBalance's field order.
std::vector<LedgerBalance> archivedBalances(const std::vector<ArchivedPerson>& people) {
  std::vector<LedgerBalance> out;
  out.reserve(people.size());
  for (const ArchivedPerson& p : people) out.push_back(LedgerBalance{p.Key, p.Name, p.Games, p.Net});
  return out;
}

}  // namespace vt::damage
