// The recording manager: decides whether a new terminal session is
// recorded, names and starts its recording, keeps the running ones, and
// lists, reads and prunes the files of the recordings folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_rec/recording.hpp"

namespace orv_rec::recorder {

struct RecorderOptions {
  std::optional<std::string> os_user;
  std::optional<std::string> host_name;
  std::optional<std::string> app_version;
  std::chrono::milliseconds flush_every{1000};
  std::function<std::filesystem::path()> default_dir;
  std::shared_ptr<orv_core::audit::Audit> audit;
  WriteErrorFn on_write_error;
  Clock clock;  // empty: epoch_ms_now
  std::uint64_t max_bytes = 268435456;
  WriteFn write;  // empty: plain writes; tests slow the disk down with it
};

struct RecSettings {
  std::string dir;  // empty: the default folder
  std::uint32_t retention_days = 90;
  bool default_on = false;
  bool include_input = false;
  bool input_locked = false;  // policy locks "recording.includeInput"
};

struct UserRef {
  std::string credential;
  std::string username;
};

struct SerialView {
  std::string port;
  std::string summary;
};

// What start reads from a server entry; a non-object gives empty values.
struct ServerView {
  std::string id, name, host;
  orv_core::Json port;  // null when absent
  std::optional<std::string> username;
  std::optional<std::string> recording;
  std::optional<std::string> recording_input;
  std::optional<SerialView> serial;

  static ServerView of(const orv_core::Json& entry);
};

// "115200 8N1" from a serial settings object.
std::string serial_summary(const orv_core::Json& serial);

struct RecordingInfo {
  std::string file;
  std::string server_id;
  std::string server_name;
  std::string host;
  double started_at = 0;
  std::optional<double> ended_at;
  std::uint64_t bytes = 0;
  bool includes_input = false;
  std::string username;
  std::optional<std::string> conn_id;
  bool cut = false;  // ends with the cut marker: a write failure stopped it

  orv_core::Json to_json() const;
};

// The local start dates (first ten characters of the names) of the listed
// recordings that have no connection id.
std::vector<std::string> dates_without_conn_id(const std::vector<RecordingInfo>& list);

inline constexpr std::uint64_t kReadDefaultMax = 16777216;

class RecordingManager {
 public:
  explicit RecordingManager(RecorderOptions options);

  void configure(RecSettings settings);
  RecSettings settings() const;
  std::filesystem::path dir() const;

  // The path of a recording by file name; the "be.rec.badFileName" text for
  // anything that is not a recording file name.
  std::expected<std::filesystem::path, std::string> resolve(std::string_view file) const;

  // A new recording for the session, or nothing when the session is not
  // recorded or its writer could not start.
  std::shared_ptr<SessionRecording> start(std::string_view session_id,
                                          const orv_core::Json& server_entry,
                                          const std::optional<UserRef>& user, std::uint32_t cols,
                                          std::uint32_t rows);

  bool is_recording(std::string_view session_id) const;
  std::vector<std::string> active_files() const;
  void close_all(std::string_view reason);
  // Waits until every recording has written its data and every closed one
  // has ended its thread, at most `budget` in all; false when it ran out.
  bool flush(std::chrono::milliseconds budget = std::chrono::seconds(3));

  std::vector<RecordingInfo> list_range(std::size_t limit, const std::optional<std::string>& from,
                                        const std::optional<std::string>& to) const;
  std::expected<std::string, std::string> read(std::string_view file, std::uint64_t max_bytes) const;
  std::expected<std::string, std::string> read_default(std::string_view file) const {
    return read(file, kReadDefaultMax);
  }
  std::vector<std::string> prune() const;

  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace orv_rec::recorder
