// The audit logger: the program's `Audit` sink.
//
// Callers never wait and never fail: `log` stamps the event and queues it for
// one writer thread. The writer keeps one file per local day,
// "audit-YYYY-MM-DD.jsonl" in the log folder, one compact JSON object per
// line: "ts" (local RFC 3339), "level", "event", the common fields, "host",
// "osUser", "seq" (the line number in the day file) and, while the chain is
// on, "chain" (mode), "kid" (log key id, hmac only), "prev" (chain value of
// the line before, or the day's genesis value) and "hash" (this line's chain
// value; see chain.hpp). Secrets are scrubbed from "detail" before writing.
//
// A change of chain mode or log key within a day is announced by a
// "log.chain" record sealed the old way, so a downgrade can't be slipped in.
// "log.checkpoint" records seal a day's chain: at every `checkpoint` call,
// when the day changes and when the folder changes (never on `dispose`).
// Every `anchorEvery` chained lines, and at each checkpoint, an anchor line (day, seq, chain value) is appended to this
// host's anchor file in the anchor folder, so a copy kept elsewhere proves
// later that nothing was removed or changed. Listeners (the syslog forwarder)
// get every written line. The lines of events queued together are written
// together; listeners and anchors get a line once it is in the file.
//
// A line, in the day file and in the anchor file, is there whole or not at
// all. Events that can't be written (the disk is full, the folder is gone,
// the queue is over its bound) are counted, and the first line written
// afterwards (at the next event, flush or stop that can write) is a
// "log.dropped" record of how many were lost and the times of the first and
// last of them ("count", "from", "to", and "error" when writing failed),
// chained like any other, so the day still verifies with the gap named. A
// failed write is reported to the error callback, and the state callback
// hears that events are being lost, and again once a write has worked and
// told the loss; the next line opens the file afresh. A day file whose last
// line was cut (by a crash) keeps that line, closed off, and the next line
// written to it (for the newest day before today: at start) is a
// "log.repair" record naming it ("line", "bytes", "sha256" of
// its text), linked to the line before it, which verify accepts in its
// place.
//
// On a day change the day files older than the retention are deleted (0
// keeps everything); the "ai" folder beside them belongs to the AI
// transcripts and is never touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_log/chain.hpp"
#include "orv_log/key.hpp"

namespace orv_log::logger {

using Clock = std::chrono::system_clock;

// The settings' audit-log section, as the logger uses it.
struct LogConfig {
  bool enabled = true;
  bool detailed = false;  // level "detailed": debug events are written too
  std::uint32_t retention_days = 90;
  std::filesystem::path dir;  // empty: the default folder
  bool hash_chain = true;
  chain::Mode chain_mode = chain::Mode::Hmac;  // Sha256 or Hmac
  std::uint32_t anchor_every = 100;            // 0: no anchors
  std::filesystem::path anchor_dir;            // empty: no anchors

  // From the sanitised section object ("enabled", "level", "retentionDays",
  // "dir", "hashChain", "chainMode", "anchorEvery", "anchorDir"); a missing
  // or mistyped member keeps its default.
  static LogConfig from_section(const orv_core::Json& section);
};

// State other services read: the current log folder.
class Shared {
 public:
  explicit Shared(std::filesystem::path default_dir) : default_dir_(std::move(default_dir)) {}

  // The configured folder when one is set, else the default; read anew on
  // every call.
  std::filesystem::path dir() const;
  // Where the AI transcripts and the agent journal live: "ai" in dir().
  std::filesystem::path ai_dir() const { return dir() / "ai"; }

  void set_dir(std::filesystem::path configured);

 private:
  mutable std::mutex mutex_;
  std::filesystem::path default_dir_;
  std::filesystem::path configured_;
};

// (I/O error, the path that failed). Called on the writer thread.
using ErrorCallback = std::function<void(const std::error_code&, const std::filesystem::path&)>;

// Whether audit events are being lost because the log can't be written.
struct WriteState {
  bool failing = false;
  std::size_t lost = 0;                    // events lost and not yet told
  std::optional<Clock::time_point> since;  // time of the first of them
  std::error_code error;                   // of the last failure
  std::filesystem::path path;              // that failed
};
// Called on the writer thread when events start being lost and when writing
// works again.
using StateCallback = std::function<void(const WriteState&)>;

struct LoggerOptions {
  std::function<Clock::time_point()> clock;  // default: the system clock
  std::size_t queue_limit = 100000;
};

class AuditLogger final : public orv_core::audit::Audit {
 public:
  // Starts the writer thread at once. `host` is left out of events when
  // absent; `keys` gives the log keys for "hmac" mode.
  AuditLogger(std::filesystem::path logs_dir, std::string user, std::optional<std::string> host,
              std::shared_ptr<key::KeySource> keys, LoggerOptions options = {});
  ~AuditLogger() override;

  AuditLogger(const AuditLogger&) = delete;
  AuditLogger& operator=(const AuditLogger&) = delete;

  void log(orv_core::audit::Level level, std::string_view event, orv_core::audit::AuditFields fields) override;

  // Applies a new configuration; events queued before it are written under
  // the old one.
  void configure(const LogConfig& config);
  void add_listener(std::shared_ptr<orv_core::audit::AuditListener> listener);
  void set_error_callback(ErrorCallback callback);
  void set_state_callback(StateCallback callback);
  WriteState write_state() const;

  // Writes a checkpoint record for the current day's chain, then waits as
  // `flush` does.
  void checkpoint();
  // Returns once every event queued before the call is written.
  void flush();
  // Sends the writer its last job and waits for the thread to end; later
  // events are dropped. Idempotent.
  void dispose();

  const std::shared_ptr<Shared>& shared() const { return shared_; }
  std::filesystem::path dir() const { return shared_->dir(); }

 private:
  struct Impl;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv_log::logger
