/*
 * Turns command-line arguments into values in variables the caller owns. Registering a flag stores
 * its default in the target and keeps a typed pointer to it; parse then walks the arguments from
 * the left, looks up each name and lets the pointer's type decide how the value is read. The first
 * argument that is no flag stops the walk, and what remains becomes the positional list. An error
 * or a help request returns at once with its text in the diagnostics, while targets written
 * earlier in the walk keep their new values. Flags must be registered before parse runs.
 */
#include "app/flags.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace vt::app {
namespace {

std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// Integers as a programmer writes them: an optional sign, then decimal, or
// 0x/0o/0b or a leading 0 (octal) for the other bases.
enum class IntError { kNone, kSyntax, kRange };
// Writes `out` only on kNone. The sign comes off first and the base prefix second, so "-0x10" is
// read as 10 in base 16 and gives -16.
IntError parseInt(std::string_view s, int& out) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A lone "0" must stay decimal: stripped as an octal prefix it would leave no digits and count
  // as a syntax error.
  if (s.size() > 1 && s.front() == '0') {
    // Setting bit 0x20 lowers an ASCII letter, so "0X10" works like "0x10"; digits already have
    // that bit.
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') base = 16, s.remove_prefix(2);
    else if (p == 'o') base = 8, s.remove_prefix(2);
    else if (p == 'b') base = 2, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  // Empty text needs its own check: from_chars would consume nothing, yet its end pointer would
  // equal the end of the text and "-port=" would pass as 0.
  if (s.empty() || s.front() == '+' || s.front() == '-') return IntError::kSyntax;
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // Tested before the range, since from_chars runs past all matching digits even on overflow: a
  // long number with junk after it is a syntax error, not a range error.
  if (end != s.data() + s.size()) return IntError::kSyntax;
  if (ec == std::errc::result_out_of_range) return IntError::kRange;
  // The negative side reaches one further: 2147483648 is accepted after a minus sign and refused
  // without one.
  const unsigned long long limit =
      negative ? static_cast<unsigned long long>(std::numeric_limits<int>::max()) + 1
               : static_cast<unsigned long long>(std::numeric_limits<int>::max());
  if (magnitude > limit) return IntError::kRange;
  out = negative ? static_cast<int>(-static_cast<long long>(magnitude)) : static_cast<int>(magnitude);
  return IntError::kNone;
}

}  // namespace

std::string quoted(std::string_view s) {
  std::string out = "\"";
  // Read as unsigned, the bytes of UTF-8 text are 0x80 or more and pass through unchanged; as
  // signed chars they would fall below 0x20 and be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void FlagSet::boolVar(bool& target, std::string name, bool def, std::string help) {
  target = def;
  flags_.push_back({std::move(name), std::move(help), &target, def ? "true" : "false", !def});
}

void FlagSet::intVar(int& target, std::string name, int def, std::string help) {
  target = def;
  flags_.push_back({std::move(name), std::move(help), &target, std::to_string(def), def == 0});
}

void FlagSet::stringVar(std::string& target, std::string name, std::string def, std::string help) {
  target = def;
  const bool zero = def.empty();
  flags_.push_back({std::move(name), std::move(help), &target, quoted(def), zero});
}

// A name not yet registered is silently ignored, so this call has to follow the flag's
// registration.
void FlagSet::endFlagsAfter(std::string_view name) {
  if (Flag* f = find(name)) f->endsFlags = true;
}

// The pointer goes into the vector and may dangle once another flag is registered. With duplicate
// names the first one registered is found.
FlagSet::Flag* FlagSet::find(std::string_view name) {
  auto it = std::ranges::find(flags_, name, &Flag::name);
  return it == flags_.end() ? nullptr : &*it;
}

void FlagSet::fail(std::string reason) {
  diagnostics_ = std::move(reason) + "\n" + usage();
}

FlagSet::Outcome FlagSet::parse(std::span<const std::string> args) {
  diagnostics_.clear();
  positional_.clear();
  std::size_t i = 0;
  auto rest = [&] { positional_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end()); };

  while (i < args.size()) {
    const std::string& arg = args[i];
    // The argument is not consumed here, so a plain word, "-" or "" becomes the first positional
    // one.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t minuses = 1;
    if (arg[1] == '-') {
      minuses = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is dropped
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      fail("bad flag syntax: " + arg);
      return Outcome::kError;
    }
    ++i;

    std::optional<std::string_view> value;
    // Only the first '=' splits: "data-dir=a=b" gives the value "a=b". "data-dir=" gives an empty
    // value, which still counts as given.
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    Flag* flag = find(name);
    if (flag == nullptr) {
      if (name == "h" || name == "help") {
        diagnostics_ = usage();
        return Outcome::kHelp;
      }
      fail(fmt::format("flag provided but not defined: -{}", name));
      return Outcome::kError;
    }

    if (bool** b = std::get_if<bool*>(&flag->target)) {
      if (!value) {
        **b = true;
      } else if (auto parsed = parseBool(*value)) {
        **b = *parsed;
      } else {
        fail(fmt::format("invalid boolean value {} for -{}: parse error", quoted(*value), name));
        return Outcome::kError;
      }
    } else {
      // The next argument is taken whatever it looks like, so "-data-dir -x" stores "-x".
      if (!value && i < args.size()) value = args[i++];
      if (!value) {
        fail(fmt::format("flag needs an argument: -{}", name));
        return Outcome::kError;
      }
      if (std::string** s = std::get_if<std::string*>(&flag->target)) {
        **s = std::string(*value);
      } else {
        int parsed = 0;
        switch (parseInt(*value, parsed)) {
          case IntError::kNone:
            *std::get<int*>(flag->target) = parsed;
            break;
          case IntError::kSyntax:
            fail(fmt::format("invalid value {} for flag -{}: parse error", quoted(*value), name));
            return Outcome::kError;
          case IntError::kRange:
            fail(fmt::format("invalid value {} for flag -{}: value out of range", quoted(*value),
                             name));
            return Outcome::kError;
        }
      }
    }
    if (flag->endsFlags) break;
  }
  rest();
  return Outcome::kParsed;
}

std::string FlagSet::usage() const {
  std::string out = fmt::format("Usage of {}:\n", program_);
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  // Sorting pointers leaves flags_ in the order of registration.
  std::ranges::sort(sorted, {}, &Flag::name);
  for (const Flag* f : sorted) {
    out += "  -" + f->name;
    if (std::holds_alternative<int*>(f->target)) out += " int";
    if (std::holds_alternative<std::string*>(f->target)) out += " string";
    out += "\n    \t";
    for (char c : f->help) {
      out += c;
      if (c == '\n') out += "    \t";
    }
    if (!f->zeroDefault) out += " (default " + f->defText + ")";
    out += '\n';
  }
  return out;
}

}  // namespace vt::app
