// One answer of the game's Live Client Data interface ("allgamedata"), read
// strictly: absent keys and nulls leave zero values, other keys are ignored,
// and a value of the wrong type fails the whole sample.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace vt::liveclient {

struct ActivePlayer {
  std::string riotIdGameName;
  std::string riotIdTagLine;
  std::string riotId;
  std::string summonerName;
  std::int64_t level = 0;
  double currentGold = 0;
  Json championStats;  // any values; not read by the telemetry
};

struct LiveItem {
  std::int64_t itemID = 0;
  std::string displayName;
  std::int64_t count = 0;
  std::int64_t price = 0;
};

struct LiveScores {
  std::int64_t kills = 0;
  std::int64_t deaths = 0;
  std::int64_t assists = 0;
  std::int64_t creepScore = 0;
  double wardScore = 0;
  // Absent and 0 differ: not every game mode reports damage.
  std::optional<double> damageDealtToChampions;
  std::optional<double> totalDamageDealtToChampions;
};

struct LivePlayer {
  std::string championName;
  bool isBot = false;
  bool isDead = false;
  std::vector<LiveItem> items;
  std::int64_t level = 0;
  std::string position;
  double respawnTimer = 0;
  std::string riotId;
  std::string riotIdGameName;
  std::string riotIdTagLine;
  LiveScores scores;
  std::string summonerName;
  std::string team;  // "ORDER" or "CHAOS"
};

struct LiveEvent {
  std::int64_t EventID = 0;
  std::string EventName;
  double EventTime = 0;  // seconds of game time
  std::string Recipient;
  std::string KillerName;
  std::string VictimName;
  std::int64_t KillStreak = 0;
  std::string Acer;
  std::string AcingTeam;
  std::vector<std::string> Assisters;
};

struct LiveEventsWrapper {
  std::vector<LiveEvent> Events;
};

struct LiveGameData {
  std::string gameMode;
  double gameTime = 0;
  std::string mapName;
  std::int64_t mapNumber = 0;
  std::string mapTerrain;
};

struct AllGameData {
  ActivePlayer activePlayer;
  std::vector<LivePlayer> allPlayers;
  LiveEventsWrapper events;
  LiveGameData gameData;
};

void readJson(const Json& j, ActivePlayer& v);
void readJson(const Json& j, LiveItem& v);
void readJson(const Json& j, LiveScores& v);
void readJson(const Json& j, LivePlayer& v);
void readJson(const Json& j, LiveEvent& v);
void readJson(const Json& j, LiveEventsWrapper& v);
void readJson(const Json& j, LiveGameData& v);
void readJson(const Json& j, AllGameData& v);

// Decodes one answer body; a syntax error or a mistyped value is an error.
[[nodiscard]] Result<AllGameData> decodeAllGameData(std::string_view body);

}  // namespace vt::liveclient
