// In-game players mapped onto the roster, strongest evidence first, so that
// the HUD, the seat labels and the live telemetry show the names the table
// uses. Nothing here changes the engine.
#include "damage/roster/names.h"

#include <fmt/format.h>

#include <cstddef>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/engine_core.h"
#include "damage/roster/identity.h"

namespace vt::damage {
namespace {


// "name#tag" lower-cased, or empty when the name already carries a tag or
// either part is missing.
std::string withTagKey(std::string_view name, std::string_view tagLine) {
  std::string_view n = vt::text::trimView(name);
  std::string_view t = vt::text::trimView(tagLine);
  if (n.empty() || t.empty() || n.find('#') != std::string_view::npos) return {};
  std::string key(n);
  key += '#';
  key += t;
  return vt::text::toLower(key);
}

// A small team (at most five) in which some players are not in a real
// roster of at least two: the unknown ones are strangers. Ten-player games
// are never marked.
bool strangerCondition(bool realRoster, std::size_t rosterSize, std::size_t inputs, std::size_t matched) {
  return realRoster && rosterSize >= 2 && rosterSize < inputs && inputs <= 5 && matched >= 2;
}

// The evidence passes, strongest first. Each takes the inputs in order and,
// for each, the first roster player in order that qualifies and is not yet
// taken.
bool samePUUID(const TeamResolveInput& in, const Player& p) {
  const std::string puuid = CleanPUUID(in.PUUID);
  return !puuid.empty() && !p.PUUID.empty() && p.PUUID == puuid;  // the roster side as stored
}

bool sameSummonerID(const TeamResolveInput& in, const Player& p) {
  return in.SummonerID > 0 && !puuidConflicts(p.PUUID, in.PUUID) && p.SummonerID > 0 &&
         p.SummonerID == in.SummonerID;
}

// Name passes never cross a different account or a different tag line.
bool nameBlocked(const TeamResolveInput& in, const Player& p) {
  return puuidConflicts(p.PUUID, in.PUUID) || tagLineConflicts(in.SummonerName, p.TagLine);
}

// The exact name, tag included.
bool sameExactName(const TeamResolveInput& in, const Player& p) {
  const std::string key = vt::text::lowerTrim(in.SummonerName);
  if (key.empty() || nameBlocked(in, p)) return false;
  if (key == vt::text::lowerTrim(p.GameName) || key == vt::text::lowerTrim(p.Name)) return true;
  const std::string gameTag = withTagKey(p.GameName, p.TagLine);
  if (!gameTag.empty() && key == gameTag) return true;
  const std::string nameTag = withTagKey(p.Name, p.TagLine);
  return !nameTag.empty() && key == nameTag;
}

bool sameNormalisedName(const TeamResolveInput& in, const Player& p) {
  const std::string key = normName(in.SummonerName);
  if (key.empty() || nameBlocked(in, p)) return false;
  if (!p.GameName.empty() && normName(p.GameName) == key) return true;
  return normName(p.Name) == key;
}

// One resolution: which input took which roster player.
class TeamMatch {
 public:
  TeamMatch(const std::vector<Player>& roster, const std::vector<TeamResolveInput>& inputs)
      : roster_(roster), inputs_(inputs), results_(inputs.size()), done_(inputs.size(), false) {}

  void pass(bool (*qualifies)(const TeamResolveInput&, const Player&)) {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      if (done_[i]) continue;
      for (const Player& p : roster_) {
        if (taken(p) || !qualifies(inputs_[i], p)) continue;
        assign(i, p);
        break;
      }
    }
  }

  // An unnamed player by champion, only when one roster player is on it: a
  // shared champion proves nothing.
  void byChampion() {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      const TeamResolveInput& in = inputs_[i];
      if (done_[i] || !vt::text::isBlank(in.SummonerName)) continue;
      const std::string key = vt::text::lowerTrim(in.ChampionName);
      if (key.empty()) continue;
      const Player* only = nullptr;
      std::size_t candidates = 0;
      for (const Player& p : roster_) {
        if (taken(p) || puuidConflicts(p.PUUID, in.PUUID) || vt::text::lowerTrim(p.ChampionName) != key) continue;
        only = &p;
        ++candidates;
      }
      if (candidates == 1) assign(i, *only);
    }
  }

