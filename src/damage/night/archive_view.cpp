// The page of nights by date: every archived night with everyone's totals,
// and the deletion of one archived night.

#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "damage/archive.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/night/ledger_amounts.h"

namespace vt::damage {
namespace {

class TotalsBuilder {
 public:
  void add(const ArchivedNight& night) {
    if (!night.People) return;
    for (const ArchivedPerson& p : *night.People) {
      auto [it, added] = index_.try_emplace(p.Key, totals_.size());
      if (added) totals_.push_back(ArchiveTotal{.Key = p.Key});
      ArchiveTotal& t = totals_[it->second];
      if (t.Name.empty()) t.Name = p.Name;
      // Several tables of one date are one night for the person.
      if (datesSeen_.insert(night.Date + "|" + p.Key).second) ++t.Nights;
      t.Games = saturatingAdd(t.Games, p.Games);
      t.Wins = saturatingAdd(t.Wins, p.Wins);
      t.Net = saturatingAdd(t.Net, p.Net);
    }
  }

  std::optional<std::vector<ArchiveTotal>> take() {
    if (totals_.empty()) return std::nullopt;
    std::stable_sort(totals_.begin(), totals_.end(), [](const ArchiveTotal& a, const ArchiveTotal& b) {
      if (a.Net != b.Net) return a.Net > b.Net;
      return a.Games > b.Games;
    });
    return std::move(totals_);
  }

 private:
  std::vector<ArchiveTotal> totals_;
  std::map<std::string, std::size_t> index_;
  std::set<std::string> datesSeen_;
};

}  // namespace

Result<ArchiveView> Engine::ArchiveView() const {
  const EngineCore& c = *core_;
  std::shared_lock lock(c.mu);
  vt::damage::ArchiveView view;
  view.Unit = c.night.ledgerRule.Unit;

  auto file = c.readArchiveLocked();
  if (!file) return fail(std::move(file.error()));

  view.Nights.reserve(file->Nights.size());
  for (ArchivedNight& n : file->Nights) {
    if (n.ID.empty()) n.ID = n.Date;
    view.Nights.push_back(c.withCurrentRemarksLocked(std::move(n)));
  }
  sortArchivedNights(view.Nights);

  TotalsBuilder totals;
  // Tonight counts in the totals before it is archived, but is not listed.
  if (!c.isDemo && !c.night.history.empty()) totals.add(c.buildArchivedNightLocked());
  for (const ArchivedNight& n : view.Nights) totals.add(n);
  view.Totals = totals.take();
  return view;
}

Status Engine::DeleteArchivedNight(std::string_view idOrDate) {
  EngineCore& c = *core_;
  std::unique_lock lock(c.mu);
  const std::string target = vt::text::trim(idOrDate);

  auto read = c.readArchiveForWriteLocked();
  if (!read) return fail(std::move(read.error()));
  archiveFile file = std::move(*read);

  auto removeFirst = [&](auto matches) {
    for (auto it = file.Nights.begin(); it != file.Nights.end(); ++it) {
      if (matches(*it)) {
        file.Nights.erase(it);
        return true;
      }
    }
    return false;
  };
  // By id first, so "2026-12-19" never takes "2026-12-19#2"; by date only
  // when no night carries that id.
  const bool removed =
      removeFirst([&](const ArchivedNight& n) { return archivedNightID(n) == target; }) ||
      removeFirst([&](const ArchivedNight& n) { return n.Date == target; });
  if (!removed) return fail(fmt::format("没有 {} 这场存档记录", target));
  return c.writeArchiveLocked(file.Version, std::move(file.Nights));
}

}  // namespace vt::damage
