// The forwarding bridge's bookkeeping: which channels it takes and what it
// counts. The bytes themselves are relayed by the connection's owner thread.
#include <algorithm>

#include "agent_protocol.hpp"
#include "orv_ssh/agent.hpp"

namespace orv_ssh::agent {

// Header and body progress live in members, so a frame may be split anywhere between calls. A
// header 0, 0, 1, 4 announces 260 bytes; if 100 follow in this call, remaining_ stays at 160 for
// the next.
std::uint64_t FrameCounter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (remaining_ > 0) {
      // Only the first byte of a body is its type; the same value further in is payload.
      if (at_type_) {
        if (static_cast<std::uint8_t>(bytes.front()) == protocol::kSignRequest) ++count_;
        at_type_ = false;
      }
      const std::size_t pass = std::min<std::size_t>(remaining_, bytes.size());
      bytes.remove_prefix(pass);
      remaining_ -= static_cast<std::uint32_t>(pass);
      continue;
    }
    const std::size_t take = std::min<std::size_t>(4 - header_fill_, bytes.size());
    for (std::size_t i = 0; i < take; ++i) header_[header_fill_ + i] = static_cast<std::uint8_t>(bytes[i]);
    header_fill_ += static_cast<unsigned>(take);
    bytes.remove_prefix(take);
    if (header_fill_ == 4) {
      remaining_ = (std::uint32_t(header_[0]) << 24) | (std::uint32_t(header_[1]) << 16) |
                   (std::uint32_t(header_[2]) << 8) | std::uint32_t(header_[3]);
      // An empty frame has no type byte, so the next byte starts a new header.
      at_type_ = remaining_ != 0;
      header_fill_ = 0;
    }
  }
  return count_;
}

std::optional<AgentBridge::Report> AgentBridge::take_report() {
  // The armed test comes first, so a call on an unarmed bridge does not use up the one report.
  if (!armed_.load() || reported_.exchange(true)) return std::nullopt;
  return Report{channels_.load(), sign_requests_.load()};
}

std::optional<AgentStream> AgentBridge::accept_channel() {
  if (!armed_.load()) return std::nullopt;
  // The value before this increase decides, so concurrent opens can never
  // make more than kMaxLive.
  if (live_.fetch_add(1) >= kMaxLive) {
    live_.fetch_sub(1);
    return std::nullopt;
  }
  // The live slot is already held while connecting and is returned on failure; channels_ counts
  // only successful connections.
  auto stream = connect_stream(source_, targets_);
  if (!stream) {
    live_.fetch_sub(1);
    return std::nullopt;
  }
  channels_.fetch_add(1);
  return *std::move(stream);
}

void AgentBridge::server_bytes(FrameCounter& counter, std::string_view bytes) {
  const std::uint64_t before = counter.count();
  const std::uint64_t after = counter.feed(bytes);
  // Adds just the growth: a counter going from 3 to 5 adds 2 to the total shared by the bridge's
  // channels.
  if (after > before) sign_requests_.fetch_add(after - before);
}

}  // namespace orv_ssh::agent
