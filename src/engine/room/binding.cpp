/*
 * Derives the file paths of a workspace under the data folder and loads and stores the room bound
 * to it. Paths build on each other: dataPath joins, accountDirPath picks the workspace folder, and
 * the per-file helpers append a name. A read clears leftover temporary files, parses, decodes and
 * normalises, and saves the file again if its PIN was still plain. A file that exists but cannot
 * be used goes through setAsideUnreadable, whose result bindingSetAsideLine turns into a log line.
 */
#include "engine/room/binding.h"

#include <chrono>

#include <fmt/format.h>

#include "common/identity.h"
#include "common/json.h"
#include "common/rfc3339.h"
#include "common/text.h"
#include "engine/room/room_pin.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "protocol/room.h"

namespace vt::engine {

using protocol::NormalizeRoomCode;
using protocol::NormalizeServerURL;


// An empty folder yields the bare name, a relative path; "d" and "d/" both give "d/x" for "x".
std::string dataPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string accountDirPath(const std::string& dataDir, const std::string& id) {
  std::string clean = text::trim(id);
  // sanitizeAccountID strips leading underscores, so its ids cannot collide with this folder.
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

// Replacement runs before stripping, so edge bytes that became "_" go too: " .a b/c_ " is trimmed,
// becomes "_a_b_c_", then "a_b_c".
std::string sanitizeAccountID(std::string_view puuid) {
  std::string id = text::trim(puuid);
  if (id.empty() || id == kZeroPUUID) return "";
  for (char& c : id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!keep) c = '_';
  }
  const auto first = id.find_first_not_of("._");
  // Nothing but separators or replaced bytes was left, so there is no usable id.
  if (first == std::string::npos) return "";
  id = id.substr(first, id.find_last_not_of("._") - first + 1);
  // Every byte is ASCII by now, so the cut cannot split a multi-byte character.
  if (id.size() > 96) id.resize(96);
  return id;
}

std::string accountCloudBindingPath(const std::string& dataDir, const std::string& id) {
  return dataPath(accountDirPath(dataDir, id), "cloud_binding.json");
}

namespace {

// The room it named is lost with it; the file is kept for the user rather
// than written over by the next bind.
std::nullopt_t setAsideUnreadable(const std::string& path, const std::string& reason, TimePoint now,
                                  std::optional<BindingSetAside>* setAside) {
  BindingSetAside aside{path, "", reason};
  if (auto moved = platform::moveAsideBroken(path, now)) {
    aside.copy = *moved;
  } else {
    // The copy stays empty here, which is how bindingSetAsideLine knows to leave out the "saved
    // as" part; the reason then carries both errors.
    aside.reason += "；也无法另存：" + moved.error().message;
  }
  if (setAside) *setAside = std::move(aside);
  return std::nullopt;
}

}  // namespace

std::pair<std::string, std::string> bindingSetAsideLine(const BindingSetAside& a) {
  const std::string kept = a.copy.empty() ? "" : "，已另存为 " + a.copy;
  return {"warn", fmt::format("房间绑定文件 {} 无法读取（{}）{}；此工作区的房间绑定已丢失，请重新绑定房间。"
                              "待推送的战绩仍按原房间保留，重新绑定该房间后会补推",
                              a.path, a.reason, kept)};
}

std::optional<AccountCloudBinding> readAccountCloudBinding(const std::string& dataDir, const std::string& id,
                                                           TimePoint now, Status* resaved,
                                                           std::optional<BindingSetAside>* setAside) {
  if (dataDir.empty()) return std::nullopt;
  const std::string path = accountCloudBindingPath(dataDir, id);
  (void)platform::removeLeftoverTempFiles(path);  // of a write killed before its rename
  auto bytes = platform::readFile(path);
  if (!bytes) {
    // Nothing there: no file, or a path through a file.
    if (platform::isNotFound(bytes.error()) || bytes.error().is(std::errc::not_a_directory)) return std::nullopt;
    // Any other read error, not just bad content, counts as unreadable and takes the file out of
    // the way.
    return setAsideUnreadable(path, bytes.error().message, now, setAside);
  }
  auto parsed = parseJson(*bytes);
  if (!parsed) return setAsideUnreadable(path, parsed.error().message, now, setAside);
  if (!parsed->is_object()) return setAsideUnreadable(path, "不是 JSON 对象", now, setAside);
  AccountCloudBinding b;
  StoredPin pin;
  // One field of the wrong type rejects the whole file, so a half-filled binding is not returned.
  try {
    getOpt(*parsed, "serverUrl", b.ServerURL);
    getOpt(*parsed, "roomCode", b.RoomCode);
    pin = readStoredPin(*parsed, "pinProtected", "pin");
    getOpt(*parsed, "updatedAt", b.UpdatedAt);
  } catch (const JsonTypeError& e) {
    return setAsideUnreadable(path, e.what(), now, setAside);
  }
  b.RoomCode = NormalizeRoomCode(b.RoomCode);
  if (!text::isBlank(b.ServerURL)) b.ServerURL = NormalizeServerURL(b.ServerURL);
  b.Pin = std::move(pin.pin);
  if (pin.plain) {
    // The save works on a copy and stamps the file with `now`, while the caller still gets the old
    // UpdatedAt. A failed save is reported only through `resaved`; the binding is returned either
    // way.
    Status st = saveAccountCloudBinding(dataDir, id, b, now);
    if (resaved) *resaved = std::move(st);
  }
  return b;
}

Status saveAccountCloudBinding(const std::string& dataDir, const std::string& id, AccountCloudBinding b,
                               TimePoint now) {
  // Without a data folder nothing is stored and that counts as success, matching the read, which
  // then finds no binding.
  if (dataDir.empty()) return {};
  b.RoomCode = NormalizeRoomCode(b.RoomCode);
  b.Pin = text::trim(b.Pin);
  if (!text::isBlank(b.ServerURL)) b.ServerURL = NormalizeServerURL(b.ServerURL);
  Json j = Json::object();
  if (!b.ServerURL.empty()) j["serverUrl"] = b.ServerURL;
  if (!b.RoomCode.empty()) j["roomCode"] = b.RoomCode;
  // Sealing comes before the write, so when it fails the file on disk is left as it was.
  if (Status sealed = writeStoredPin(j, "pinProtected", b.Pin); !sealed) return sealed;
  j["updatedAt"] = formatRFC3339UTC(now);
  return platform::atomicWriteFile(accountCloudBindingPath(dataDir, id), dumpIndented(j), 0600);
}

}  // namespace vt::engine
