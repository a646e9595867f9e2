/*
 * Turns transfer jobs and their enums into the words and JSON that are published, and holds the
 * small locks a running transfer waits on. A job can become a Json tree through to_json or be
 * written straight into a string through write_json; both give the same members in the same order,
 * so a change to one needs the same change in the other. The waits of StoppableLock and PauseGate
 * also end on a stop token, so a cancelled transfer does not stay blocked.
 */
#include "orv_sftp/transfer_job.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "orv_core/jsjson.hpp"
#include "orv_sftp/entry.hpp"

namespace orv_sftp::transfers {

// The switch has no default, so a compiler can warn when a new state is not handled; the return
// after it serves values outside the enum.
std::string_view as_str(JobState state) {
  switch (state) {
    case JobState::queued: return "queued";
    case JobState::running: return "running";
    case JobState::done: return "done";
    case JobState::error: return "error";
    case JobState::cancelled: return "cancelled";
    case JobState::skipped: return "skipped";
  }
  return "queued";
}

std::string_view as_str(Direction direction) {
  switch (direction) {
    case Direction::upload: return "upload";
    case Direction::download: return "download";
    case Direction::relay: return "relay";
  }
  return "upload";
}

std::string_view as_str(ConflictPolicy policy) {
  switch (policy) {
    case ConflictPolicy::overwrite: return "overwrite";
    case ConflictPolicy::skip: return "skip";
    case ConflictPolicy::ask: return "ask";
    case ConflictPolicy::rename: return "rename";
    case ConflictPolicy::newer: return "newer";
    case ConflictPolicy::different: return "different";
    case ConflictPolicy::backup: return "backup";
  }
  return "ask";
}

std::string_view as_str(RenameMode mode) {
  switch (mode) {
    case RenameMode::policy: return "policy";
    case RenameMode::suggested: return "suggested";
    case RenameMode::user: return "user";
    case RenameMode::fallback: return "fallback";
  }
  return "policy";
}

// Compares with as_str's own words, so reading and writing cannot drift apart. Case counts, and a
// new direction has to be added to this list to be parsed.
std::optional<Direction> parse_direction(std::string_view text) {
  for (auto d : {Direction::upload, Direction::download, Direction::relay})
    if (as_str(d) == text) return d;
  return std::nullopt;
}

// As with parse_direction, a policy missing from this list has a word but cannot be read back.
std::optional<ConflictPolicy> parse_policy(std::string_view text) {
  for (auto p : {ConflictPolicy::overwrite, ConflictPolicy::skip, ConflictPolicy::ask, ConflictPolicy::rename,
                 ConflictPolicy::newer, ConflictPolicy::different, ConflictPolicy::backup})
    if (as_str(p) == text) return p;
  return std::nullopt;
}

// The states that can still change by running; write_json counts active jobs by this.
bool is_pending(JobState state) { return state == JobState::queued || state == JobState::running; }

orv_core::Json to_json(const TransferJob& job) {
  // Every publication turns the whole list into JSON, so the members are
  // appended in order without the ordered map's search for an existing key.
  orv_core::Json o = orv_core::Json::object();
  auto& members = o.get_ref<orv_core::Json::object_t&>();
  members.reserve(20);
  // Appending through the base container skips the check for an existing key, so each key may be
  // added only once per job.
  const auto add = [&members](const char* key, orv_core::Json value) {
    members.Container::emplace_back(key, std::move(value));
  };
  add("id", job.id);
  add("batchId", job.batch_id);
  add("requestedAt", ser_num(job.requested_at));
  add("sftpId", job.sftp_id);
  add("direction", as_str(job.direction));
  add("serverName", job.server_name);
  add("localPath", job.local_path);
  add("remotePath", job.remote_path);
  if (job.source_sftp_id) add("sourceSftpId", *job.source_sftp_id);
  if (job.source_server_name) add("sourceServerName", *job.source_server_name);
  if (job.source_path) add("sourcePath", *job.source_path);
  add("size", job.size);
  add("transferred", job.transferred);
  add("state", as_str(job.state));
  if (job.error) add("error", *job.error);
  if (job.speed) add("speed", ser_num(*job.speed));
  if (job.paused) add("paused", true);
  if (job.planning) add("planning", true);
  if (job.finished_at) add("finishedAt", ser_num(*job.finished_at));
  if (job.duration_ms) add("durationMs", ser_num(*job.duration_ms));
  if (job.partial_path) add("partialPath", *job.partial_path);
  return o;
}

orv_core::Json to_json(const std::vector<TransferJob>& jobs) {
  orv_core::Json a = orv_core::Json::array();
  auto& items = a.get_ref<orv_core::Json::array_t&>();
  items.reserve(jobs.size());
  for (const auto& job : jobs) items.push_back(to_json(job));
  return a;
}

namespace {

// Multiplying kOnes by a byte value repeats it in all eight bytes: kOnes * 0x20 is
// 0x2020202020202020.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// The high bit of each byte of `w` that needs care in a JSON string: a
// control character, '"', '\\' or a byte of a multi-byte sequence.
constexpr std::uint64_t care(std::uint64_t w) {
  // Subtracting 1 from a zero byte borrows and sets its high bit; the xor below turns a wanted
  // character into such a zero byte. A borrow may also mark the byte above, but only when a lower
  // byte was really hit, so the word as a whole is zero exactly when nothing needs care.
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  return (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'));
}

// The texts have no particular alignment, so the word is read with memcpy rather than through a
// cast pointer.
std::uint64_t load(const char* at) {
  std::uint64_t w;
  std::memcpy(&w, at, 8);
  return w;
}

void store(char* at, std::uint64_t w) { std::memcpy(at, &w, 8); }

// Copies `text` to `out` eight bytes at a time and says whether every byte
// was printable ASCII other than '"' and '\\', so that the copy is already
// the string's JSON body. `out` has room for at least eight bytes.
bool copy_plain(char* out, std::string_view text) {
  const char* in = text.data();
  const std::size_t n = text.size();
  std::uint64_t seen = 0;
  if (n >= 8) {
    // With 13 bytes the loop copies bytes 0 to 7 and the last word copies 5 to 12; with 8 bytes
    // the same word is simply copied twice.
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      const std::uint64_t w = load(in + i);
      seen |= care(w);
      store(out + i, w);
    }
    // The last word overlaps the one before it rather than reading past.
    const std::uint64_t w = load(in + n - 8);
    seen |= care(w);
    store(out + n - 8, w);
  } else {
    std::uint64_t w = kOnes * 'a';  // padded with a plain byte
    std::memcpy(&w, in, n);
    seen = care(w);
    // Writes all eight bytes even for a shorter text; the padding lies past the text's end, where
    // the next write covers it or the final length cuts it off.
    store(out, w);
  }
  return seen == 0;
}

// Writes one job into room reserved for it: a job's text is at most its
// fixed part plus six bytes per byte of its texts (the "\u00XX" escape),
// with room to spare for the eight-byte copies running past a short text.
class JobWriter {
 public:
  // Room for the keys, quotes, numbers and the words of direction and state, none of which bound()
  // counts. A new member in job() needs its key and value to fit in here.
  static constexpr std::size_t kFixed = 576;

