// The game client's champion-select session (REST answer or event data),
// read into the local team's seats the way champion select captures them.

#include <string>

#include "floor_checks.h"
#include "fuzz_support.h"
#include "lcu/coerce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace lcu = vt::lcu;
  using vt::fuzz::require;
  static const lcu::ChampionLookup champions;

  auto session = vt::fuzz::clientAnswer(vt::fuzz::asText(data, size));
  if (!session) return 0;
  (void)lcu::AsIDString((*session)["gameId"]);
  const lcu::FloorSnapshotPtr seats = lcu::ExtractChampSelectFloors(*session, &champions);
  vt::fuzz::checkSeats(seats);
  const lcu::FloorSnapshotPtr unnamed = lcu::ExtractChampSelectFloors(*session, nullptr);
  vt::fuzz::checkSeats(unnamed);
  require((seats == nullptr) == (unnamed == nullptr), "champion names decide no seat");
  if (seats) {
    require(seats->Entries().size() == unnamed->Entries().size(), "champion names decide no seat");
    for (std::size_t i = 1; i < seats->Entries().size(); ++i) {
      require(seats->Entries()[i - 1].CellID <= seats->Entries()[i].CellID, "seats are ranked by cell");
    }
  }
  return 0;
}
