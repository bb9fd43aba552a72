// For tests: the release sources of a fake release server, every mirror
// off, its loopback host trusted for downloads.
#pragma once

#include "fake_release/release_server.h"
#include "updater/release.h"

namespace vt::updater::testing {

inline ReleaseSources fakeReleaseSources(const fake::FakeReleaseServer& server) {
  ReleaseSources s;
  s.officialBaseURL = server.customOrigin();
  s.githubAPIBase = server.githubAPIBase();
  s.githubRepo = "o/r";
  s.githubMirrorPrefixes = {""};
  s.trustedHosts = {"127.0.0.1"};
  return s;
}

}  // namespace vt::updater::testing
