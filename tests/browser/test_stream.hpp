// A byte stream that only the harness offers, and only when started with
// --test-streams: the browser tests of the page's stream reader ask for it.
//   "harness_stream" {"bytes": n, "seed": s}   answers a stream of n
//       pseudo-random bytes from s, written in pieces of varied sizes; when
//       it ends, one report line {"op": "testStream", "written", "checksum",
//       "result": "done" or "refused"} (the FNV-1a checksum of what was
//       written, as 8 hex digits).
//   "harness_stream_state" {}   {"written", "writing", "result"} of the
//       latest stream, "writing" while a write is under way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"
#include "orv_core/pool.hpp"

namespace harness {

// FNV-1a over 32 bits, continued from `hash`.
std::uint32_t fnv1a(std::string_view bytes, std::uint32_t hash = 0x811c9dc5u);

class TestStreams {
 public:
  using Report = std::function<void(std::string line)>;

  TestStreams(orv_core::BlockingPool& pool, Report report) : pool_(pool), report_(std::move(report)) {}

  // Answers its two commands; false for any other, which it leaves alone.
  bool handle(std::string_view command, std::string_view json_body, const std::shared_ptr<varnhelm::Responder>& responder);

 private:
  struct State {
    std::uint64_t written = 0;
    bool writing = false;
    std::optional<std::string> result;
  };

  void run(std::uint64_t number, std::uint64_t bytes, std::uint32_t seed, std::shared_ptr<varnhelm::Responder> responder);
  // Changes the state while `number` is the latest stream.
  void update(std::uint64_t number, const std::function<void(State&)>& change);

  orv_core::BlockingPool& pool_;
  Report report_;
  std::mutex mu_;
  State state_;
  std::uint64_t latest_ = 0;
};

}  // namespace harness
