// What a Port shares with its session and writer threads.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "orv_serial/session.hpp"

namespace orv_serial::session {

struct Shared {
  EngineOptions options;
  PortLister lister;
  std::shared_ptr<Sink> sink;
  link::Opener opener;

  // Lock order: config before link; writer is never held with another.
  mutable std::mutex config_mu;
  config::SessionConfig config;
  std::mutex link_mu;
  link::LinkPtr link;  // control handle while open
  std::mutex writer_mu;
  std::shared_ptr<link::SerialLink> writer;

  std::atomic<std::uint64_t> rx_bytes{0};
  std::atomic<std::uint64_t> tx_bytes{0};
  std::atomic<std::uint32_t> char_delay_ms{0};
  std::atomic<std::uint32_t> line_delay_ms{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> dtr{false};
  std::atomic<bool> rts{false};
  std::atomic<bool> open{false};
};

// Sleeps `length` in slices of at most 20 ms; false when closed was set.
bool pause(const Shared& shared, std::chrono::milliseconds length);

struct OpenedLinks {
  link::LinkPtr control;
  link::LinkPtr reader;
  std::shared_ptr<link::SerialLink> writer;
};

std::expected<OpenedLinks, SerialError> open_at(Shared& shared, const std::string& path,
                                                const config::SessionConfig& config);

// The last Waiting sent: its unplugged flag and its error's JSON text.
using LastWaiting = std::optional<std::pair<bool, std::string>>;
void emit_waiting(Shared& shared, LastWaiting& last, bool unplugged,
                  const std::optional<orv_core::Json>& error);

void supervise(Shared& shared);

}  // namespace orv_serial::session
