// Test doubles of the transfer engine's surroundings: an in-memory remote file
// system with holds and injected faults, a host that records what the engine
// tells it and answers questions, a scheduler whose delayed tasks run when the
// test says so (job threads are real), and a clock the test moves.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_sftp/history.hpp"
#include "orv_sftp/posix.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_host.hpp"
#include "orv_sftp/transfer_queue.hpp"

namespace orv_sftp::transfers::testing {

// Polls `done` until it holds or `limit` passes; true when it held.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  // Real time, not FakeClock: the limit bounds how long the test itself may hang.
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the limit, so one that comes true during the last sleep still
  // counts as held.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits until no request of the queue is still being planned.
inline bool planned(TransferQueue& queue) {
  return wait_until([&] {
    // A job that ended while its planning flag was still set does not hold up the wait.
    return std::ranges::none_of(queue.list(), [](const TransferJob& j) { return j.planning && is_pending(j.state); });
  });
}

// A flat map from full path to node, guarded by one mutex. Instances must be owned by a
// shared_ptr, because opening a file hands shared_from_this() to the reader or writer, which keeps
// the file system alive as long as it is open.
class MemoryFs final : public fs::RemoteFs, public std::enable_shared_from_this<MemoryFs> {
 public:
  using FsError = fs::FsError;
  template <class T>
  using FsResult = fs::FsResult<T>;

  // Holds permission bits only; stat and readdir add the type bits from `dir`.
  struct Node {
    bool dir = false;
    std::string data;
    std::uint32_t mode = 0644;
    std::uint64_t mtime = 0;  // seconds
  };

  // Called at the start of every operation with its name ("stat", "readdir",
  // "mkdir", "unlink", "rename", "replace", "utimes", "chmod", "open_read",
  // "create_write", "create_new", "read", "write", "close") and path; an error
  // it gives fails that operation.
  using Fault = std::function<std::optional<FsError>(std::string_view op, std::string_view path)>;

  // The root must exist from the start, or no top-level path would have a parent folder to be
  // created in.
  MemoryFs() { nodes_["/"] = Node{true, {}, 0755, 0}; }

  // The put functions set up a test's tree directly: they ask no fault, do not check for a parent
  // and replace what was at the path.
  void put_dir(const std::string& path, std::uint32_t mode = 0755) {
    std::lock_guard guard(mutex_);
    nodes_[path] = Node{true, {}, mode, 0};
  }
  void put_file(const std::string& path, std::string data, std::uint64_t mtime = 0, std::uint32_t mode = 0644) {
    std::lock_guard guard(mutex_);
    nodes_[path] = Node{false, std::move(data), mode, mtime};
  }
  std::optional<Node> node(const std::string& path) const {
    std::lock_guard guard(mutex_);
    auto it = nodes_.find(path);
    return it == nodes_.end() ? std::nullopt : std::optional(it->second);
  }
  // In the map's order, sorted by path, so a test can compare the result with a fixed list.
  std::vector<std::string> paths() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    for (const auto& [path, node] : nodes_) out.push_back(path);
    return out;
  }
  void set_fault(Fault fault) {
    std::lock_guard guard(mutex_);
    fault_ = std::move(fault);
  }
  // The session ends, with `cause` when that is known: every operation
  // fails as a closed stream does.
  void end_session(std::optional<FsError> cause = std::nullopt) {
    std::lock_guard guard(mutex_);
    ended_ = true;
    cause_ = std::move(cause);
    // Replaces any fault the test had set. Calling set_fault afterwards would let operations work
    // again while ended() stays true. Writes waiting at the hold are not woken by this; they fail
    // once the hold is released.
    fault_ = [](std::string_view, std::string_view) -> std::optional<FsError> {
      return FsError{FsError::Kind::Other, "I/O: connection closed"};
    };
  }
  bool ended() const override {
    std::lock_guard guard(mutex_);
    return ended_;
  }
  std::optional<FsError> end_cause() const override {
    std::lock_guard guard(mutex_);
    return cause_;
  }
  // Bytes handed out per read.
  void set_chunk(std::size_t bytes) {
    std::lock_guard guard(mutex_);
    // Keep it above 0: a read of no bytes looks the same as the end of the file.
    chunk_ = bytes;
  }
  // While held, every write waits (a copy that holds still).
  void hold_writes(bool held) {
    {
      std::lock_guard guard(mutex_);
      // Changed under the mutex that the writers wait with, so a writer cannot miss the change
      // between its check and its sleep.
      held_ = held;
    }
    released_.notify_all();
  }
  // Writes waiting at the hold now.
  int held_writers() const {
    std::lock_guard guard(mutex_);
    return waiting_;
  }