  // Has to count each free text that job() writes, since the writer does no bounds checks of its
  // own. Texts of 200 bytes together reserve 576 + 1200 = 1776 bytes.
  static std::size_t bound(const TransferJob& job) {
    std::size_t texts = job.id.size() + job.batch_id.size() + job.sftp_id.size() + job.server_name.size() +
                        job.local_path.size() + job.remote_path.size();
    for (const auto* text :
         {&job.source_sftp_id, &job.source_server_name, &job.source_path, &job.error, &job.partial_path})
      if (*text) texts += (*text)->size();
    return kFixed + 6 * texts;
  }

  // `at` must point to at least bound(job) writable bytes. The scratch string is borrowed and is
  // reused for each text that needs escapes.
  JobWriter(char* at, std::string& scratch) : at_(at), scratch_(scratch) {}
  char* end() const { return at_; }

  void job(const TransferJob& job) {
    member(R"({"id":)", job.id);
    member(R"(,"batchId":)", job.batch_id);
    raw(R"(,"requestedAt":)");
    num(job.requested_at);
    member(R"(,"sftpId":)", job.sftp_id);
    member(R"(,"direction":)", as_str(job.direction));
    member(R"(,"serverName":)", job.server_name);
    member(R"(,"localPath":)", job.local_path);
    member(R"(,"remotePath":)", job.remote_path);
    if (job.source_sftp_id) member(R"(,"sourceSftpId":)", *job.source_sftp_id);
    if (job.source_server_name) member(R"(,"sourceServerName":)", *job.source_server_name);
    if (job.source_path) member(R"(,"sourcePath":)", *job.source_path);
    raw(R"(,"size":)");
    uint(job.size);
    raw(R"(,"transferred":)");
    uint(job.transferred);
    member(R"(,"state":)", as_str(job.state));
    if (job.error) member(R"(,"error":)", *job.error);
    if (job.speed) {
      raw(R"(,"speed":)");
      num(*job.speed);
    }
    if (job.paused) raw(R"(,"paused":true)");
    if (job.planning) raw(R"(,"planning":true)");
    if (job.finished_at) {
      raw(R"(,"finishedAt":)");
      num(*job.finished_at);
    }
    if (job.duration_ms) {
      raw(R"(,"durationMs":)");
      num(*job.duration_ms);
    }
    if (job.partial_path) member(R"(,"partialPath":)", *job.partial_path);
    *at_++ = '}';
  }

