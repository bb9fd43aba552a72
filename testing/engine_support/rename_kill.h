// The engine tests' disk that takes no more renames after the k-th: the
// atomic writer's renames are the moments its files appear, so the folder
// is left exactly as a kill right after that write leaves it. The test
// binary's own rename() (rename_kill_test.cpp) counts and refuses them.
#pragma once

namespace vt::engine::testing {

// Renames still allowed from now on; below zero: every rename passes.
void allowRenames(int n);
// Renames that went through since the last reset.
int renamesSeen();
void resetRenamesSeen();

}  // namespace vt::engine::testing