  FsResult<fs::RStat> stat(std::string_view path) override {
    std::lock_guard guard(mutex_);
    if (auto e = fault_locked("stat", path)) return std::unexpected(*e);
    auto it = nodes_.find(std::string(path));
    if (it == nodes_.end()) return std::unexpected(missing());
    // The type bits are joined with the stored mode: a folder with 0755 gives 040755, a file with
    // 0644 gives 0100644.
    return fs::RStat{it->second.data.size(), it->second.mtime, (it->second.dir ? 0040000u : 0100000u) | it->second.mode};
  }

  FsResult<std::vector<fs::RDirent>> readdir(std::string_view path) override {
    std::lock_guard guard(mutex_);
    if (auto e = fault_locked("readdir", path)) return std::unexpected(*e);
    auto it = nodes_.find(std::string(path));
    if (it == nodes_.end()) return std::unexpected(missing());
    if (!it->second.dir) return std::unexpected(FsError{FsError::Kind::Other, "Not a directory"});
    std::vector<fs::RDirent> out;
    for (const auto& [p, n] : nodes_) {
      // Only direct children are listed: for "/a", "/a/b" is taken and "/a/b/c" is not. The folder
      // itself is left out by its path, as the parent of "/" is usually "/" again.
      if (p == path || posix::dirname(p) != path) continue;
      out.push_back(fs::RDirent{posix::basename(p), n.data.size(), n.mtime, (n.dir ? 0040000u : 0100000u) | n.mode});
    }
    return out;
  }

  FsResult<void> mkdir(std::string_view path, std::uint32_t mode) override {
    std::lock_guard guard(mutex_);
    if (auto e = fault_locked("mkdir", path)) return std::unexpected(*e);
    if (nodes_.contains(std::string(path))) return std::unexpected(FsError{FsError::Kind::Other, "Failure"});
    if (!parent_is_dir(path)) return std::unexpected(missing());
    // Type bits that come with the mode are cut off: 040755 is stored as 0755.
    nodes_[std::string(path)] = Node{true, {}, mode & 07777, 0};
    return {};
  }

  FsResult<void> unlink(std::string_view path) override {
    std::lock_guard guard(mutex_);
    if (auto e = fault_locked("unlink", path)) return std::unexpected(*e);
    auto it = nodes_.find(std::string(path));
    // A folder is answered like a missing path; it cannot be removed through here.
    if (it == nodes_.end() || it->second.dir) return std::unexpected(missing());
    nodes_.erase(it);
    return {};
  }

  // Plain SFTP RENAME: refuses an existing target.
  FsResult<void> rename(std::string_view from, std::string_view to) override {
    std::lock_guard guard(mutex_);
    if (auto e = fault_locked("rename", from)) return std::unexpected(*e);
    // A rename onto its own path fails too, since the target then exists.
    if (nodes_.contains(std::string(to))) return std::unexpected(FsError{FsError::Kind::Other, "Failure"});
    return move_locked(from, to);
  }

  // Off: a rename does not replace in one step, as on a server without
  // posix-rename.
  void set_renames_over(bool on) {
    std::lock_guard guard(mutex_);
    // Changes only what renames_over() reports; replace() keeps overwriting its target either way.
    renames_over_ = on;
  }
  bool renames_over() const override {
    std::lock_guard guard(mutex_);
    return renames_over_;
  }

  FsResult<void> replace(std::string_view temporary, std::string_view target) override {
    std::lock_guard guard(mutex_);
    // The fault sees the temporary path, not the target, so a test that wants to fail one replace
    // has to match on that.
    if (auto e = fault_locked("replace", temporary)) return std::unexpected(*e);
    // Unlike rename there is no check of the target: an existing node is overwritten, with its
    // mode and time, by the moved one.
    return move_locked(temporary, target);
  }

  FsResult<void> utimes(std::string_view path, std::uint64_t, std::uint64_t mtime) override {
    std::lock_guard guard(mutex_);
    if (auto e = fault_locked("utimes", path)) return std::unexpected(*e);
    auto it = nodes_.find(std::string(path));
    if (it == nodes_.end()) return std::unexpected(missing());
    // The access time is dropped, as a node has no place for it.
    it->second.mtime = mtime;
    return {};
  }

