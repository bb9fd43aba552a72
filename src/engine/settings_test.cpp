#include "engine/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "engine/status.h"
#include "engine_support/fake_services.h"
#include "engine_support/gated_disk.h"

namespace vt::engine {
namespace {

using namespace std::chrono_literals;
using testing::FakeServices;
using testing::GatedDisk;

struct FixedServer final : Settings::BoundServer {
  [[nodiscard]] std::string boundServer() const override { return "https://room.example"; }
};

// While a write waits on the disk, the settings are read at once and show
// the change; a change made meanwhile lands after the older write, never
// before it.
TEST(SettingsTest, ASlowWriteBlocksNoReaderAndTheNewestChangeLandsLast) {
  GatedDisk disk;
  FakeServices services;
  const FixedServer server;
  Settings settings("config.json", services, server, disk.writer());
  auto first = std::async(std::launch::async, [&] { return settings.setAutoRecordSolo(true); });
  disk.waitForWrites(1);

  auto read = std::async(std::launch::async, [&] {
    Snapshot s;
    settings.fillStatus(s);
    return s.AutoRecordSolo && settings.autoRecordSolo();
  });
  ASSERT_EQ(read.wait_for(2s), std::future_status::ready) << "a reader waited for the disk";
  EXPECT_TRUE(read.get());

  auto second = std::async(std::launch::async, [&] { return settings.acceptDisclaimer("v9"); });
  std::this_thread::sleep_for(50ms);  // long enough for a write that does not wait its turn
  disk.openGate();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());

  SavedConfig want;
  want.ServerURL = "https://room.example";
  want.AutoRecordSolo = true;
  want.AcceptedDisclaimerVersion = "v9";
  EXPECT_EQ(disk.file("config.json"), dumpIndented(configFileJson(want)));
}

}  // namespace
}  // namespace vt::engine
