// The running game's live-data answers: the whole sample, or one of the
// smaller answers (active player, player list, game stats, events), and the
// telemetry an accepted sample becomes.

#include <cstdlib>
#include <vector>

#include "common/json.h"
#include "common/records.h"
#include "fuzz_support.h"
#include "lcu/floors.h"
#include "liveclient/client.h"
#include "liveclient/livedata.h"
#include "liveclient/telemetry.h"

namespace {

using namespace vt;
using namespace vt::liveclient;

// A wrong type must surface as the reader's own error, nothing else.
template <class T>
void readPart(const Json& j) {
  T out;
  try {
    readStrict(j, out);
  } catch (const JsonTypeError&) {
  }
}

const lcu::FloorSnapshot* floors() {
  static const lcu::FloorSnapshotPtr snap = [] {
    std::vector<lcu::FloorEntry> entries(3);
    entries[0].SummonerName = "Twin";
    entries[0].TagLine = "A1";
    entries[1].SummonerName = "Me";
    entries[1].TagLine = "CN1";
    entries[2].SummonerName = "Ashley";
    entries[2].ChampionName = "Ashe";
    return lcu::RebuildFloorSnapshot(std::move(entries));
  }();
  return snap.get();
}

void checkTelemetry(const AllGameData& data, bool allTeams) {
  static const lcu::ItemPrices prices = {{3089, 3600}, {2052, 1}};
  static const NowFn now = [] { return fromUnixMillis(1777666509999); };
  const LiveTelemetryPayload t = BuildTelemetry(&data, floors(), allTeams, "Sender", &prices, now);

  if (t.GameTimeSec < 0 || !t.Players || !t.RecentEvents || t.RecentEvents->size() > 6) std::abort();
  const auto seats = static_cast<std::int64_t>(floors()->Entries().size());
  for (const LiveTelemetryPlayer& p : *t.Players) {
    if (p.ItemGold < 0 || p.RespawnTimerSec < 0 || p.Pentakills < 0) std::abort();
    if (p.Floor < 0 || p.Floor > seats) std::abort();
    if (p.DamageDealtToChampions && *p.DamageDealtToChampions < 0) std::abort();
  }
  for (const LiveTelemetryEvent& e : *t.RecentEvents) {
    if (e.EventTimeSec < 0 || e.Summary.empty()) std::abort();
  }

  // The panel, the overlay and the room read this back as JSON: what is
  // written must read as the same record (both teams' lines cover the rest).
  if (!allTeams) return;
  const auto text = dumpCompact(Json(t));
  auto back = parseJson(text);
  if (!back) std::abort();
  LiveTelemetryPayload again;
  readStrict(*back, again);
  if (!(again == t)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxSampleBytes) return 0;
  const auto body = vt::fuzz::asText(data, size);

  auto sample = decodeAllGameData(body);
  if (sample) {
    checkTelemetry(*sample, false);
    checkTelemetry(*sample, true);
  } else if (!isDecodeError(sample.error())) {
    std::abort();  // a body is never anything but readable or a decode error
  }

  // A whole sample has its players; only the smaller answers need reading apart.
  if (sample && !sample->allPlayers.empty()) return 0;
  auto parsed = parseJson(body);
  if (!parsed) return 0;
  readPart<ActivePlayer>(*parsed);
  readPart<LiveGameData>(*parsed);
  readPart<LiveEventsWrapper>(*parsed);
  if (parsed->is_array()) {
    // The player list answer: the same lines the whole sample carries.
    AllGameData listed;
    try {
      readStrict(*parsed, listed.allPlayers);
    } catch (const JsonTypeError&) {
      return 0;
    }
    checkTelemetry(listed, true);
  }
  return 0;
}