  FsResult<void> chmod(std::string_view path, std::uint32_t mode) override {
    std::lock_guard guard(mutex_);
    if (auto e = fault_locked("chmod", path)) return std::unexpected(*e);
    auto it = nodes_.find(std::string(path));
    if (it == nodes_.end()) return std::unexpected(missing());
    it->second.mode = mode & 07777;
    return {};
  }

  FsResult<std::unique_ptr<fs::Reader>> open_read(std::string_view path) override {
    std::lock_guard guard(mutex_);
    if (auto e = fault_locked("open_read", path)) return std::unexpected(*e);
    auto it = nodes_.find(std::string(path));
    if (it == nodes_.end()) return std::unexpected(missing());
    if (it->second.dir) return std::unexpected(FsError{FsError::Kind::Other, "Is a directory"});
    // The reader gets its own copy of the contents, so a later write, rename or unlink does not
    // change what an open reader returns.
    return std::make_unique<MemReader>(shared_from_this(), std::string(path), it->second.data);
  }

  FsResult<std::unique_ptr<fs::Writer>> create_write(std::string_view path, std::uint32_t mode) override {
    std::lock_guard guard(mutex_);
    if (auto e = fault_locked("create_write", path)) return std::unexpected(*e);
    return open_writer_locked(path, mode);
  }

  FsResult<std::unique_ptr<fs::Writer>> create_new(std::string_view path, std::uint32_t mode) override {
    std::lock_guard guard(mutex_);
    if (auto e = fault_locked("create_new", path)) return std::unexpected(*e);
    // The check and the creation happen under one lock, so of two threads creating the same path
    // only one succeeds.
    if (nodes_.contains(std::string(path))) return std::unexpected(FsError{FsError::Kind::Other, "exists"});
    return open_writer_locked(path, mode);
  }

 private:
  class MemReader final : public fs::Reader {
   public:
    MemReader(std::shared_ptr<MemoryFs> fs, std::string path, std::string data)
        : fs_(std::move(fs)), path_(std::move(path)), data_(std::move(data)) {}
    // The end of the file is an empty string, not an error, and further reads keep giving it.
    FsResult<std::string> read() override {
      std::size_t chunk = 0;
      {
        // The lock covers only the shared fault and chunk size. The data and the offset belong to
        // this reader, which one thread uses at a time.
        std::lock_guard guard(fs_->mutex_);
        if (auto e = fs_->fault_locked("read", path_)) return std::unexpected(*e);
        chunk = fs_->chunk_;
      }
      // With 10 bytes and a chunk of 4 the reads give 4, 4, 2 and then 0 bytes. The offset never
      // passes the size, so the subtraction cannot wrap.
      const std::size_t n = std::min(chunk, data_.size() - offset_);
      std::string out = data_.substr(offset_, n);
      offset_ += n;
      return out;
    }
    FsResult<void> close() override { return {}; }

   private:
    std::shared_ptr<MemoryFs> fs_;
    std::string path_;
    std::string data_;
    std::size_t offset_ = 0;
  };

  class MemWriter final : public fs::Writer {
   public:
    MemWriter(std::shared_ptr<MemoryFs> fs, std::string path) : fs_(std::move(fs)), path_(std::move(path)) {}
    FsResult<void> write(std::string_view data) override {
      std::unique_lock guard(fs_->mutex_);
      // Counted even without a hold, but the mutex is given up only inside a real wait, so
      // held_writers() sees just the writers that wait. After a release each one counts until it
      // has the mutex again.
      ++fs_->waiting_;
      fs_->released_.wait(guard, [&] { return !fs_->held_; });
      --fs_->waiting_;
      // Asked after the hold, so a fault set or a session ended while the write was waiting
      // applies to it.
      if (auto e = fs_->fault_locked("write", path_)) return std::unexpected(*e);
      // The node is looked up by path on every write. If the file was removed or renamed since it
      // was opened, the write fails as not found, where a real server's handle would usually go on
      // working.
      auto it = fs_->nodes_.find(path_);
      if (it == fs_->nodes_.end()) return std::unexpected(missing());
      it->second.data.append(data);
      return {};
    }
    FsResult<void> close() override {
      std::lock_guard guard(fs_->mutex_);
      if (auto e = fs_->fault_locked("close", path_)) return std::unexpected(*e);
      return {};
    }

   private:
    std::shared_ptr<MemoryFs> fs_;
    std::string path_;
  };

  static FsError missing() { return FsError{FsError::Kind::NotFound, "No such file"}; }

