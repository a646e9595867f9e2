// The one way a running request talks to the window that sent it: every
// event in the same envelope, numbered without gaps, with answer chunks of
// one kind merged and sent at most every 50 ms, and every other event sent
// only after the chunks before it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_api {
class EventSink;
}

namespace orv_api::ai::run {

class Emitter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFlushAfter{50};

  Emitter(std::shared_ptr<EventSink> sink, std::string window, std::string request_id, std::string conversation_id);

  void push(bool thinking, std::string_view text);
  // Sends the waiting chunks once they have waited 50 ms.
  void flush_due();
  // Sends the waiting chunks, then the event.
  void event(std::string_view kind, const orv_core::Json& fields);

 private:
  struct Chunk {
    bool thinking;
    std::string text;
  };
  void flush_locked();
  void emit_locked(std::string_view kind, const orv_core::Json& fields);

  const std::shared_ptr<EventSink> sink_;
  const std::string window_;
  const std::string request_id_;
  const std::string conversation_id_;
  std::mutex mu_;
  std::vector<Chunk> pending_;
  Clock::time_point last_flush_;
  std::uint64_t seq_ = 0;
};

}  // namespace orv_api::ai::run
