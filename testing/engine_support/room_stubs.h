// The bound room for a part built alone in a test that reads only its code
// (the HUD shows it): nothing is queued or pushed.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "engine/seams.h"

namespace vt::engine::testing {

class RoomCodeOnly final : public RoomSink {
 public:
  explicit RoomCodeOnly(std::string room) : room_(std::move(room)) {}
  RoomTarget target() const override { return RoomTarget{"https://room.example", room_, ""}; }
  Status queue(const std::string&, const RoomTarget&, const MatchIngestPayload&) override { return {}; }
  Status queuePending(const std::string&, const RoomTarget&, const MatchIngestPayload&, Json) override { return {}; }
  Status remove(const std::string&, const std::string&) override { return {}; }
  Outcome push(const std::string&, const RoomTarget&, const OutboxEntry&,
               const std::function<std::string(const std::string&)>&, std::string*) override {
    return Outcome::kBusy;
  }
  void failed() override {}
  void letGo(const std::string&) override {}
  Result<IngestResponse> pushOnce(const RoomTarget&, const MatchIngestPayload&) override { return fail("not here"); }

 private:
  std::string room_;
};

}  // namespace vt::engine::testing