  // The _locked functions expect the caller to hold mutex_. The fault therefore runs under the
  // lock and must not call back into this file system, which would deadlock. Faults also run on
  // the engine's threads, so their own state needs care.
  std::optional<FsError> fault_locked(std::string_view op, std::string_view path) const {
    return fault_ ? fault_(op, path) : std::nullopt;
  }

  bool parent_is_dir(std::string_view path) const {
    auto it = nodes_.find(posix::dirname(path));
    return it != nodes_.end() && it->second.dir;
  }

  // Moves one node only. The children of a moved folder keep their old paths.
  FsResult<void> move_locked(std::string_view from, std::string_view to) {
    auto it = nodes_.find(std::string(from));
    if (it == nodes_.end()) return std::unexpected(missing());
    // Checked before anything is erased, so a failed move leaves the source in place.
    if (!parent_is_dir(to)) return std::unexpected(missing());
    // Taken out before the insertion, so moving a path onto itself ends with the same node at the
    // same path.
    Node moved = std::move(it->second);
    nodes_.erase(it);
    nodes_[std::string(to)] = std::move(moved);
    return {};
  }

  FsResult<std::unique_ptr<fs::Writer>> open_writer_locked(std::string_view path, std::uint32_t mode) {
    auto it = nodes_.find(std::string(path));
    if (it != nodes_.end() && it->second.dir) return std::unexpected(FsError{FsError::Kind::Other, "Is a directory"});
    if (!parent_is_dir(path)) return std::unexpected(missing());
    Node& node = nodes_[std::string(path)];
    // Inserting into a map leaves its end iterator valid, so `it` still tells whether the file is
    // new. An existing file keeps its mode and its time and only loses its contents.
    if (it == nodes_.end()) node.mode = mode & 07777;
    node.data.clear();
    return std::make_unique<MemWriter>(shared_from_this(), std::string(path));
  }

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, Node> nodes_;
  Fault fault_;
  bool ended_ = false;
  std::optional<FsError> cause_;
  bool renames_over_ = true;
  std::size_t chunk_ = 262144;
  bool held_ = false;
  int waiting_ = 0;
};

struct AuditRecord {
  orv_core::audit::Level level;
  std::string event;
  std::string sftp_id;
  orv_core::Json fields;
};

// The engine calls the overrides from its own threads while the test reads the records, so each
// access takes the mutex and the getters return copies. Callbacks of the test run outside the lock
// and may call the host again.
class FakeHost final : public TransferHost {
 public:
  struct Question {
    orv_core::Json question;
    // The same object that the engine waits on, so a test can answer an open question later
    // through its copy.
    std::shared_ptr<PendingAnswer> answer;
  };
  // Answers each question at once when set; none leaves it open.
  using Answerer = std::function<std::optional<orv_core::Json>(const orv_core::Json& question)>;

  void connect(const std::string& sftp_id, std::shared_ptr<fs::RemoteFs> fs, std::string name = "server",
               std::optional<orv_core::Json> ref = std::nullopt, std::string account = "user") {
    std::lock_guard guard(mutex_);
    // Connecting under a known id replaces the former connection, as after a reconnect.
    conns_[sftp_id] = Conn{std::move(fs), std::move(name), std::move(ref), std::move(account)};
  }
  void disconnect(const std::string& sftp_id) {
    std::lock_guard guard(mutex_);
    // Only the lookup by id ends. Whoever already holds the file system can still use it; for a
    // broken session call end_session() on it as well.
    conns_.erase(sftp_id);
  }
  void set_answerer(Answerer answerer) {
    std::lock_guard guard(mutex_);
    answerer_ = std::move(answerer);
  }
  void set_backup_pattern(std::string pattern) {
    std::lock_guard guard(mutex_);
    pattern_ = std::move(pattern);
  }

  std::vector<orv_core::Json> updates() const {
    std::lock_guard guard(mutex_);
    return updates_;
  }
  std::size_t update_count() const {
    std::lock_guard guard(mutex_);
    return updates_.size();
  }
  std::vector<AuditRecord> audits() const {
    std::lock_guard guard(mutex_);
    return audits_;
  }
  std::vector<AuditRecord> audits_of(std::string_view event) const {
    std::lock_guard guard(mutex_);
    std::vector<AuditRecord> out;
    for (const auto& a : audits_)
      if (a.event == event) out.push_back(a);
    return out;
  }
  std::vector<history::HistoryEntry> history_entries() const {
    std::lock_guard guard(mutex_);
    return history_;
  }
  std::vector<Question> questions() const {
    std::lock_guard guard(mutex_);
    return questions_;
  }

