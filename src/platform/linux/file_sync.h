// The flush of an open file that the writers of this folder share, so that a
// test can see each call (platform/files.h, setFileSyncCall).
#pragma once

namespace vt::platform::detail {

// fsync, or the call a test put in; retried on EINTR by the callers.
int syncFile(int fd);

}  // namespace vt::platform::detail
