/*
 * Lays out the per-account files under "accounts" in the data directory and keeps each account's
 * room binding there as JSON with a protected pin. sanitizeAccountID turns a player id into a
 * directory name, which the path helpers then use as given apart from trimming. Reading normalises
 * the stored values, and a binding whose pin is still plain is written back at once through the
 * save function, so both sides must agree on the keys.
 */
#include "engine/binding.h"

#include <chrono>

#include <fmt/format.h>

#include "common/identity.h"
#include "common/json.h"
#include "common/rfc3339.h"
#include "common/text.h"
#include "engine/room_pin.h"
#include "platform/atomic_file.h"
#include "protocol/room.h"
#include "platform/files.h"

namespace vt::engine {

using protocol::NormalizeRoomCode;
using protocol::NormalizeServerURL;


std::string dataPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string accountDirPath(const std::string& dataDir, const std::string& id) {
  std::string clean = text::trim(id);
  // sanitizeAccountID strips leading underscores, so no id it returns can land in this directory
  // of the blank id.
  if (clean.empty()) clean = "_manual";
  return dataPath(dataPath(dataDir, "accounts"), clean);
}

std::string accountSessionPath(const std::string& dataDir, const std::string& id) {
  return dataPath(accountDirPath(dataDir, id), "damage_session.json");
}

std::string accountArchivePath(const std::string& dataDir, const std::string& id) {
  return dataPath(accountDirPath(dataDir, id), "damage_archive.json");
}

std::string remarksFilePath(const std::string& dataDir) { return dataPath(dataDir, "remarks.json"); }

// Makes an id fit to be a single path component. For example "../ab.c" becomes "___ab_c" in the
// loop and "ab_c" once its ends are stripped. An empty result means there is no usable account:
// the input was blank, kZeroPUUID, or left nothing but underscores.
std::string sanitizeAccountID(std::string_view puuid) {
  std::string id = text::trim(puuid);
  if (id.empty() || id == kZeroPUUID) return "";
  for (char& c : id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!keep) c = '_';
  }
  const auto first = id.find_first_not_of("._");
  if (first == std::string::npos) return "";
  id = id.substr(first, id.find_last_not_of("._") - first + 1);
  // Only ASCII is left by now, so the cut cannot split a character.
  if (id.size() > 96) id.resize(96);
  return id;
}

std::string accountCloudBindingPath(const std::string& dataDir, const std::string& id) {
  return dataPath(accountDirPath(dataDir, id), "cloud_binding.json");
}

std::optional<AccountCloudBinding> readAccountCloudBinding(const std::string& dataDir, const std::string& id,
                                                           TimePoint now, Status* resaved) {
  if (dataDir.empty()) return std::nullopt;
  const std::string path = accountCloudBindingPath(dataDir, id);
  (void)platform::removeLeftoverTempFiles(path);  // of a write killed before its rename
  auto bytes = platform::readFile(path);
  if (!bytes) return std::nullopt;
  auto parsed = parseJson(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  AccountCloudBinding b;
  StoredPin pin;
  try {
    getOpt(*parsed, "serverUrl", b.ServerURL);
    getOpt(*parsed, "roomCode", b.RoomCode);
    pin = readStoredPin(*parsed, "pinProtected", "pin");
    getOpt(*parsed, "updatedAt", b.UpdatedAt);
  } catch (const JsonTypeError&) {
    // One field of the wrong type discards the whole binding, not just that field.
    return std::nullopt;
  }
  b.RoomCode = NormalizeRoomCode(b.RoomCode);
  if (!text::isBlank(b.ServerURL)) b.ServerURL = NormalizeServerURL(b.ServerURL);
  b.Pin = std::move(pin.pin);
  // The rewrite is best effort: its failure is reported only through resaved, and the binding is
  // returned either way. When no rewrite is needed, resaved is left untouched.
  if (pin.plain) {
    Status st = saveAccountCloudBinding(dataDir, id, b, now);
    if (resaved) *resaved = std::move(st);
  }
  return b;
}

Status saveAccountCloudBinding(const std::string& dataDir, const std::string& id, AccountCloudBinding b,
                               TimePoint now) {
  // Without a data directory nothing is written, and that counts as success.
  if (dataDir.empty()) return {};
  b.RoomCode = NormalizeRoomCode(b.RoomCode);
  b.Pin = text::trim(b.Pin);
  if (!text::isBlank(b.ServerURL)) b.ServerURL = NormalizeServerURL(b.ServerURL);
  // Starting from an empty object means keys of the old file are not carried over, which is how a
  // plain "pin" disappears.
  Json j = Json::object();
  if (!b.ServerURL.empty()) j["serverUrl"] = b.ServerURL;
  if (!b.RoomCode.empty()) j["roomCode"] = b.RoomCode;
  // A failure to protect the pin returns before the write, so the existing file stays as it was.
  if (Status sealed = writeStoredPin(j, "pinProtected", b.Pin); !sealed) return sealed;
  j["updatedAt"] = formatRFC3339UTC(now);
  return platform::atomicWriteFile(accountCloudBindingPath(dataDir, id), dumpIndented(j), 0600);
}

}  // namespace vt::engine