  std::shared_ptr<fs::RemoteFs> get_fs(std::string_view sftp_id) override {
    std::lock_guard guard(mutex_);
    auto it = conns_.find(std::string(sftp_id));
    return it == conns_.end() ? nullptr : it->second.fs;
  }
  std::string server_name(std::string_view sftp_id) override {
    std::lock_guard guard(mutex_);
    auto it = conns_.find(std::string(sftp_id));
    return it == conns_.end() ? std::string() : it->second.name;
  }
  std::optional<orv_core::Json> server_ref(std::string_view sftp_id) override {
    std::lock_guard guard(mutex_);
    auto it = conns_.find(std::string(sftp_id));
    return it == conns_.end() ? std::nullopt : it->second.ref;
  }
  void on_update(std::shared_ptr<const std::string> jobs_json, std::size_t active) override {
    // Parsed before the lock is taken, so other threads are not held up by a long list.
    auto jobs = orv_core::Json::parse(*jobs_json);
    std::lock_guard guard(mutex_);
    updates_.push_back(std::move(jobs));
    last_active_ = active;
    // Held weakly, so the host itself does not keep the text alive and a test can see whether
    // anyone else does.
    last_text_ = jobs_json;
    // Comes last because it moves the pointer away.
    if (keep_texts_) kept_texts_.push_back(std::move(jobs_json));
  }
  // Holds on to every list text from now on, as a slow window would; false
  // lets them all go.
  void keep_texts(bool on) {
    std::lock_guard guard(mutex_);
    // Texts of earlier updates are not collected afterwards, only those that arrive while this is
    // on.
    keep_texts_ = on;
    if (!on) kept_texts_.clear();
  }
  std::vector<std::shared_ptr<const std::string>> kept_texts() const {
    std::lock_guard guard(mutex_);
    return kept_texts_;
  }
  // The count of pending jobs the last update came with.
  std::size_t last_active() const {
    std::lock_guard guard(mutex_);
    return last_active_;
  }
  // The text of the last update, while anyone holds it.
  std::weak_ptr<const std::string> last_text() const {
    std::lock_guard guard(mutex_);
    return last_text_;
  }
  std::shared_ptr<PendingAnswer> ask_conflict(orv_core::Json question) override {
    auto pending = std::make_shared<PendingAnswer>();
    Answerer answerer;
    {
      std::lock_guard guard(mutex_);
      // Recorded before it is answered, so a test sees the question even when the answerer replies
      // at once.
      questions_.push_back(Question{question, pending});
      answerer = answerer_;
    }
    // Runs on a copy and without the lock, so the answerer may use the host or set another
    // answerer. The engine then receives an answer that is already given.
    if (answerer)
      if (auto answer = answerer(question)) pending->give(std::move(*answer));
    return pending;
  }
  void audit(orv_core::audit::Level level, std::string_view event, std::string_view sftp_id,
             orv_core::Json fields) override {
    std::lock_guard guard(mutex_);
    audits_.push_back(AuditRecord{level, std::string(event), std::string(sftp_id), std::move(fields)});
  }
  void history(const history::HistoryEntry& entry) override {
    std::function<void(const history::HistoryEntry&)> also;
    {
      std::lock_guard guard(mutex_);
      history_.push_back(entry);
      also = on_history_;
    }
    // Called without the lock, on the thread that reported the entry, so a slow callback holds up
    // that thread alone.
    if (also) also(entry);
  }
  // Hands every history entry on as well, as the program's host does to
  // its history file.
  void on_history(std::function<void(const history::HistoryEntry&)> also) {
    std::lock_guard guard(mutex_);
    on_history_ = std::move(also);
  }
  std::string backup_pattern() override {
    std::lock_guard guard(mutex_);
    return pattern_;
  }
  std::string account_name(std::string_view sftp_id) override {
    std::lock_guard guard(mutex_);
    auto it = conns_.find(std::string(sftp_id));
    return it == conns_.end() ? std::string() : it->second.account;
  }

