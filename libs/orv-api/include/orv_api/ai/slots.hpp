// One tool execution at a time on a connection, the waiting ones in the
// order in which they asked. Shared by the agent runs and the MCP tool calls
// that run commands over a terminal's SSH connection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orv_api::ai::slots {

struct Line {
  std::optional<std::uint64_t> holder;
  std::deque<std::uint64_t> queue;
};

struct State {
  std::map<std::string, Line> lines;  // only keys in use
  std::uint64_t next_ticket = 0;
};

class ConnSlots;

// Owning one is owning the connection's slot.
class SlotGuard {
 public:
  SlotGuard(std::string key, std::shared_ptr<ConnSlots> slots, std::uint64_t ticket)
      : key_(std::move(key)), slots_(std::move(slots)), ticket_(ticket) {}
  SlotGuard(SlotGuard&& other) noexcept = default;
  SlotGuard& operator=(SlotGuard&&) = delete;
  SlotGuard(const SlotGuard&) = delete;
  ~SlotGuard();

 private:
  std::string key_;
  std::shared_ptr<ConnSlots> slots_;
  std::uint64_t ticket_;
};

class ConnSlots : public std::enable_shared_from_this<ConnSlots> {
  struct Private {};

 public:
  explicit ConnSlots(Private) {}
  static std::shared_ptr<ConnSlots> create() { return std::make_shared<ConnSlots>(Private{}); }

  // Blocks until the slot is this caller's turn, or returns nothing once
  // `stop` answers true while waiting; `stop` is asked at least every 100 ms,
  // under the table's lock, and must be quick. `waiting`, when given, is
  // called once, off the lock, when the slot is not free at once.
  std::optional<SlotGuard> acquire(const std::string& key, const std::function<bool()>& stop,
                                   const std::function<void()>& waiting = {});

  // The number of keys with a holder or a waiter.
  std::size_t lines() const;

 private:
  friend class SlotGuard;
  void release(const std::string& key, std::uint64_t ticket);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  State state_;
};

}  // namespace orv_api::ai::slots
