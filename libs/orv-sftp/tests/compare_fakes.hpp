// A scripted compare side for walk, verification and service tests: listings
// and digests from tables, optional delays, a gate that holds reads, and a
// record of what was read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orv_sftp/compare/fs.hpp"

namespace orv_sftp::compare::testing {

// Closed until open(); waiting readers are let through at once after.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Blocks until `n` callers are held (or have been).
  void await_waiting(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }
  // As await_waiting, giving up after `limit`: false when fewer came.
  bool await_waiting_for(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

inline RawEntry file(std::string name, std::uint64_t size = 1, double mtime = 0) {
  return RawEntry{std::move(name), size, mtime, FileKind::File};
}
inline RawEntry dir(std::string name) { return RawEntry{std::move(name), 0, 0, FileKind::Dir}; }

class FakeFs final : public CompareFs {
 public:
  explicit FakeFs(unsigned concurrency = kSftpConcurrency) : concurrency_(concurrency) {}

  // Set up before use.
  std::map<std::string, std::vector<RawEntry>> dirs;     // folder path -> listing
  std::map<std::string, std::string> digests;            // file path -> digest
  std::chrono::milliseconds delay{0};                    // before every answer
  std::shared_ptr<Gate> gate;                            // holds every readdir when set
  std::function<void(std::string_view path)> on_sha256;  // called before a digest answers
  unsigned per_call = 1;                                 // files one digest call may be handed

  ReadResult<std::vector<RawEntry>> readdir(std::string_view path) override {
    {
      std::lock_guard lock(mu_);
      reads_.emplace_back(path);
    }
    if (gate) gate->wait();
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    auto it = dirs.find(std::string(path));
    if (it == dirs.end()) return std::unexpected(ReadError{"", ReadError::Kind::NotFound});
    return it->second;
  }
  std::string join(std::string_view base, std::string_view name) const override {
    std::string out(base);
    if (out.empty() || out.back() != '/') out += '/';
    return out += name;
  }
  unsigned concurrency() const override { return concurrency_; }
  ReadResult<std::string> sha256(std::string_view path, std::stop_token cancel) override {
    hashed_.fetch_add(1);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (on_sha256) on_sha256(path);
    if (cancel.stop_requested()) return std::unexpected(ReadError{"cancelled", ReadError::Kind::Other});
    auto it = digests.find(std::string(path));
    if (it == digests.end()) return std::unexpected(ReadError{"gone", ReadError::Kind::NotFound});
    return it->second;
  }
  unsigned files_per_digest() const override { return per_call; }
  std::vector<ReadResult<std::string>> sha256_each(std::span<const std::string> paths,
                                                   std::stop_token cancel) override {
    {
      std::lock_guard lock(mu_);
      digest_calls_.push_back(paths.size());
    }
    return CompareFs::sha256_each(paths, cancel);
  }

  std::vector<std::string> reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }
  int hashed() const { return hashed_.load(); }
  // How many files each sha256_each call was handed, in the order of the calls.
  std::vector<std::size_t> digest_calls() const {
    std::lock_guard lock(mu_);
    return digest_calls_;
  }

 private:
  unsigned concurrency_;
  mutable std::mutex mu_;
  std::vector<std::string> reads_;
  std::vector<std::size_t> digest_calls_;
  std::atomic<int> hashed_{0};
};

}  // namespace orv_sftp::compare::testing
