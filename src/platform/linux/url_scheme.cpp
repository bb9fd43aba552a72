#include "platform/url_scheme.h"

#include <unistd.h>

#include <sstream>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

namespace vt::platform {
namespace {

constexpr std::string_view kDefaultsSection = "[Default Applications]";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

bool isSectionHeader(std::string_view line) {
  line = trim(line);
  return line.starts_with('[') && line.ends_with(']');
}

// The key of a "key=value" line, or empty for comments and other lines.
std::string_view lineKey(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.front() == '#') return {};
  const std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return {};
  return trim(t.substr(0, eq));
}

std::string_view lineValue(std::string_view line) {
  const std::size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string_view() : trim(line.substr(eq + 1));
}

// The value of `key` within `section`, when present.
std::optional<std::string> iniValue(const std::vector<std::string>& lines, std::string_view section,
                                    std::string_view key) {
  bool inside = false;
  for (const auto& line : lines) {
    if (isSectionHeader(line)) {
      inside = trim(line) == section;
      continue;
    }
    if (inside && lineKey(line) == key) return std::string(lineValue(line));
  }
  return std::nullopt;
}

// A desktop entry's Exec argument. It is quoted only when it holds a
// character the entry's rules reserve: openers that split Exec on blanks
// (xdg-open's generic mode) would otherwise take the quotes for part of the
// program's name. Inside quotes " ` $ \ get a backslash; "%" is doubled
// everywhere (a field code otherwise); then the string value's own escapes
// apply (backslash, newline, tab, carriage return).
std::string execArg(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`\r";
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string word = quote ? "\"" : "";
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) word += '\\';
    if (c == '%') word += '%';
    word += c;
  }
  if (quote) word += '"';
  std::string value;
  for (char c : word) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

Status replaceFile(const std::string& path, std::string_view bytes) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto made = makeDirs(path.substr(0, slash), 0755); !made) return wrap("无法创建文件夹 " + path.substr(0, slash), made.error());
  }
  const std::string tmp = path + ".tmp-" + std::to_string(processID());
  if (auto w = writeFileSynced(tmp, bytes, 0644, CreateMode::kTruncate); !w) return wrap("写入 " + path + " 失败", w.error());
  if (auto r = renameFile(tmp, path); !r) {
    (void)removeFile(tmp);
    return wrap("写入 " + path + " 失败", r.error());
  }
  return {};
}

}  // namespace

std::string schemeEntryPath(const std::string& entryName) {
  auto data = userDataDir();
  return data ? *data + "/applications/" + entryName : std::string();
}

std::string mimeAppsListPath() {
  auto config = userConfigDir();
  return config ? *config + "/mimeapps.list" : std::string();
}

Status registerSchemeHandler(const SchemeHandler& h) {
  const std::string entryPath = schemeEntryPath(h.entryName);
  const std::string listPath = mimeAppsListPath();
  if (entryPath.empty() || listPath.empty()) return fail("找不到用户主文件夹");
  const std::string mime = "x-scheme-handler/" + h.scheme;

  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + h.appName +
                            "\nExec=" + execArg(h.executable) + " " + h.argsPattern +
                            "\nTerminal=false\nNoDisplay=true\nMimeType=" + mime + ";\n";
  if (auto w = replaceFile(entryPath, entry); !w) return w;

  // An unreadable list is left alone rather than replaced by ours alone.
  std::vector<std::string> lines;
  if (auto text = readFile(listPath)) {
    lines = splitLines(*text);
  } else if (!isNotFound(text.error())) {
    return wrap("读取 " + listPath + " 失败", text.error());
  }
  const std::string line = mime + "=" + h.entryName;
  bool inside = false, done = false;
  std::optional<std::size_t> sectionEnd;  // after the section's last non-blank line
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    if (isSectionHeader(lines[i])) {
      inside = trim(lines[i]) == kDefaultsSection;
      if (inside) sectionEnd = i + 1;
      continue;
    }
    if (!inside) continue;
    if (lineKey(lines[i]) == mime) {
      lines[i] = line;
      done = true;
    } else if (!trim(lines[i]).empty()) {
      sectionEnd = i + 1;
    }
  }
  if (!done) {
    if (sectionEnd) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*sectionEnd), line);
    } else {
      if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
      lines.emplace_back(kDefaultsSection);
      lines.push_back(line);
    }
  }
  return replaceFile(listPath, joinLines(lines));
}

SchemeHandlerState querySchemeHandler(const std::string& scheme, const std::string& entryName) {
  const std::string mime = "x-scheme-handler/" + scheme;
  auto list = readFile(mimeAppsListPath());
  if (!list) return {};
  auto chosen = iniValue(splitLines(*list), kDefaultsSection, mime);
  if (!chosen) return {};
  // The default may list several entries; the first one that exists wins,
  // so only ours in the first place counts.
  std::string_view first = *chosen;
  first = trim(first.substr(0, first.find(';')));
  if (first != entryName) return {};
  auto entry = readFile(schemeEntryPath(entryName));
  if (!entry) return {};
  auto exec = iniValue(splitLines(*entry), "[Desktop Entry]", "Exec");
  if (!exec || exec->empty()) return {};
  return {true, *exec};
}

}  // namespace vt::platform
