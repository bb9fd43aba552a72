/*
 * Declares the program's flags in one place, reads a command line into a CommandLine and derives
 * start-up decisions from it. registerFlags ties a FlagSet to the fields of a CommandLine;
 * parseCommandLine uses that to fill them, and usageText to print the same list without parsing
 * anything. Small side-effect-free functions then pick the room link, the demo preset and the
 * update setting from the parsed fields. buildRelaunchArgs goes the other way and writes arguments
 * that parseCommandLine must be able to read back, so a flag renamed in registerFlags has to be
 * renamed in the relaunch functions as well.
 */
#include "app/command_line.h"

#include <fmt/format.h>

#include "app/flags.h"
#include "common/text.h"

namespace vt::app {
namespace {

#if defined(_WIN32)
// Both platform branches define the same two names, so registerFlags needs no platform check of
// its own.
constexpr std::string_view kDataDirHelp =
    "Advanced: keep settings and tonight's session in this folder instead of "
    "%LOCALAPPDATA%\\Vantorell";
constexpr std::string_view kRegisterHelp = "Register vantorell:// protocol in HKCU and exit";
#else
constexpr std::string_view kDataDirHelp =
    "Advanced: keep settings and tonight's session in this folder instead of "
    "$XDG_DATA_HOME/Vantorell (~/.local/share/Vantorell)";
constexpr std::string_view kRegisterHelp =
    "Register vantorell:// protocol for the current user and exit";
#endif

// Registration order is the order of the flag table; the list -h prints is
// sorted by name.
void registerFlags(FlagSet& fs, CommandLine& cl, std::string_view defaultServer) {
  // Each call binds a flag to a field of cl, so cl has to outlive the parsing done by fs.
  fs.stringVar(cl.uri, "uri", "", "vantorell://connect?server=...&room=...&pin=... URI");
  // The default stays empty and the origin appears only in the help text, so an empty cl.server
  // still means that no server was given.
  fs.stringVar(cl.server, "server", "",
               fmt::format("Cloud sync server URL (default {})", defaultServer));
  fs.stringVar(cl.room, "room", "", "Cloud room code");
  fs.stringVar(cl.pin, "pin", "", "Optional room PIN");
  fs.boolVar(cl.demo, "demo", false, "Launch with built-in 5-player 2+2+1 showcase data");
  fs.boolVar(cl.demo22, "demo-22", false,
             "Launch with built-in 2+2 + independent side-hook showcase data");
  fs.boolVar(cl.demoSolo, "demo-solo", false,
             "Launch with built-in 4-player solo (+1 excluded stranger) showcase data");
  fs.boolVar(cl.demo10, "demo-10", false,
             "Launch with built-in 10-player custom match showcase data");
  fs.boolVar(cl.voteDemo, "vote-demo", false,
             "Pre-open an active >2/3 multiplier vote in the bottom drawer");
  fs.boolVar(cl.light, "light", false, "Start UI in warm parchment Light theme");
  // -1 lies outside the listed choices, which keeps "not given" apart from an explicit 0.
  fs.intVar(cl.tab, "tab", -1, "Initial UI tab (0=对局, 1=结算, 2=总榜)");
  fs.intVar(cl.backdropMode, "backdrop-mode", -1,
            "Initial backdrop mode (0=柔和氛围, 1=清晰原画, 2=纯色极简)");
  fs.boolVar(cl.demoPush, "demo-push", false, "Run end-to-end cloud demo push and exit");
  fs.boolVar(cl.headless, "headless", false, "Run without launching UI window or HUD");
  fs.boolVar(cl.hud, "hud", false, "Show native always-on-top HUD overlay on startup");
  fs.boolVar(cl.relaunch, "relaunch", false,
             "Internal flag: skip single-instance handoff when relaunching elevated or updated");
  fs.boolVar(cl.waitUIReconnect, "wait-ui-reconnect", false,
             "Internal flag: wait briefly for an existing UI window to reload before opening a "
             "new window");
  fs.boolVar(cl.silentRelaunch, "silent-relaunch", false,
             "Internal flag: stay quietly in system tray after background idle auto-update");
  fs.stringVar(cl.updateURL, "update-url", "",
               "Advanced: override update server origin (origin-pinned)");
  fs.boolVar(cl.noAutoUpdate, "no-auto-update", false,
             "Disable automatic background update checks");
  fs.boolVar(cl.registerProtocol, "register-protocol", false, std::string(kRegisterHelp));
  fs.intVar(cl.port, "port", kDefaultPort, "Preferred local control panel loopback port");
  fs.stringVar(cl.dataDir, "data-dir", "", std::string(kDataDirHelp));
  fs.boolVar(cl.version, "version", false, "Print version and exit");

  // A room link is the last thing a link handler puts on the command line;
  // whatever follows it (say a link holding quotes that the system split into
  // more arguments) is never read as a flag of ours.
  fs.endFlagsAfter("uri");
}

constexpr std::string_view kProgram = "vantorell";

}  // namespace

ParsedCommandLine parseCommandLine(std::span<const std::string> args,
                                   std::string_view defaultServer) {
  ParsedCommandLine out;
  FlagSet fs{std::string(kProgram)};
  registerFlags(fs, out.flags, defaultServer);
  // Parsing writes into out.flags through the bindings. exitCode stays unset only after a clean
  // parse, so a caller has to look at it before using the flags; positional is filled in that case
  // alone.
  switch (fs.parse(args)) {
    case FlagSet::Outcome::kParsed:
      out.flags.positional = fs.positional();
      break;
    case FlagSet::Outcome::kHelp:
      out.exitCode = 0;
      out.diagnostics = fs.diagnostics();
      break;
    case FlagSet::Outcome::kError:
      out.exitCode = 2;
      out.diagnostics = fs.diagnostics();
      break;
  }
  return out;
}

std::string usageText(std::string_view defaultServer) {
  // Nothing is parsed here: cl only gives the flags fields to bind to, and is declared before fs
  // so that it outlives it.
  CommandLine cl;
  FlagSet fs{std::string(kProgram)};
  registerFlags(fs, cl, defaultServer);
  return fs.usage();
}

std::string roomLink(const CommandLine& cl) {
  std::string link = text::trim(cl.uri);
  // A blank -uri counts as absent: "  " trims to "" and the first positional is tried instead. A
  // non-blank -uri is returned without a look at its scheme.
  if (!link.empty() || cl.positional.empty()) return link;
  std::string first = text::trim(cl.positional.front());
  if (text::toLower(first).starts_with("vantorell://")) return first;
  return {};
}

bool wantsDemoPreset(const CommandLine& cl) {
  return cl.demo || cl.demo22 || cl.demoSolo || cl.demo10;
}

std::string_view demoPresetName(const CommandLine& cl) {
  // The order settles combined flags: -demo with -demo-solo gives "solo", and -demo-10 beats the
  // rest. A preset added here belongs in wantsDemoPreset too, or it would load with automatic
  // updates still on.
  if (cl.demo10) return "10p";
  if (cl.demo22) return "2+2";
  if (cl.demoSolo) return "solo";
  if (cl.demo) return "5p";
  return {};
}

bool autoUpdateDisabled(const CommandLine& cl) {
  if (cl.noAutoUpdate || wantsDemoPreset(cl)) return true;
  // -no-auto-update has already won by now, even over a named update server. A URL of spaces
  // counts as none.
  if (cl.headless) return text::isBlank(cl.updateURL);
  return false;
}

std::string panelURL(int port, std::string_view uiQuery) {
  return fmt::format("http://127.0.0.1:{}/{}", port, uiQuery);
}

std::vector<std::string> carriedRelaunchFlags(const CommandLine& cl) {
  std::vector<std::string> args;
  // Values are passed on trimmed, so " /data " becomes "/data", and a value of spaces drops the
  // flag together with its argument.
  if (auto dir = text::trim(cl.dataDir); !dir.empty()) {
    args.emplace_back("--data-dir");
    args.push_back(std::move(dir));
  }
  if (auto url = text::trim(cl.updateURL); !url.empty()) {
    args.emplace_back("--update-url");
    args.push_back(std::move(url));
  }
  if (cl.noAutoUpdate) args.emplace_back("--no-auto-update");
  return args;
}

std::vector<std::string> buildRelaunchArgs(const CommandLine& cl, const RelaunchState& state) {
  std::vector<std::string> args{"--relaunch", "--port", std::to_string(state.boundPort)};
  // Without a window to reopen, the new process either waits for the open page to reconnect or
  // stays quiet. A headless process has no window to wait for, so it gets neither flag.
  if (!state.reopenWindow && !cl.headless) {
    args.emplace_back(state.hasActiveUI ? "--wait-ui-reconnect" : "--silent-relaunch");
  }
  if (cl.headless) args.emplace_back("--headless");
  for (auto& flag : carriedRelaunchFlags(cl)) args.push_back(std::move(flag));
  // Server and room come from the running state, not from cl, because they may have changed since
  // the start; an empty one is left out with its flag.
  if (!state.serverURL.empty()) {
    args.emplace_back("--server");
    args.push_back(state.serverURL);
  }
  if (!state.roomCode.empty()) {
    args.emplace_back("--room");
    args.push_back(state.roomCode);
  }
  if (state.hudVisible) args.emplace_back("--hud");
  return args;
}

}  // namespace vt::app