 private:
  struct Conn {
    std::shared_ptr<fs::RemoteFs> fs;
    std::string name;
    std::optional<orv_core::Json> ref;
    std::string account;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Conn, std::less<>> conns_;
  std::function<void(const history::HistoryEntry&)> on_history_;
  Answerer answerer_;
  std::string pattern_ = "{name}{ext}_{yyMMdd}";
  std::vector<orv_core::Json> updates_;
  bool keep_texts_ = false;
  std::vector<std::shared_ptr<const std::string>> kept_texts_;
  std::size_t last_active_ = 0;
  std::weak_ptr<const std::string> last_text_;
  std::vector<AuditRecord> audits_;
  std::vector<history::HistoryEntry> history_;
  std::vector<Question> questions_;
};

// Time stands still until the test moves it. Moving it starts nothing: delayed tasks that became
// due wait for ManualScheduler::run_due().
class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point monotonic() override {
    std::lock_guard guard(mutex_);
    return mono_;
  }
  std::chrono::system_clock::time_point wall() override {
    std::lock_guard guard(mutex_);
    return wall_;
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard guard(mutex_);
    // Both clocks move together here, while set_wall() changes the wall clock alone, as when the
    // system time is corrected; delays measured on the monotonic clock are not affected by that.
    mono_ += by;
    wall_ += by;
  }
  void set_wall(std::chrono::system_clock::time_point at) {
    std::lock_guard guard(mutex_);
    wall_ = at;
  }

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point mono_{std::chrono::hours(1000)};
  std::chrono::system_clock::time_point wall_{std::chrono::milliseconds(1700000000000)};
};

// Job threads are real; delayed tasks wait until run_due() finds them due by
// the clock.
class ManualScheduler final : public Scheduler {
 public:
  explicit ManualScheduler(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  ~ManualScheduler() override { join_all(); }

  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    // Read before the lock is taken. With the clock at 1000 h, a delay of 500 ms is due once the
    // test has advanced by at least 500 ms.
    const auto due = clock_->monotonic() + delay;
    std::lock_guard guard(mutex_);
    delayed_.emplace_back(due, std::move(task));
  }
  void spawn(std::function<void()> task) override {
    std::lock_guard guard(mutex_);
    const auto index = static_cast<std::size_t>(spawned_++);
    // The slot exists before the thread starts, and the mutex is held until the thread is stored,
    // so even a task that ends at once finds its slot when it reports back.
    returned_.push_back(false);
    threads_.emplace_back([this, index, task = std::move(task)]() mutable {
      task();
      // Frees what the task captured before it counts as finished. Once active() is 0, a test can
      // therefore rely on the tasks having let go of their shared objects.
      task = nullptr;
      std::lock_guard done(mutex_);
      ++finished_;
      returned_[index] = true;
    });
  }
  // The thread started `index`-th (from 0) has returned.
  bool returned(int index) const {
    std::lock_guard guard(mutex_);
    // An index that was not started yet gives false, so a test can poll for a thread that is still
    // to come.
    return index >= 0 && static_cast<std::size_t>(index) < returned_.size() && returned_[index];
  }

  // Runs the delayed tasks that are due now; how many ran.
  int run_due() {
    // Due tasks are taken out under the lock and run without it, since a task may call after() or
    // spawn(). One that it adds with no delay is not run in this round but in the next call. They
    // run in the order they were added, not by due time.
    std::vector<std::function<void()>> due;
    {
      std::lock_guard guard(mutex_);
      const auto now = clock_->monotonic();
      for (auto it = delayed_.begin(); it != delayed_.end();) {
        // A task due exactly now runs.
        if (it->first <= now) {
          due.push_back(std::move(it->second));
          it = delayed_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& task : due) task();
    return static_cast<int>(due.size());
  }
  std::size_t delayed() const {
    std::lock_guard guard(mutex_);
    return delayed_.size();
  }
  int spawned() const {
    std::lock_guard guard(mutex_);
    return spawned_;
  }
  // Job threads that have not returned yet.
  int active() const {
    std::lock_guard guard(mutex_);
    return spawned_ - finished_;
  }
  // Waits for every job thread; call before the queue goes.
  void join_all() {
    // Repeats because a job may start another one while it is being waited for; only a round that
    // finds no thread ends the wait.
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard guard(mutex_);
        // Joining under the lock would deadlock, as each job thread needs the mutex to record its
        // end.
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) {
        // A thread cannot join itself, which happens when a job thread drops the last owner of the
        // scheduler; it is detached instead.
        if (t.get_id() == std::this_thread::get_id())
          t.detach();
        else if (t.joinable())
          t.join();
      }
    }
  }

 private:
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> delayed_;
  std::vector<std::thread> threads_;
  int spawned_ = 0;
  int finished_ = 0;
  // Neighbouring flags of a vector<bool> share memory, so even threads that set different ones
  // need the mutex.
  std::vector<bool> returned_;  // by start
};

}  // namespace orv_sftp::transfers::testing
