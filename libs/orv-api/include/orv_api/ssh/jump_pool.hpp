// Authenticated connections to jump hosts, at most one per jump server, shared
// by leases and closed a while after the last lease ends.
//
// An entry remembers what its hop was dialled as (host, port and user of the
// hop and of every hop before it): a lease asked for with another identity,
// because the catalogue changed since, never gets the old connection; a new
// one is dialled and takes the key over.
//
// Blocking: acquire dials on the caller's thread; opening of one key is
// serialised, different keys never wait for each other. No lock is held
// across a dial or a close.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "orv_api/runtime.hpp"
#include "orv_ssh/failure.hpp"
#include "orv_ssh/session.hpp"

namespace orv_api::jump {

using Connection = orv_ssh::session::SshConnection;

inline constexpr std::chrono::seconds kLinger{30};

struct Shared;

// A lease on one hop's connection; moved, never copied. Dropping a pooled
// lease hands the connection back to the pool (the last one arms its linger);
// dropping a borrowed one releases only the reference. Safe to drop on any
// thread; the drop never waits.
class JumpLease {
 public:
  JumpLease(JumpLease&& other) noexcept = default;
  JumpLease& operator=(JumpLease&&) = delete;
  ~JumpLease();

  const std::string& key() const { return key_; }
  const std::shared_ptr<Connection>& connection() const { return conn_; }
  bool pooled() const { return pool_ != nullptr; }

 private:
  friend class JumpPool;
  JumpLease(std::string key, std::shared_ptr<Connection> conn, std::shared_ptr<Shared> pool)
      : key_(std::move(key)), conn_(std::move(conn)), pool_(std::move(pool)) {}

  std::string key_;
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<Shared> pool_;
};

// A handle; copies share one pool.
class JumpPool {
 public:
  using Dial = std::function<std::expected<std::shared_ptr<Connection>, orv_ssh::failure::OpenError>()>;

  // Linger tasks run on `runtime`.
  explicit JumpPool(std::shared_ptr<Runtime> runtime, std::chrono::nanoseconds linger = kLinger);

  // A lease on a connection the pool does not own (a terminal's).
  static JumpLease borrow(std::string key, std::shared_ptr<Connection> conn);

  // The live connection of `key` dialled as `identity`; an ended one or one
  // dialled as something else leaves the pool.
  std::optional<JumpLease> take_live(std::string_view key, std::string_view identity);

  // take_live, else one dial per key at a time: a waiter finds the dialler's
  // connection, or dials itself when that dial failed. The stop ends the wait
  // for another key's dial as cancelled; the dial's own error comes back
  // unchanged.
  std::expected<JumpLease, orv_ssh::failure::OpenError> acquire(std::string_view key,
                                                                std::string_view identity, const Dial& dial,
                                                                std::stop_token stop = {});

  // Closes and drops every pooled connection, at shutdown: a pooled hop holds
  // a lease on the hop before it, so the pool would otherwise keep itself.
  void clear();

  // The leases outstanding on the key's pooled connection; none without one.
  std::optional<std::size_t> lease_count(std::string_view key) const;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace orv_api::jump
