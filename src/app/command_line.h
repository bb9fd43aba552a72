#pragma once

// The program's command line: its flags, the values worked out from them at
// start, and the arguments a relaunched copy of this process is given.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt::app {

inline constexpr int kDefaultPort = 24680;

struct CommandLine {
  std::string uri;
  std::string server;
  std::string room;
  std::string pin;
  bool demo = false;
  bool demo22 = false;
  bool demoSolo = false;
  bool demo10 = false;
  bool voteDemo = false;
  bool light = false;
  int tab = -1;
  int backdropMode = -1;
  bool demoPush = false;
  bool headless = false;
  bool hud = false;
  bool relaunch = false;
  bool waitUIReconnect = false;
  bool silentRelaunch = false;
  std::string updateURL;
  bool noAutoUpdate = false;
  bool registerProtocol = false;
  int port = kDefaultPort;
  std::string dataDir;
  bool version = false;

  std::vector<std::string> positional;
};

// The outcome of reading the command line. When `exitCode` is set the
// process ends with it after printing `diagnostics` to standard error
// (0 after -h, 2 for a command line the parser refused).
struct ParsedCommandLine {
  CommandLine flags;
  std::optional<int> exitCode;
  std::string diagnostics;
};

// `defaultServer` is the room-server origin the -server help names.
[[nodiscard]] ParsedCommandLine parseCommandLine(std::span<const std::string> args,
                                                 std::string_view defaultServer);

// The flag list as -h prints it.
[[nodiscard]] std::string usageText(std::string_view defaultServer);

// The room link: -uri trimmed, else a first positional argument that begins
// with "vantorell://" in any letter case (trimmed, in its own case).
[[nodiscard]] std::string roomLink(const CommandLine& cl);

// Any of the four demo presets (the factor-vote demo does not count).
[[nodiscard]] bool wantsDemoPreset(const CommandLine& cl);

// The preset a start loads: "10p", "2+2", "solo", "5p", or "" for none.
[[nodiscard]] std::string_view demoPresetName(const CommandLine& cl);

// Automatic updates are off with -no-auto-update or a demo preset; a
// headless start has them only when it names an update server.
[[nodiscard]] bool autoUpdateDisabled(const CommandLine& cl);

// "http://127.0.0.1:<port>/" followed by the panel's first query.
[[nodiscard]] std::string panelURL(int port, std::string_view uiQuery);

// What a relaunch after an update needs to know of the running process,
// read when the update manager asks for it.
struct RelaunchState {
  int boundPort = 0;
  bool reopenWindow = false;
  bool hasActiveUI = false;  // an event stream of a panel page is open
  std::string serverURL;     // the engine's current room server
  std::string roomCode;      // the engine's bound room
  bool hudVisible = false;
};

// The flags every restarted copy of this process keeps, so it stays on the
// same data folder and update settings: --data-dir, --update-url and
// --no-auto-update, each when given.
[[nodiscard]] std::vector<std::string> carriedRelaunchFlags(const CommandLine& cl);

// The arguments of the relaunched process, in order. The PIN, the look and
// tab flags and the demo flags are never passed on: a PIN on a command line
// can be read by every process of the machine.
[[nodiscard]] std::vector<std::string> buildRelaunchArgs(const CommandLine& cl,
                                                         const RelaunchState& state);

}  // namespace vt::app
