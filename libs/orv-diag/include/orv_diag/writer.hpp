// From finished log lines to the disk: a bounded queue drained in batches by
// one writer thread into a size-rotated file set S.log, S.1.log ... S.(K-1).log.
// Producers never wait; lines refused by a full queue are counted and reported
// in the file by a drop note.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace orv_diag::core {

class MsgQueue;

// The current file and its older siblings; owned by the writer thread. Write
// errors are never reported: the batch is lost and the file reopened later.
class RotatingFile {
 public:
  // `keep` counts S.log too and is at least 2.
  RotatingFile(std::filesystem::path dir, std::string stem, std::uint64_t max_bytes,
               std::size_t keep);
  RotatingFile(RotatingFile&& other) noexcept;
  RotatingFile& operator=(RotatingFile&&) = delete;
  ~RotatingFile();

  // Appends each line with a line feed, rotating first whenever a line would
  // take a non-empty file past max_bytes.
  void write_lines(std::span<const std::string> lines);
  // Opens S.log for appending (created if missing); size becomes its length.
  std::expected<void, std::error_code> reopen();
  // Flushes the open file to disk; errors are ignored.
  void sync();

  bool is_open() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }
  // S.log for 0, S.k.log for k.
  std::filesystem::path path_of(std::size_t k) const;

 private:
  void write_pending(std::string& pending);
  void rotate(std::string& pending);
  void close();

  int fd_ = -1;
  std::filesystem::path dir_;
  std::string stem_;
  std::uint64_t size_ = 0;
  std::uint64_t max_bytes_;
  std::size_t keep_;
};

// The producer side of the writer thread, shared by the Diag's sink and the
// callers of flush. The thread ends once every Writer is gone.
class Writer {
 public:
  static constexpr std::size_t kBatchLines = 2000;
  static constexpr std::chrono::milliseconds kIdleWake{500};
  static constexpr std::chrono::milliseconds kFlushRetry{5};

  enum class Offer { Accepted, Full, Gone };

  // Starts the thread "diag-writer" over the file; fails when no thread can be
  // started. The thread is detached.
  static std::expected<std::shared_ptr<Writer>, std::error_code> start(RotatingFile file,
                                                                      std::size_t queue_capacity);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Offers a line without waiting; a refused line is counted as dropped.
  Offer send_line(std::string line);
  // Returns once every line queued before the call is on disk, when `limit`
  // has passed, or when the thread has gone.
  void flush(std::chrono::milliseconds limit);

  // Every line ever refused by the full queue.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  explicit Writer(std::shared_ptr<MsgQueue> queue, std::shared_ptr<std::atomic<std::uint64_t>> pending);

  std::shared_ptr<MsgQueue> queue_;
  std::shared_ptr<std::atomic<std::uint64_t>> pending_dropped_;
  std::atomic<std::uint64_t> dropped_{0};
};

// "<time stamp> WARN  [diag] N lines dropped (<why>)".
std::string drop_note(std::uint64_t count, std::string_view why);

}  // namespace orv_diag::core
