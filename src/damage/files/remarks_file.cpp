/*
 * Reads, writes and seeds a JSON table of remarks that holds for more than one workspace. Reading
 * and writing pass the entries through the same filter, so neither side lets a workspace key or a
 * blank value through. Both the writer and the seeder read the file first: the writer to move an
 * unreadable one aside, the seeder to merge into what is there, and a read error stops the seeder
 * before it writes.
 */
#include "damage/files/remarks_file.h"

#include <cstdint>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "damage/roster/id_kinds.h"
#include "platform/atomic_file.h"
#include "platform/files.h"

namespace vt::damage {
namespace {

RemarksTable sharedOnly(const RemarksTable& in) {
  RemarksTable out;
  for (const auto& [key, value] : in) {
    std::string v = text::trim(value);
    if (v.empty() || !IsSharedAliasKey(key)) continue;
    out.emplace(key, std::move(v));
  }
  return out;
}

// The file's root is {"version": int, "aliases": {text: text}}; other keys
// are ignored, null counts as absent.
Result<RemarksTable> parseSharedRemarks(std::string_view bytes) {
  auto root = parseJson(bytes);
  if (!root) return std::unexpected(root.error());
  RemarksTable aliases;
  try {
    if (!root->is_null()) {
      std::int64_t version = 0;
      // The number itself is not used. Reading it makes a version of the wrong type, such as "1"
      // or 1.5, fail the whole file.
      getOpt(*root, "version", version);
      getOpt(*root, "aliases", aliases);
    }
  } catch (const JsonTypeError& e) {
    return fail(e.what());
  }
  return aliases;
}

}  // namespace

bool IsSharedAliasKey(std::string_view key) {
  if (key.starts_with("puuid:") || key.starts_with("sid:") || key.starts_with("gtag:")) return true;
  if (!key.starts_with("id:")) return false;
  std::string_view rest = key.substr(3);
  if (rest.empty()) return false;
  const PlayerIDKind* kind = playerIDKind(rest);
  // An id of no listed kind counts as shared. The key id:slot_1 does not, because its kind is
  // found and has sharedRemark false.
  return kind == nullptr || kind->sharedRemark;
}

SharedRemarksRead ReadSharedRemarksFile(const std::string& path) {
  SharedRemarksRead out;
  if (text::isBlank(path)) return out;

  auto bytes = platform::readFile(path);
  if (!bytes) {
    if (platform::isNotFound(bytes.error())) return out;
    // Something is in the way of reading; unless a folder on the path is a
    // file, a file may well be there, so it must not look missing.
    out.existed = !bytes.error().is(std::errc::not_a_directory);
    out.error = bytes.error();
    return out;
  }
  out.existed = true;
  auto parsed = parseSharedRemarks(*bytes);
  if (!parsed) {
    out.error = parsed.error();
    return out;
  }
  out.remarks = sharedOnly(*parsed);
  return out;
}

Status WriteSharedRemarksFile(const std::string& path, const RemarksTable& remarks,
                              const NowFn& now) {
  return WriteSharedRemarksFile(path, remarks, now, &platform::atomicWriteFile);
}

Status WriteSharedRemarksFile(const std::string& path, const RemarksTable& remarks,
                              const NowFn& now, const platform::FileWriter& write) {
  if (text::isBlank(path)) return {};

  Json root = Json::object();
  root["version"] = 1;
  root["aliases"] = sortedObject(sharedOnly(remarks));
  const std::string bytes = dumpIndented(root);

  // A path whose parent is a file gives an error without existed, so nothing is moved and the
  // write below reports the failure.
  if (SharedRemarksRead current = ReadSharedRemarksFile(path); current.existed && current.error) {
    if (auto moved = platform::moveAsideBroken(path, nowFrom(now)); !moved) {
      return std::unexpected(moved.error());
    }
  }
  return write(path, bytes, 0600);
}

Status SeedSharedRemarksFile(const std::string& path, const RemarksTable& remarks,
                             const NowFn& now) {
  if (text::isBlank(path)) return {};

  SharedRemarksRead current = ReadSharedRemarksFile(path);
  if (current.error) return std::unexpected(*current.error);

  bool added = false;
  for (const auto& [key, value] : sharedOnly(remarks)) {
    // For a key the file already holds, emplace changes nothing and returns false in second, so
    // added stays as it was.
    added |= current.remarks.emplace(key, value).second;
  }
  if (!added) return {};
  return WriteSharedRemarksFile(path, current.remarks, now);
}

}  // namespace vt::damage
