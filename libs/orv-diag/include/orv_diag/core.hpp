// The process-wide diagnostic log: the level filter, the sink that takes each
// finished line (an early buffer until a folder is attached, then the writer
// thread), the user-facing levels with the time limit on trace, and the status
// the front end shows.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_diag/filter.hpp"
#include "orv_diag/log.hpp"
#include "orv_diag/writer.hpp"

namespace orv_diag::core {

struct Options {
  std::optional<std::string> env_filter;  // "VARNHELM_LOG", when usable
  std::optional<std::string> helper;      // helper process name; the file stem
  std::chrono::milliseconds trace_limit = std::chrono::minutes(30);
  std::size_t queue_capacity = 10000;
  std::uint64_t max_file_bytes = 5 * 1024 * 1024;
  std::size_t keep_files = 5;
  bool echo_stderr = false;  // set together with env_filter
};

// The level a user chooses; always combined with the caps.
enum class Level { Info, Debug, Trace };

std::string_view level_name(Level level);        // "info", "debug", "trace"
std::string_view level_debug_name(Level level);  // "Info", "Debug", "Trace"
std::optional<Level> level_from_name(std::string_view name);

struct Status {
  std::optional<std::string> dir;
  Level level = Level::Info;
  std::optional<std::int64_t> trace_until;  // ms since the UNIX epoch
  bool env_override = false;
  std::uint64_t dropped = 0;

  // {"dir", "level", "traceUntil", "envOverride", "dropped"}
  orv_core::Json to_json() const;
};

class Diag : public std::enable_shared_from_this<Diag> {
  struct Private {};

 public:
  static constexpr std::size_t kEarlyBufferLines = 10000;
  static constexpr std::chrono::seconds kMaxFileAge{14 * 24 * 3600};
  static constexpr std::size_t kKeepCrashReports = 20;

  // Builds the first filter from the environment filter (or info with the
  // caps) and writes its notes into the early buffer.
  static std::shared_ptr<Diag> create(Options options);
  Diag(Private, Options options);
  Diag(const Diag&) = delete;
  Diag& operator=(const Diag&) = delete;

  bool enabled(EventLevel level, std::string_view target) const noexcept;
  void on_event(EventLevel level, std::string_view target, std::string_view message,
                std::span<const Field> fields);
  // Takes one finished line; never waits for the writer.
  void emit_line(std::string line);

  // Ignored while an environment filter is in force.
  Status set_level(Level level);
  Status status() const;

  std::optional<std::filesystem::path> dir() const;
  std::optional<std::string> helper() const;
  // Ignored once a writer is attached.
  void set_helper(std::string name);
  const std::string& run_id() const { return run_id_; }

  // Creates the folder, clears out old log files and surplus crash reports,
  // opens the current file, starts the writer and hands it the buffered
  // lines. A second call after success does nothing.
  std::expected<void, std::error_code> attach_dir(const std::filesystem::path& folder);
  // Waits until every line queued before the call is on disk, or `limit`.
  void flush(std::chrono::milliseconds limit);
  // Stops logging: buffered and later lines are discarded.
  void give_up();

  // One panic: a crash report in the diagnostics folder (the attached one,
  // else the temporary fallback), in the main program the crash marker, and
  // an ERROR line with target "panic" that is kept even by a full early
  // buffer; then waits up to 500 ms for the writer. Never fails.
  void record_panic(std::string_view thread, std::string_view location, std::string_view message,
                    std::string_view backtrace);
  // Whether `folder` holds a crash marker left by another run.
  bool marker_is_foreign(const std::filesystem::path& folder) const;
  // Set when the main program attaches a folder with another run's marker.
  bool previous_run_crashed() const { return previous_run_crashed_.load(); }
  // Clears the flag and deletes another run's marker.
  void ack_previous_crash();
  bool echoes_stderr() const { return echo_stderr_; }

 private:
  struct LevelState {
    bool trace_active = false;
    std::int64_t trace_until = 0;
    std::shared_ptr<const FilterCfg> current;
    bool timer_running = false;
  };
  struct EarlyBuffer {
    std::vector<std::string> lines;
    std::uint64_t dropped = 0;
  };
  struct Off {};
  using Sink = std::variant<EarlyBuffer, std::shared_ptr<Writer>, Off>;

  void apply(LevelState& state, std::shared_ptr<const FilterCfg> cfg);
  void emit_own(EventLevel level, std::string_view message);
  void emit(std::string line, bool keep_when_full);
  // The attached folder, else the temporary fallback folder.
  std::filesystem::path crash_dir() const;
  static void trace_timer(std::weak_ptr<Diag> weak);

  std::string run_id_;
  std::optional<std::string> env_filter_;
  std::chrono::milliseconds trace_limit_;
  mutable std::mutex sink_mutex_;
  Sink sink_;
  mutable std::mutex level_mutex_;
  LevelState level_state_;
  mutable std::shared_mutex filter_mutex_;
  std::shared_ptr<const FilterCfg> filter_;
  mutable std::mutex dir_mutex_;
  std::optional<std::filesystem::path> dir_;
  mutable std::mutex helper_mutex_;
  std::optional<std::string> helper_;
  std::atomic<std::uint64_t> dropped_{0};
  mutable std::mutex writer_mutex_;
  std::shared_ptr<Writer> writer_;
  std::mutex attach_mutex_;  // serialises attach_dir as a whole
  std::size_t queue_capacity_;
  std::uint64_t max_file_bytes_;
  std::size_t keep_files_;
  std::condition_variable timer_wake_;
  std::atomic<std::uint8_t> max_verbosity_{0};
  bool echo_stderr_;
  std::atomic<bool> previous_run_crashed_{false};
};

}  // namespace orv_diag::core
