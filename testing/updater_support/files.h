// Scaffolding for this folder's tests: temporary folders, file bytes, and
// file operations that fail on cue and wait without sleeping.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "updater/swap.h"

namespace vt::updater::testing {

inline std::string readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<absent>";
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class TempDir {
 public:
  TempDir() {
    auto made = platform::makeTempDir("vt_updater_");
    if (!made) throw std::runtime_error(made.error().message);
    path_ = *made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

// The system's file operations, except that a rename or removal can be made
// to fail a number of times per target, and waits are only recorded.
class ScriptedOps {
 public:
  // The next `times` renames onto `to` (or removals of it) fail.
  void failRenameTo(const std::string& to, int times) { renameFailures_[to] = times; }
  void failRemoveOf(const std::string& path, int times) { removeFailures_[path] = times; }

  FileOps ops() {
    FileOps o = FileOps::system();
    o.rename = [this](const std::string& from, const std::string& to) -> Status {
      std::lock_guard lock(mu_);
      renames.push_back(from + " -> " + to);
      if (auto it = renameFailures_.find(to); it != renameFailures_.end() && it->second > 0) {
        --it->second;
        return fail(Error("injected rename failure", std::make_error_code(std::errc::device_or_resource_busy)));
      }
      return platform::renameFile(from, to);
    };
    o.remove = [this](const std::string& path) -> Status {
      std::lock_guard lock(mu_);
      if (auto it = removeFailures_.find(path); it != removeFailures_.end() && it->second > 0) {
        --it->second;
        return fail(Error("injected remove failure", std::make_error_code(std::errc::permission_denied)));
      }
      return platform::removeFile(path);
    };
    o.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu_);
      slept += d;
    };
    o.now = [] { return fromUnixNanos(1734567890123456789); };
    return o;
  }

  std::vector<std::string> renames;
  std::chrono::milliseconds slept{0};

 private:
  std::mutex mu_;
  std::map<std::string, int> renameFailures_;
  std::map<std::string, int> removeFailures_;
};

}  // namespace vt::updater::testing

#include "updater/http.h"

namespace vt::updater::testing {

// One scripted answer of the in-memory transport.
struct FakeAnswer {
  int status = 200;
  std::string body;
  int64_t declaredLength = -2;  // -2: the body's length; -1: none declared
  std::string location;
  std::string failBeforeHead;  // a transport failure with this text
  std::string failMidBody;  // delivered half the body, then this failure
};

// Answers requests from a table of routes; records every request.
class FakeTransport : public HttpTransport {
 public:
  using Route = std::function<FakeAnswer(const HopRequest&)>;

  void route(const std::string& url, FakeAnswer answer) {
    std::lock_guard lock(mu_);
    routes_[url] = [answer](const HopRequest&) { return answer; };
  }
  void route(const std::string& url, Route r) {
    std::lock_guard lock(mu_);
    routes_[url] = std::move(r);
  }
  std::vector<HopRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> urls() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.url + (r.proxy.empty() ? "" : " via " + r.proxy));
    return out;
  }
  // Runs between the body's pieces (after each piece), without locks.
  std::function<void()> betweenPieces;
  std::size_t pieceSize = 65536;

  Status perform(const HopRequest& req, const HeadSink& onHead, const BodySink& onBody) override {
    Route r;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      if (auto it = routes_.find(req.url); it != routes_.end()) r = it->second;
    }
    FakeAnswer a = r ? r(req) : FakeAnswer{404, "not found"};
    if (!a.failBeforeHead.empty()) return fail(a.failBeforeHead);
    HopHead head{a.status, a.declaredLength == -2 ? static_cast<int64_t>(a.body.size()) : a.declaredLength,
                 a.location};
    auto go = onHead(head);
    if (!go) return std::unexpected(go.error());
    if (!*go) return {};
    std::string_view body = a.body;
    if (!a.failMidBody.empty()) body = body.substr(0, body.size() / 2);
    while (!body.empty()) {
      auto more = onBody(body.substr(0, pieceSize));
      if (!more) return std::unexpected(more.error());
      body.remove_prefix(std::min(pieceSize, body.size()));
      if (betweenPieces) betweenPieces();
      if (!*more) return {};
    }
    if (!a.failMidBody.empty()) return fail(a.failMidBody);
    return {};
  }

 private:
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<HopRequest> requests_;
};

// Bytes that pass for an executable of this platform.
inline std::string fakeExecutable(std::size_t size, char fill = 'x') {
  std::string magic = "\x7f" "ELF";
#ifdef _WIN32
  magic = "MZ";
#endif
  std::string out = magic + std::string(size > magic.size() ? size - magic.size() : 0, fill);
  out.resize(size);
  return out;
}

}  // namespace vt::updater::testing
