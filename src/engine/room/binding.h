#pragma once

// The room bound to one workspace: accounts/<id>/cloud_binding.json. The
// PIN is stored only sealed for this user (pinProtected); a plain "pin" of
// an older file is read once and the file saved again without it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "common/error.h"

namespace vt::engine {

struct AccountCloudBinding {
  std::string ServerURL;
  std::string RoomCode;
  std::string Pin;
  std::string UpdatedAt;
  bool Force = false;  // memory only: wins over the account's stored binding
};

// `name` inside the data folder (or the folder itself joined, for a subpath).
[[nodiscard]] std::string dataPath(const std::string& dataDir, const std::string& name);
[[nodiscard]] std::string accountDirPath(const std::string& dataDir, const std::string& id);
[[nodiscard]] std::string accountSessionPath(const std::string& dataDir, const std::string& id);
[[nodiscard]] std::string accountArchivePath(const std::string& dataDir, const std::string& id);
[[nodiscard]] std::string accountCloudBindingPath(const std::string& dataDir, const std::string& id);
[[nodiscard]] std::string remarksFilePath(const std::string& dataDir);

// The folder-safe workspace id of a PUUID: trimmed, every byte other than
// an ASCII letter, digit, "-" or "_" made "_", leading and trailing "." and
// "_" removed, cut to 96 bytes. Empty for a blank or all-zero PUUID, so an
// account id never begins with "_" and never names the manual workspace.
[[nodiscard]] std::string sanitizeAccountID(std::string_view puuid);

// A binding file that is there but could not be read: moved aside to
// `copy` (empty when even that failed), so that the next bind does not
// write over it.
struct BindingSetAside {
  std::string path;
  std::string copy;
  std::string reason;
};
// The log line (level, text) telling the user the room binding is lost.
[[nodiscard]] std::pair<std::string, std::string> bindingSetAsideLine(const BindingSetAside& aside);

// None when the file is missing, unreadable or does not decode; a file that
// is there but unreadable is moved aside, and `setAside` (when given)
// receives what happened to it. A sealed PIN that does not open for this
// user reads as no PIN. A file of an older release with a plain PIN is
// saved again sealed; `resaved` (when given) receives the outcome of that
// save.
[[nodiscard]] std::optional<AccountCloudBinding> readAccountCloudBinding(
    const std::string& dataDir, const std::string& id, TimePoint now, Status* resaved = nullptr,
    std::optional<BindingSetAside>* setAside = nullptr);
[[nodiscard]] Status saveAccountCloudBinding(const std::string& dataDir, const std::string& id,
                                             AccountCloudBinding binding, TimePoint now);

}  // namespace vt::engine