  // An unnamed player by floor: the roster player at that position.
  void byFloor() {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      const TeamResolveInput& in = inputs_[i];
      if (done_[i] || !vt::text::isBlank(in.SummonerName)) continue;
      if (in.Floor <= 0 || static_cast<std::size_t>(in.Floor) > roster_.size()) continue;
      const Player& p = roster_[static_cast<std::size_t>(in.Floor - 1)];
      if (taken(p) || puuidConflicts(p.PUUID, in.PUUID)) continue;
      assign(i, p);
    }
  }

  [[nodiscard]] std::size_t matched() const {
    std::size_t n = 0;
    for (bool d : done_) n += d ? 1 : 0;
    return n;
  }

  // The players nobody matched: their own name, else their floor, marked as
  // strangers when the table shows them so.
  void nameTheRest(bool strangers) {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      if (done_[i]) continue;
      const TeamResolveInput& in = inputs_[i];
      std::string& shown = results_[i].DisplayName;
      if (!vt::text::isBlank(in.SummonerName)) {
        shown = nameBeforeTag(in.SummonerName);
      } else if (strangers) {
        shown = in.Floor > 0 ? fmt::format("路人 ({}楼)", in.Floor) : std::string("路人");
      } else {
        shown = in.Floor > 0 ? fmt::format("{}楼", in.Floor) : std::string();
      }
    }
  }

  [[nodiscard]] std::vector<TeamResolveResult> take() && { return std::move(results_); }

 private:
  [[nodiscard]] bool taken(const Player& p) const { return used_.contains(p.ID); }
  void assign(std::size_t i, const Player& p) {
    used_.insert(p.ID);
    done_[i] = true;
    results_[i] = TeamResolveResult{.DisplayName = p.Name, .PlayerID = p.ID, .Excluded = p.Excluded, .Matched = true};
  }

  const std::vector<Player>& roster_;
  const std::vector<TeamResolveInput>& inputs_;
  std::vector<TeamResolveResult> results_;
  std::set<std::string> used_;
  std::vector<bool> done_;
};

}  // namespace

std::vector<TeamResolveResult> EngineCore::resolveTeamDisplayNamesLocked(const std::vector<TeamResolveInput>& inputs) const {
  if (inputs.empty()) return {};
  TeamMatch match(night.players, inputs);
  match.pass(samePUUID);
  match.pass(sameSummonerID);
  match.pass(sameExactName);
  match.pass(sameNormalisedName);
  match.byChampion();
  match.byFloor();
  const bool realRoster = !night.players.empty() && !isUntouchedDefaultSlotRosterLocked();
  match.nameTheRest(strangerCondition(realRoster, night.players.size(), inputs.size(), match.matched()));
  return std::move(match).take();
}

std::vector<TeamResolveResult> Engine::ResolveTeamDisplayNames(const std::vector<TeamResolveInput>& inputs) const {
  const EngineCore& c = *core_;
  std::shared_lock lock(c.mu);
  return c.resolveTeamDisplayNamesLocked(inputs);
}

void Engine::ApplyAliasesToLiveTelemetry(LiveTelemetryPayload& payload) const {
  const EngineCore& c = *core_;
  if (!payload.Players || payload.Players->empty()) return;
  std::vector<LiveTelemetryPlayer>& lines = *payload.Players;

  // Without seats from the client, a team's lines are in pick order; in a
  // ten-player record the position says nothing.
  const bool positional = lines.size() <= 5;
  std::vector<TeamResolveInput> inputs;
  inputs.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LiveTelemetryPlayer& line = lines[i];
    std::int64_t floor = line.Floor;
    if (floor == 0 && positional) floor = static_cast<std::int64_t>(i + 1);
    inputs.push_back(TeamResolveInput{.SummonerName = line.SummonerName, .Floor = floor, .ChampionName = line.ChampionName});
  }

  // The roster facts and the matching under one hold: read under two, a
  // roster replaced in between would mark strangers by one roster and name
  // the lines by another.
  bool realRoster = false;
  std::size_t rosterSize = 0;
  std::vector<TeamResolveResult> results;
  {
    std::shared_lock lock(c.mu);
    realRoster = !c.night.players.empty() && !c.isUntouchedDefaultSlotRosterLocked();
    rosterSize = c.night.players.size();
    results = c.resolveTeamDisplayNamesLocked(inputs);
  }

  std::size_t matched = 0;
  for (const TeamResolveResult& r : results) matched += r.Matched ? 1 : 0;
  const bool strangers = strangerCondition(realRoster, rosterSize, lines.size(), matched);

  const std::string ownKey = normName(payload.ActivePlayerName);
  const std::string ownTag = TagInName(payload.ActivePlayerName);

  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TeamResolveResult& r = results[i];
    const std::string& inputName = inputs[i].SummonerName;
    if (r.Matched) {
      std::string shown = r.DisplayName;
      if (r.Excluded && !vt::text::contains(shown, "路人")) shown += " (路人不算)";
      lines[i].SummonerName = std::move(shown);
      continue;
    }
    if (r.DisplayName.empty()) continue;
    const bool local = !ownKey.empty() && normName(inputName) == ownKey && !tagLineConflicts(inputName, ownTag);
    std::string shown = r.DisplayName;
    if (strangers && !local && !vt::text::contains(shown, "路人")) shown += " (路人)";
    lines[i].SummonerName = std::move(shown);
  }
}

}  // namespace vt::damage
