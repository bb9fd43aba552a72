// In-game players mapped onto the roster, strongest evidence first, so that
// the HUD, the seat labels and the live telemetry show the names the table
// uses. Nothing here changes the engine.
#include "damage/names.h"

#include <fmt/format.h>

#include <cstddef>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity.h"
#include "common/text.h"
#include "damage/engine.h"
#include "damage/identity.h"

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

}  // namespace

std::vector<TeamResolveResult> EngineCore::resolveTeamDisplayNamesLocked(const std::vector<TeamResolveInput>& inputs) const {
  std::vector<TeamResolveResult> results(inputs.size());
  if (inputs.empty()) return results;

  const bool realRoster = !night.players.empty() && !isUntouchedDefaultSlotRosterLocked();
  std::set<std::string> used;
  std::vector<bool> done(inputs.size(), false);

  auto assign = [&](std::size_t i, const Player& p) {
    used.insert(p.ID);
    done[i] = true;
    results[i] = TeamResolveResult{.DisplayName = p.Name, .PlayerID = p.ID, .Excluded = p.Excluded, .Matched = true};
  };
  auto isUsed = [&](const Player& p) { return used.contains(p.ID); };
  // One pass: inputs in order, roster in order, first qualifying player wins.
  auto pass = [&](auto&& qualifies) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (done[i]) continue;
      for (const Player& p : night.players) {
        if (isUsed(p) || !qualifies(inputs[i], p)) continue;
        assign(i, p);
        break;
      }
    }
  };

  // 1. PUUID; the roster side as stored.
  pass([](const TeamResolveInput& in, const Player& p) {
    const std::string puuid = CleanPUUID(in.PUUID);
    return !puuid.empty() && !p.PUUID.empty() && p.PUUID == puuid;
  });

  // 2. Summoner id.
  pass([](const TeamResolveInput& in, const Player& p) {
    return in.SummonerID > 0 && !puuidConflicts(p.PUUID, in.PUUID) && p.SummonerID > 0 &&
           p.SummonerID == in.SummonerID;
  });

  // Name passes never cross a different account or a different tag line.
  auto nameBlocked = [](const TeamResolveInput& in, const Player& p) {
    return puuidConflicts(p.PUUID, in.PUUID) || tagLineConflicts(in.SummonerName, p.TagLine);
  };

  // 3. Exact name, tag included.
  pass([&](const TeamResolveInput& in, const Player& p) {
    const std::string key = vt::text::lowerTrim(in.SummonerName);
    if (key.empty() || nameBlocked(in, p)) return false;
    if (key == vt::text::lowerTrim(p.GameName) || key == vt::text::lowerTrim(p.Name)) return true;
    const std::string gameTag = withTagKey(p.GameName, p.TagLine);
    if (!gameTag.empty() && key == gameTag) return true;
    const std::string nameTag = withTagKey(p.Name, p.TagLine);
    return !nameTag.empty() && key == nameTag;
  });

  // 4. Normalised name.
  pass([&](const TeamResolveInput& in, const Player& p) {
    const std::string key = normName(in.SummonerName);
    if (key.empty() || nameBlocked(in, p)) return false;
    if (!p.GameName.empty() && normName(p.GameName) == key) return true;
    return normName(p.Name) == key;
  });

  // 5. Champion, for unnamed players only, and only when one roster player
  // is on it: a shared champion proves nothing.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const TeamResolveInput& in = inputs[i];
    if (done[i] || !vt::text::isBlank(in.SummonerName)) continue;
    const std::string key = vt::text::lowerTrim(in.ChampionName);
    if (key.empty()) continue;
    const Player* only = nullptr;
    std::size_t candidates = 0;
    for (const Player& p : night.players) {
      if (isUsed(p) || puuidConflicts(p.PUUID, in.PUUID) || vt::text::lowerTrim(p.ChampionName) != key) continue;
      only = &p;
      ++candidates;
    }
    if (candidates == 1) assign(i, *only);
  }

  // 6. Floor: the roster player at that position, for unnamed players.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const TeamResolveInput& in = inputs[i];
    if (done[i] || !vt::text::isBlank(in.SummonerName)) continue;
    if (in.Floor <= 0 || static_cast<std::size_t>(in.Floor) > night.players.size()) continue;
    const Player& p = night.players[static_cast<std::size_t>(in.Floor - 1)];
    if (isUsed(p) || puuidConflicts(p.PUUID, in.PUUID)) continue;
    assign(i, p);
  }

  std::size_t matched = 0;
  for (bool d : done) matched += d ? 1 : 0;
  const bool strangers = strangerCondition(realRoster, night.players.size(), inputs.size(), matched);

  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (done[i]) continue;
    const TeamResolveInput& in = inputs[i];
    std::string& shown = results[i].DisplayName;
    if (!vt::text::isBlank(in.SummonerName)) {
      shown = nameBeforeTag(in.SummonerName);
    } else if (strangers) {
      shown = in.Floor > 0 ? fmt::format("路人 ({}楼)", in.Floor) : std::string("路人");
    } else {
      shown = in.Floor > 0 ? fmt::format("{}楼", in.Floor) : std::string();
    }
  }
  return results;
}

std::vector<TeamResolveResult> Engine::ResolveTeamDisplayNames(const std::vector<TeamResolveInput>& inputs) const {
  std::shared_lock lock(mu);
  return resolveTeamDisplayNamesLocked(inputs);
}

void Engine::ApplyAliasesToLiveTelemetry(LiveTelemetryPayload& payload) const {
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
    std::shared_lock lock(mu);
    realRoster = !night.players.empty() && !isUntouchedDefaultSlotRosterLocked();
    rosterSize = night.players.size();
    results = resolveTeamDisplayNamesLocked(inputs);
  }

  std::size_t matched = 0;
  for (const TeamResolveResult& r : results) matched += r.Matched ? 1 : 0;
  const bool strangers = strangerCondition(realRoster, rosterSize, lines.size(), matched);

  const std::string ownKey = normName(payload.ActivePlayerName);
  const std::string ownTag = extractTagLine(payload.ActivePlayerName);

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
