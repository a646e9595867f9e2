#include "orv_api/ssh/jump_pool.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace orv_api::jump {

namespace {

// One opener of a key at a time.
struct Permit {
  std::mutex mu;
  std::condition_variable_any cv;
  bool held = false;
};

class PermitHold {
 public:
  explicit PermitHold(std::shared_ptr<Permit> permit) : permit_(std::move(permit)) {}
  PermitHold(const PermitHold&) = delete;
  PermitHold& operator=(const PermitHold&) = delete;
  ~PermitHold() {
    {
      std::lock_guard lock(permit_->mu);
      permit_->held = false;
    }
    permit_->cv.notify_one();
  }

 private:
  std::shared_ptr<Permit> permit_;
};

struct Entry {
  std::shared_ptr<Connection> conn;
  std::string identity;
  std::size_t leases = 0;
  std::optional<std::uint64_t> expiry;  // the armed linger task's token
};

// The disconnect waits up to 2 seconds: never on the caller's or a worker's
// thread.
void close_later(std::shared_ptr<Connection> conn) {
  std::thread([conn = std::move(conn)] { conn->close(); }).detach();
}

}  // namespace

struct Shared {
  // Weak: a linger task waiting in the runtime holds the pool, so a strong
  // reference back would keep both alive once the runtime has stopped.
  std::weak_ptr<Runtime> runtime;
  std::chrono::nanoseconds linger;
  std::mutex entries_mu;
  std::map<std::string, Entry, std::less<>> entries;
  std::uint64_t next_token = 0;
  std::mutex dialing_mu;
  std::map<std::string, std::shared_ptr<Permit>, std::less<>> dialing;
};

JumpLease::~JumpLease() {
  if (!pool_) return;
  auto pool = std::move(pool_);
  std::lock_guard lock(pool->entries_mu);
  auto it = pool->entries.find(key_);
  if (it == pool->entries.end() || it->second.conn != conn_) return;
  Entry& entry = it->second;
  if (entry.leases > 0) --entry.leases;
  if (entry.leases > 0) return;
  auto runtime = pool->runtime.lock();
  if (!runtime) {
    // Nothing left to linger on: the connection goes now.
    auto conn = std::move(entry.conn);
    pool->entries.erase(it);
    close_later(std::move(conn));
    return;
  }
  const std::uint64_t token = ++pool->next_token;
  entry.expiry = token;
  runtime->after(pool->linger, [pool, key = key_, conn = conn_, token] {
    bool removed = false;
    {
      std::lock_guard held(pool->entries_mu);
      auto found = pool->entries.find(key);
      if (found != pool->entries.end() && found->second.conn == conn && found->second.leases == 0 &&
          found->second.expiry == token) {
        pool->entries.erase(found);
        removed = true;
      }
    }
    if (removed) close_later(conn);
  });
}

JumpPool::JumpPool(std::shared_ptr<Runtime> runtime, std::chrono::nanoseconds linger)
    : shared_(std::make_shared<Shared>()) {
  shared_->runtime = std::move(runtime);
  shared_->linger = linger;
}

JumpLease JumpPool::borrow(std::string key, std::shared_ptr<Connection> conn) {
  return JumpLease(std::move(key), std::move(conn), nullptr);
}

std::optional<JumpLease> JumpPool::take_live(std::string_view key, std::string_view identity) {
  // Released after the lock: a connection's last reference may end its
  // parent link, whose lease drop takes this lock again.
  std::shared_ptr<Connection> dropped;
  bool close = false;
  {
    std::lock_guard lock(shared_->entries_mu);
    auto it = shared_->entries.find(key);
    if (it == shared_->entries.end()) return std::nullopt;
    Entry& entry = it->second;
    if (!entry.conn->is_closed() && entry.identity == identity) {
      ++entry.leases;
      entry.expiry.reset();
      return JumpLease(std::string(key), entry.conn, shared_);
    }
    // An idle connection to what the hop used to be has no user left.
    close = !entry.conn->is_closed() && entry.leases == 0;
    dropped = std::move(entry.conn);
    shared_->entries.erase(it);
  }
  if (close) close_later(std::move(dropped));
  return std::nullopt;
}

std::expected<JumpLease, orv_ssh::failure::OpenError> JumpPool::acquire(std::string_view key,
                                                                        std::string_view identity,
                                                                        const Dial& dial, std::stop_token stop) {
  if (auto lease = take_live(key, identity)) return std::move(*lease);
  std::shared_ptr<Permit> permit;
  {
    std::lock_guard lock(shared_->dialing_mu);
    auto& slot = shared_->dialing[std::string(key)];
    if (!slot) slot = std::make_shared<Permit>();
    permit = slot;
  }
  {
    std::unique_lock lock(permit->mu);
    if (!permit->cv.wait(lock, stop, [&] { return !permit->held; })) {
      return std::unexpected(orv_ssh::failure::OpenError::cancelled());
    }
    permit->held = true;
  }
  PermitHold hold(permit);
  if (auto lease = take_live(key, identity)) return std::move(*lease);
  auto conn = dial();
  if (!conn) return std::unexpected(std::move(conn.error()));
  Entry replaced;  // released after the lock, as in take_live
  {
    std::lock_guard lock(shared_->entries_mu);
    auto& slot = shared_->entries[std::string(key)];
    replaced = std::exchange(slot, Entry{*conn, std::string(identity), 1, std::nullopt});
  }
  return JumpLease(std::string(key), std::move(*conn), shared_);
}

void JumpPool::clear() {
  std::map<std::string, Entry, std::less<>> entries;
  {
    std::lock_guard lock(shared_->entries_mu);
    entries.swap(shared_->entries);
  }
  for (auto& [key, entry] : entries) close_later(std::move(entry.conn));
}

std::optional<std::size_t> JumpPool::lease_count(std::string_view key) const {
  std::lock_guard lock(shared_->entries_mu);
  auto it = shared_->entries.find(key);
  if (it == shared_->entries.end()) return std::nullopt;
  return it->second.leases;
}

}  // namespace orv_api::jump
