/*
 * Settles by SHA-256 digest whether files that a comparison already rates as the same really hold
 * the same content. Rows marked Same whose sides are both plain files of equal, nonzero size
 * become candidates. Threads claim runs of candidates through an atomic counter, digest both sides
 * at once and queue verdicts, while the calling thread alone writes them into the rows. The
 * threads borrow state on the caller's stack, so every return after their start joins them first.
 */
#include "orv_sftp/compare/verify.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace orv_sftp::compare {
namespace {

struct Candidate {
  // Index into the caller's rows, which must not be reordered or resized until the last verdict is
  // stored.
  std::size_t row;
  std::string left_path;
  std::string right_path;
};

struct Verdict {
  std::size_t row;
  std::optional<bool> equal;  // nothing: no verdict could be reached
};

// Shared by the digest threads.
struct Digests {
  std::shared_ptr<CompareFs> left;
  std::shared_ptr<CompareFs> right;
  std::vector<Candidate> candidates;
  bool left_slower = false;  // it may hash fewer files at once: a remote side
  std::stop_token cancel;
  HashProgress progress;

  // First unclaimed candidate. It may run past the end, since a thread adds its whole run before
  // checking.
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<Verdict> finished;

  void push(Verdict v) {
    std::lock_guard lock(mu);
    finished.push_back(v);
    cv.notify_all();
  }

  // Both sides' digests of a run of candidates at once: the slower side's on
  // this thread and the other's on a helper, which has mostly finished by then.
  std::vector<std::optional<bool>> compare(std::span<const Candidate> run) {
    std::vector<std::string> left_paths, right_paths;
    for (const auto& c : run) {
      left_paths.push_back(c.left_path);
      right_paths.push_back(c.right_path);
    }
    // Results are matched to candidates by position alone, so sha256_each has to return one result
    // for each path, in the order given.
    const auto left_digests = [&] { return left->sha256_each(left_paths, cancel); };
    const auto right_digests = [&] { return right->sha256_each(right_paths, cancel); };
    std::vector<ReadResult<std::string>> l, r;
    if (left_slower) {
      auto other = std::async(std::launch::async, right_digests);
      l = left_digests();
      r = other.get();
    } else {
      auto other = std::async(std::launch::async, left_digests);
      r = right_digests();
      l = other.get();
    }
    std::vector<std::optional<bool>> out;
    for (std::size_t i = 0; i < run.size(); ++i) {
      // A failed digest on either side gives no verdict instead of "different", so an unreadable
      // file ends as Unverified, not ContentDiffers.
      out.push_back(l[i] && r[i] ? std::optional<bool>(*l[i] == *r[i]) : std::nullopt);
    }
    return out;
  }

  // One permit: runs of candidates are taken in row order until none is
  // left, each as long as a digest call of the sides takes, but never more
  // than an equal share of the permits, so that none stands idle.
  void run(std::size_t per_run) {
    const std::uint64_t total = candidates.size();
    for (;;) {
      // With 10 candidates and runs of 4, the claims start at 0, 4 and 8, the last run is cut to
      // 2, and the next claim gets 12 and ends its thread.
      const std::size_t first = next.fetch_add(per_run);
      if (first >= candidates.size()) return;
      if (cancel.stop_requested()) return;  // the collector has stopped waiting
      const auto taken = std::span(candidates).subspan(first, std::min(per_run, candidates.size() - first));
      const auto verdicts = compare(taken);
      for (std::size_t i = 0; i < taken.size(); ++i) {
        const std::uint64_t count = done.fetch_add(1) + 1;
        // Called from the digest threads without a lock, so calls may overlap and counts may
        // arrive out of order.
        if (progress) progress(count, total);
        push(Verdict{taken[i].row, verdicts[i]});
      }
    }
  }
};

bool plain_file(const std::optional<EntryMeta>& meta) { return meta && meta->kind == FileKind::File; }

}  // namespace

