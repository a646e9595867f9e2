#include "orv_sftp/compare/walk.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "orv_i18n/message.hpp"
#include "orv_sftp/compare/merge.hpp"
#include "orv_sftp/compare/order.hpp"

namespace orv_sftp::compare {
namespace {

struct Task {
  std::string rel;
  bool left = false;
  bool right = false;
};

// A worker's second thread, which lists the other side of each folder while
// the worker lists its own: one thread for the whole walk, as starting one
// for every folder costs more than listing most of them.
class SideReader {
 public:
  SideReader() : thread_([this] { serve(); }) {}
  ~SideReader() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  SideReader(const SideReader&) = delete;
  SideReader& operator=(const SideReader&) = delete;

  void start(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      job_ = std::move(job);
    }
    cv_.notify_all();
  }
  // Until the job started last has run.
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !job_; });
  }

 private:
  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || job_; });
      if (!job_) return;
      lock.unlock();
      job_();
      lock.lock();
      job_ = nullptr;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;  // a job to run, its end, or the end of the walk
  std::function<void()> job_;   // set from start until it has run
  bool quit_ = false;
  std::thread thread_;  // last: it starts once the rest is in place
};

// Shared by the workers; a cancelled walk leaves it to the workers still
// finishing a listing, which drop their results.
struct Walk {
  WalkSide left;
  WalkSide right;
  CompareOptions options;
  IgnoreMatcher ignore;
  CaseMode case_mode = CaseMode::None;
  bool left_slower = false;  // it may read fewer folders at once: a remote side
  unsigned workers = 1;
  unsigned per_visit = 1;  // folders a visit takes from the queue
  WalkHooks hooks;

  std::mutex queue_mu;
  std::condition_variable_any queue_cv;  // a task queued, or the last visit ended
  std::deque<Task> queue;
  std::atomic<std::size_t> active{0};
  std::mutex items_mu;
  std::vector<FolderRows> items;  // moved once into the result
  std::size_t item_count = 0;
  std::mutex errors_mu;
  std::vector<WalkError> errors;
  std::atomic<std::uint64_t> scanned{0};
  std::atomic<bool> truncated{false};

  std::mutex done_mu;
  std::condition_variable_any done_cv;
  unsigned running = 0;

  bool stopped() const { return hooks.cancel.stop_requested(); }

  void add_error(std::string rel, std::string_view side, std::string message) {
    std::lock_guard lock(errors_mu);
    errors.push_back(WalkError{std::move(rel), std::string(side), std::move(message)});
  }

  using Listing = std::optional<std::vector<RawEntry>>;

  // One side of every task, the folders flagged for it read together: a
  // listing a task (empty where not flagged), none where the read failed,
  // which is recorded.
  std::vector<Listing> read(const WalkSide& side, std::string_view name, const std::vector<Task>& tasks,
                            bool Task::*wanted) {
    std::vector<Listing> out(tasks.size(), std::vector<RawEntry>{});
    std::vector<std::string> paths;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (!(tasks[i].*wanted)) continue;
      paths.push_back(sub(side, tasks[i].rel));
      which.push_back(i);
    }
    if (paths.empty()) return out;
    auto listings = side.fs->readdir_each(paths);
    for (std::size_t j = 0; j < which.size(); ++j) {
      if (listings[j]) {
        out[which[j]] = std::move(*listings[j]);
      } else {
        add_error(tasks[which[j]].rel, name, listings[j].error().text());
        out[which[j]].reset();
      }
    }
    return out;
  }

  void visit(const std::vector<Task>& tasks, SideReader& helper) {
    // Both sides at once: the slower side on this thread and the other on
    // the helper, which has mostly finished by then, so the visit rarely
    // waits for a thread to be woken.
    std::vector<Listing> lhs;
    std::vector<Listing> rhs;
    const auto read_left = [&] { lhs = read(left, "left", tasks, &Task::left); };
    const auto read_right = [&] { rhs = read(right, "right", tasks, &Task::right); };
    const bool any_left = std::any_of(tasks.begin(), tasks.end(), [](const Task& t) { return t.left; });
    const bool any_right = std::any_of(tasks.begin(), tasks.end(), [](const Task& t) { return t.right; });
    if (any_left && any_right) {
      helper.start(left_slower ? std::function<void()>(read_right) : std::function<void()>(read_left));
      if (left_slower) read_left();
      else read_right();
      helper.wait();
    } else {
      read_left();
      read_right();
    }
    if (stopped()) return;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (lhs[i] && rhs[i]) merge(tasks[i], *lhs[i], *rhs[i]);
    }
  }

  void merge(const Task& task, const std::vector<RawEntry>& lhs, const std::vector<RawEntry>& rhs) {
    DirMerge merged = merge_dir_fold(task.rel, lhs, rhs, options.compare_mtime, options.mtime_tolerance_sec,
                                     ignore, case_mode);
    const std::uint64_t total = scanned.fetch_add(merged.scanned) + merged.scanned;
    if (hooks.on_scanned) hooks.on_scanned(total);

    if (!merged.skipped.empty()) {
      std::unordered_set<std::string_view> on_left;
      for (const auto& e : lhs) on_left.insert(e.name);
      for (const auto& name : merged.skipped) {
        add_error(task.rel, on_left.contains(name) ? "left" : "right",
                  orv_i18n::Msg("be.sftp.compare.nameSkipped").arg("name", js_quote(name)).render());
      }
    }

    {
      std::lock_guard lock(items_mu);
      const std::size_t room = options.max_entries - std::min<std::size_t>(item_count, options.max_entries);
      if (merged.items.size() > room) {
        truncated.store(true);
        merged.items.resize(room);
      }
      item_count += merged.items.size();
      if (!merged.items.empty()) items.push_back(FolderRows{task.rel, std::move(merged.items)});
    }

    if (options.recursive && !truncated.load() && !merged.descend.empty()) {
      {
        std::lock_guard lock(queue_mu);
        for (auto& d : merged.descend) queue.push_back(Task{std::move(d.rel), d.left, d.right});
      }
      queue_cv.notify_all();
    }
  }

  void worker() {
    SideReader helper;
    std::vector<Task> tasks;
    for (;;) {
      tasks.clear();
      {
        // Idle workers wait here until another one queues subfolders or the
        // last visit in progress ends without any.
        std::unique_lock lock(queue_mu);
        queue_cv.wait(lock, hooks.cancel,
                      [&] { return !queue.empty() || active.load() == 0 || truncated.load(); });
        if (stopped() || truncated.load() || queue.empty()) break;
        // A fair share of what is queued, so every worker has folders while
        // a level of the tree is short.
        const std::size_t take = std::clamp<std::size_t>(queue.size() / workers, 1, per_visit);
        for (std::size_t i = 0; i < take; ++i) {
          tasks.push_back(std::move(queue.front()));
          queue.pop_front();
        }
        active.fetch_add(1);
      }
      visit(tasks, helper);
      {
        std::lock_guard lock(queue_mu);
        active.fetch_sub(1);
      }
      queue_cv.notify_all();
    }
    std::lock_guard lock(done_mu);
    --running;
    done_cv.notify_all();
  }
};

}  // namespace

