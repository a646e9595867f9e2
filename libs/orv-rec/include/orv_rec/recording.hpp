// One running terminal recording: tap calls become event lines in a memory
// buffer under a short lock, and the recording's own "orv-rec" thread moves
// the buffer to the file. Limits: the file size (ended by a size-limit
// marker) and a 32 MiB backlog (beyond it the recording fails as too slow).
// A failure ends the file on its last whole event line, followed by the cut
// marker when there is room for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "orv_core/audit.hpp"
#include "orv_rec/io_error.hpp"
#include "orv_rec/tap.hpp"

namespace orv_rec::recorder {

using Clock = std::function<std::int64_t()>;
// `cut`: the file keeps the session up to its last whole event, followed by
// the cut marker when there was room for it; false when no file was kept.
using WriteErrorFn =
    std::function<void(const std::filesystem::path& dir, const IoError& error, bool cut)>;
// Writes all of `bytes` to `fd`; the default retries interrupted writes.
using WriteFn = std::function<std::error_code(int fd, std::string_view bytes)>;

// The system's wall clock in milliseconds since 1970, 0 before it.
std::int64_t epoch_ms_now();

inline constexpr std::uint64_t kBacklogLimit = 32u * 1024 * 1024;
inline constexpr std::uint64_t kWakeAt = 256u * 1024;

struct RecordingConfig {
  std::string file;
  std::filesystem::path dir;
  std::filesystem::path path;
  std::string header;  // ends with a line feed
  orv_core::audit::AuditFields fields;
  std::chrono::milliseconds flush_every{1000};
  Clock clock;  // empty: epoch_ms_now
  std::int64_t started_ms = 0;
  std::uint64_t max_bytes = 268435456;
  std::shared_ptr<orv_core::audit::Audit> audit;
  WriteErrorFn on_write_error;
  bool include_input = false;
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  WriteFn write;  // empty: plain blocking writes
};

class SessionRecording final : public SessionTap,
                               public std::enable_shared_from_this<SessionRecording> {
 public:
  using OnClose = std::function<void(const std::shared_ptr<SessionRecording>&)>;

  // Starts the writer thread, which creates the folder and the file.
  static std::expected<std::shared_ptr<SessionRecording>, IoError> spawn(RecordingConfig config,
                                                                          OnClose on_close);

  // The writer finishes what is buffered and ends; a recording dropped
  // without close writes no stop event.
  ~SessionRecording() override;

  void output(std::string_view text) override;
  void input(std::string_view text) override;
  void resize(std::uint32_t cols, std::uint32_t rows) override;
  void close(std::string_view reason) override;

  // Returns once everything appended before the call is written (true), or
  // at `deadline` (false). On a closed recording it also waits for the
  // writer thread to end.
  bool flush(std::chrono::steady_clock::time_point deadline);

  const std::string& file() const;
  bool closed() const;
  bool failed() const;

  struct Shared;   // state shared with the writer thread
  struct Channel;  // messages to the writer thread

 private:
  SessionRecording() = default;

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Channel> channel_;
  OnClose on_close_;
  std::mutex thread_mu_;
  std::thread thread_;
};

}  // namespace orv_rec::recorder