// Missing or wrongly typed options, and negative or non-finite limits, leave the defaults of
// VerifySettings in place.
VerifySettings parse_verify(const orv_core::Json& options) {
  VerifySettings out;
  if (!options.is_object()) return out;
  if (auto it = options.find("verifyContent"); it != options.end() && it->is_boolean()) {
    out.enabled = it->get<bool>();
  }
  if (auto it = options.find("hashMaxBytes"); it != options.end() && it->is_number()) {
    if (it->is_number_unsigned()) {
      out.max_bytes = std::min<std::uint64_t>(it->get<std::uint64_t>(), kMaxHashMaxBytes);
    } else if (it->is_number_integer()) {
      const auto v = it->get<std::int64_t>();
      if (v >= 0) out.max_bytes = std::min<std::uint64_t>(static_cast<std::uint64_t>(v), kMaxHashMaxBytes);
    } else {
      const double v = it->get<double>();
      if (std::isfinite(v) && v >= 0) {
        // The cap is compared as a double first because converting a double too large for the
        // integer type is undefined. Below the cap the fraction is dropped, so 10.7 becomes 10.
        out.max_bytes = v >= static_cast<double>(kMaxHashMaxBytes) ? kMaxHashMaxBytes
                                                                   : static_cast<std::uint64_t>(std::trunc(v));
      }
    }
  }
  return out;
}

// Joins one path segment at a time so the side's own join picks the separators: "a/b" becomes
// join(join(root, "a"), "b"). An empty rel still makes one join, with an empty name.
std::string side_path(const WalkSide& side, std::string_view rel) {
  std::string path = side.root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = rel.find('/', start);
    path = side.fs->join(path, rel.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return path;
    start = end + 1;
  }
}

// On cancellation, rows already settled keep their new status and the others keep the one they
// had.
std::expected<void, Cancelled> verify_content(std::vector<CompareItem>& rows, const WalkSide& left,
                                              const WalkSide& right, const VerifySettings& settings,
                                              std::stop_token cancel, const HashProgress& progress) {
  if (!settings.enabled) return {};
  Digests digests;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    CompareItem& row = rows[i];
    if (row.status != Status::Same || !plain_file(row.left) || !plain_file(row.right)) continue;
    // Two empty files are equal without being read, so their row stays Same.
    if (row.left->size != row.right->size || row.left->size == 0) continue;
    if (row.left->size > settings.max_bytes) {
      row.status = Status::Unverified;
      continue;
    }
    digests.candidates.push_back(Candidate{i, side_path(left, row.rel_path), side_path(right, row.rel_path)});
  }
  if (digests.candidates.empty()) return {};

  const std::size_t total = digests.candidates.size();
  if (progress) progress(0, total);
  digests.left = left.fs;
  digests.right = right.fs;
  digests.left_slower = left.fs->concurrency() < right.fs->concurrency();
  digests.cancel = cancel;
  digests.progress = progress;

  const std::size_t permits = std::min<std::size_t>(worker_count(*left.fs, *right.fs), total);
  const std::size_t per_call = std::max(left.fs->files_per_digest(), right.fs->files_per_digest());
  // The share is rounded up: 10 candidates over 4 permits give runs of 3, or of 1 if a digest call
  // takes one file. The early return on no candidates keeps permits above zero for this division.
  const std::size_t per_run = std::clamp<std::size_t>((total + permits - 1) / permits, 1, per_call);
  std::vector<std::thread> threads;
  threads.reserve(permits);
  for (std::size_t i = 0; i < permits; ++i) threads.emplace_back([&digests, per_run] { digests.run(per_run); });

  // Each candidate yields exactly one verdict, even when its digest failed, so counting to total
  // is enough to know the work is finished.
  for (std::size_t collected = 0; collected < total; ++collected) {
    Verdict v;
    {
      std::unique_lock lock(digests.mu);
      digests.cv.wait(lock, cancel, [&] { return !digests.finished.empty(); });
      if (cancel.stop_requested()) {
        // Digests in flight stop before their next read; a server-side one
        // is waited for, as it cannot be interrupted.
        lock.unlock();
        for (auto& t : threads) t.join();
        return std::unexpected(Cancelled{});
      }
      v = digests.finished.front();
      digests.finished.pop_front();
    }
    rows[v.row].status = !v.equal ? Status::Unverified : *v.equal ? Status::Same : Status::ContentDiffers;
  }
  for (auto& t : threads) t.join();
  // A stop that arrives after the last verdict still reports Cancelled, although the rows are
  // already updated.
  if (cancel.stop_requested()) return std::unexpected(Cancelled{});
  return {};
}

}  // namespace orv_sftp::compare