unsigned worker_count(const CompareFs& left, const CompareFs& right) {
  return std::max(1u, std::min(left.concurrency(), right.concurrency()));
}

unsigned walk_worker_count(const CompareFs& left, const CompareFs& right) {
  return std::max(1u, std::min(left.folders_at_once(), right.folders_at_once()));
}

std::string sub(const WalkSide& side, std::string_view rel) {
  if (rel.empty()) return side.root;
  std::string path = side.root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = rel.find('/', start);
    path = side.fs->join(path, rel.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return path;
}

std::string js_quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string cancelled_message() { return orv_i18n::Msg("be.sftp.compare.cancelled").render(); }

orv_core::Json to_json(const WalkError& error) {
  orv_core::Json out = orv_core::Json::object();
  out["relPath"] = error.rel_path;
  out["side"] = error.side;
  out["message"] = error.message;
  return out;
}

std::expected<WalkResult, Cancelled> walk_compare(const WalkSide& left, const WalkSide& right,
                                                  const CompareOptions& options, WalkHooks hooks) {
  if (hooks.cancel.stop_requested()) return std::unexpected(Cancelled{});
  const unsigned n = walk_worker_count(*left.fs, *right.fs);

  auto walk = std::make_shared<Walk>();
  walk->left = left;
  walk->right = right;
  walk->options = options;
  walk->ignore = IgnoreMatcher::from(options.ignore);
  walk->case_mode = static_cast<CaseMode>((has_drive_form(left.root) ? 1 : 0) | (has_drive_form(right.root) ? 2 : 0));
  walk->left_slower = left.fs->concurrency() < right.fs->concurrency();
  walk->hooks = std::move(hooks);
  walk->queue.push_back(Task{"", true, true});
  walk->running = n;
  walk->workers = n;
  walk->per_visit = std::max(left.fs->folders_per_read(), right.fs->folders_per_read());

  std::vector<std::thread> workers;
  workers.reserve(n);
  for (unsigned i = 0; i < n; ++i) workers.emplace_back([walk] { walk->worker(); });

  const std::stop_token cancel = walk->hooks.cancel;
  {
    std::unique_lock lock(walk->done_mu);
    walk->done_cv.wait(lock, cancel, [&] { return walk->running == 0; });
  }
  left.fs->walk_ended();
  right.fs->walk_ended();
  if (cancel.stop_requested()) {
    // A listing in progress cannot be interrupted: its worker ends after it.
    for (auto& w : workers) w.detach();
    return std::unexpected(Cancelled{});
  }
  for (auto& w : workers) w.join();

  WalkResult result;
  result.items = sort_folders(std::move(walk->items));
  result.errors = std::move(walk->errors);
  std::stable_sort(result.errors.begin(), result.errors.end(), [](const WalkError& a, const WalkError& b) {
    return locale_compare(a.rel_path, b.rel_path) < 0;
  });
  result.truncated = walk->truncated.load();
  return result;
}

}  // namespace orv_sftp::compare
