#pragma once

// A command-line flag parser with the conventions users of the program know:
// "-name value", "--name=value", booleans without a value ("-hud" or
// "-hud=false"), "-h"/"-help" for the flag list, and the first argument that
// is not a flag (or a lone "--") ending the flags.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vt::app {

class FlagSet {
 public:
  explicit FlagSet(std::string programName) : program_(std::move(programName)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Registers a flag writing into `target`, which takes `def` at once. The
  // target must outlive the parse.
  void boolVar(bool& target, std::string name, bool def, std::string help);
  void intVar(int& target, std::string name, int def, std::string help);
  void stringVar(std::string& target, std::string name, std::string def, std::string help);

  // After this flag and its value nothing more is read as a flag: the rest
  // of the command line is positional.
  void endFlagsAfter(std::string_view name);

  enum class Outcome {
    kParsed,
    kHelp,   // -h or -help: the flag list is in diagnostics()
    kError,  // the reason and the flag list are in diagnostics()
  };
  Outcome parse(std::span<const std::string> args);

  // What the parser would print to standard error ("" after a clean parse).
  [[nodiscard]] const std::string& diagnostics() const { return diagnostics_; }
  [[nodiscard]] const std::vector<std::string>& positional() const { return positional_; }

  // "Usage of <program>:" and every flag, by name, with its help and any
  // non-zero default.
  [[nodiscard]] std::string usage() const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    std::variant<bool*, int*, std::string*> target;
    std::string defText;  // the default as the flag list shows it
    bool zeroDefault = true;
    bool endsFlags = false;
  };
  Flag* find(std::string_view name);
  void fail(std::string reason);

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> positional_;
  std::string diagnostics_;
};

// Text in double quotes with backslash escapes for quotes, backslashes and
// control characters, as the parser's messages show a value.
[[nodiscard]] std::string quoted(std::string_view s);

}  // namespace vt::app
