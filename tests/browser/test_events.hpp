// A source of back-end events that only the harness offers, and only when
// started with --test-streams: the browser tests of the page's event stream
// ask for it.
//   "harness_events" {"count": n}   emits "harness:tick" [i] to the main
//       window for i = 0 .. n-1 from a pool thread, as a back-end service
//       would, then answers {"streamed": bool}: whether the window's events
//       were going to its event stream when the last one was emitted.
#pragma once

#include <memory>
#include <string_view>

#include "command.hpp"
#include "event_streams.hpp"
#include "orv_core/pool.hpp"

namespace harness {

class TestEvents {
 public:
  TestEvents(orv_core::BlockingPool& pool, varnhelm::EventStreams& events) : pool_(pool), events_(events) {}

  // Answers its command; false for any other, which it leaves alone.
  bool handle(std::string_view command, std::string_view json_body, const std::shared_ptr<varnhelm::Responder>& responder);

 private:
  orv_core::BlockingPool& pool_;
  varnhelm::EventStreams& events_;
};

}  // namespace harness