 private:
  void raw(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  // Twenty digits are enough for the largest 64-bit value, 18446744073709551615, so to_chars
  // cannot run out of room.
  void uint(std::uint64_t value) { at_ = std::to_chars(at_, at_ + 20, value).ptr; }
  // ser_num's value, written without a tree of its own.
  void num(double value) {
    constexpr double kSafe = 9007199254740992.0;  // 2^53
    // Whole numbers below 2^53 are exact in a double and are written as plain integers; negative
    // zero comes out as 0. Fractions, larger values, NaN and infinities go to js_number.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < kSafe) {
      if (value < 0) *at_++ = '-';
      uint(static_cast<std::uint64_t>(std::fabs(value)));
    } else {
      raw(orv_core::jsjson::js_number(value));
    }
  }
  // Tries the fast copy first, one byte ahead to leave room for the opening quote. If a byte needs
  // care, at_ has not moved yet, so the escaped text is written over the attempt; its quotes come
  // from write_str.
  void member(std::string_view quoted_key, std::string_view text) {
    raw(quoted_key);
    if (copy_plain(at_ + 1, text)) {
      *at_ = '"';
      at_ += text.size() + 1;
      *at_++ = '"';
      return;
    }
    scratch_.clear();
    orv_core::jsjson::write_str(scratch_, text);
    raw(scratch_);
  }

  char* at_;
  std::string& scratch_;
};

}  // namespace

void write_json(std::string& out, const TransferJob& job) {
  std::string scratch;
  const std::size_t from = out.size();
  // Grows the string to the upper bound without filling it, writes behind the existing text, and
  // returns the true end as the new length. The writer has to work on the pointer passed in, as
  // growing may have moved the buffer.
  out.resize_and_overwrite(from + JobWriter::bound(job), [&](char* text, std::size_t) {
    JobWriter writer(text + from, scratch);
    writer.job(job);
    return static_cast<std::size_t>(writer.end() - text);
  });
}

// Appends the list as a JSON array and returns how many of its jobs are queued or running, counted
// in the same pass.
std::size_t write_json(std::string& out, const std::vector<TransferJob>& jobs) {
  std::size_t active = 0;
  out += '[';
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (i > 0) out += ',';
    write_json(out, jobs[i]);
    if (is_pending(jobs[i].state)) ++active;
  }
  out += ']';
  return active;
}

bool StoppableLock::lock(std::stop_token stop) {
  std::unique_lock guard(mutex_);
  // False means the stop came while the lock was held by someone else: the caller does not own it
  // and must not unlock it. A free lock is taken even if a stop was already requested.
  if (!freed_.wait(guard, stop, [&] { return !held_; })) return false;
  held_ = true;
  return true;
}

// Ownership is a flag and not a held mutex, so the unlocking thread need not be the one that
// locked. One waiter is woken, since only one can take the lock.
void StoppableLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  freed_.notify_one();
}

bool PauseGate::paused() const {
  std::lock_guard guard(mutex_);
  return paused_;
}

void PauseGate::set(bool paused) {
  {
    std::lock_guard guard(mutex_);
    paused_ = paused;
  }
  changed_.notify_all();
}

// Closing is final: no method here reopens the gate, and each later wait returns at once.
void PauseGate::close() {
  {
    std::lock_guard guard(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

// `seen` is the pause state the caller last acted on. If the gate changed between that reading and
// this call, the wait returns at once, so the change is not missed. A requested stop is reported
// ahead of a close or a change.
PauseGate::Wait PauseGate::wait_change(bool seen, std::stop_token stop) {
  std::unique_lock guard(mutex_);
  changed_.wait(guard, stop, [&] { return closed_ || paused_ != seen; });
  if (stop.stop_requested()) return Wait::cancelled;
  return closed_ ? Wait::closed : Wait::changed;
}

// Hands out a copy taken under the mutex, so a caller's value does not change when another job of
// the batch sets a new choice.
std::optional<All> Batch::all() const {
  std::lock_guard guard(all_mutex_);
  return all_;
}

void Batch::set_all(std::optional<All> choice) {
  std::lock_guard guard(all_mutex_);
  all_ = choice;
}

}  // namespace orv_sftp::transfers
