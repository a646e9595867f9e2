/*
 * Runs folder comparisons on request, at most one at a time per run id. A run checks its request,
 * resolves both sides to file systems, registers a stop source under its id, walks the two trees,
 * optionally verifies contents and returns the outcome as JSON, with an audit record if auditing
 * is on. Cancelling only signals that stop source; the run ends by itself and removes its entry.
 * Scan counts pass through a throttle, whose timer thread delivers the latest held-back count when
 * the gap ends.
 */
#include "orv_sftp/compare/service.hpp"

#include <utility>

#include "orv_i18n/message.hpp"
#include "orv_sftp/compare/verify.hpp"

namespace orv_sftp::compare {
namespace {

using namespace std::chrono_literals;
using orv_core::Json;
using Clock = std::chrono::steady_clock;

constexpr auto kProgressGap = 200ms;
constexpr std::size_t kMaxRunIdUnits = 100;

std::unexpected<std::string> refused(std::string_view key) {
  return std::unexpected(orv_i18n::Msg(key).render());
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Progress::Progress(std::string run_id, std::shared_ptr<CompareDeps> deps, Now now)
    : run_id_(std::move(run_id)), deps_(std::move(deps)), now_(std::move(now)) {}

Progress::~Progress() { finish(); }

// The first count goes out at once. A count 50 ms after a report sets due_ 150 ms ahead, and
// further counts until then only replace scanned_, so the timer reports the latest one.
void Progress::on_scanned(std::uint64_t count) {
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    pending_ = true;
    scanned_ = count;
    if (last_) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now_() - *last_);
      if (elapsed < kProgressGap) {
        if (!due_) {
          due_ = now_() + (kProgressGap - elapsed);
          if (!timer_.joinable()) timer_ = std::jthread([this](std::stop_token stop) { timer_loop(stop); });
          cv_.notify_all();
        }
        return;
      }
    }
  }
  // Called with mu_ released, because flush takes emit_mu_ first and mu_ second, as finish does.
  flush();
}

void Progress::flush() {
  // Held through the callback, so reports go out one at a time and finish waits for one under way.
  // mu_ is let go before the callback, so new counts can still be recorded meanwhile.
  std::lock_guard emitting(emit_mu_);
  std::uint64_t count = 0;
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    due_.reset();
    if (!pending_) return;
    pending_ = false;
    count = scanned_;
    last_ = now_();
  }
  deps_->on_progress(run_id_, count);
}

// Once this returns, no more scan counts are sent; a held-back count is dropped. The destructor
// calls it again after run has done so, which changes nothing.
void Progress::finish() {
  {
    std::lock_guard emitting(emit_mu_);
    std::lock_guard lock(mu_);
    finished_ = true;
    due_.reset();
  }
  // Joined without the locks, because the timer thread may need either of them before it can end.
  if (timer_.joinable()) {
    timer_.request_stop();
    timer_.join();
  }
}

void Progress::timer_loop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!cv_.wait(lock, stop, [&] { return due_.has_value(); })) return;
    const auto due = *due_;
    // Woken early only when a flush took the due time away.
    if (cv_.wait_until(lock, stop, due, [&] { return !due_ || *due_ != due; })) continue;
    // The timed wait also ends on a stop request, which must not send a report.
    if (stop.stop_requested()) return;
    lock.unlock();
    flush();
    lock.lock();
  }
}

CompareService::CompareService(std::shared_ptr<CompareDeps> deps, std::shared_ptr<orv_core::audit::Audit> audit)
    : deps_(std::move(deps)), audit_(std::move(audit)) {}

// Only asks the run to stop, without waiting for it. An unknown id is ignored.
void CompareService::cancel(std::string_view id) {
  std::lock_guard lock(mu_);
  if (auto it = running_.find(std::string(id)); it != running_.end()) it->second.request_stop();
}

void CompareService::cancel_all() {
  std::lock_guard lock(mu_);
  for (auto& [id, source] : running_) source.request_stop();
}

std::expected<WalkSide, std::string> CompareService::resolve_side(const Json& side) {
  const Json* path = member(side, "path");
  if (!path || !path->is_string()) return refused("be.sftp.compare.badPath");
  const auto& text = path->get_ref<const std::string&>();
  // The front() calls below rely on empty text having been refused here.
  if (text.empty() || text.find('\0') != std::string::npos) return refused("be.sftp.compare.badPath");
  const Json* kind = member(side, "kind");
  if (kind && *kind == "remote") {
    const Json* sftp_id = member(side, "sftpId");
    if (!sftp_id || !sftp_id->is_string()) return refused("be.sftp.compare.badPath");
    if (text.front() != '/') return refused("be.sftp.compare.remoteNotAbsolute");
    auto fs = deps_->remote_fs(sftp_id->get_ref<const std::string&>());
    if (!fs) return refused("be.sftp.notReady");
    return WalkSide{normalize_remote_root(text), std::move(fs)};
  }
  if (kind && *kind == "local") {
    if (text.front() != '/') return refused("be.sftp.compare.localNotAbsolute");
    return WalkSide{resolve_local_root(text), local_fs()};
  }
  return refused("be.sftp.compare.badPath");
}

// Describes a side for the audit record; a missing field becomes null rather than an error.
Json CompareService::side_info(const Json& side) {
  Json out = Json::object();
  const Json* kind = member(side, "kind");
  const Json* path = member(side, "path");
  out["kind"] = kind ? *kind : Json(nullptr);
  out["path"] = path ? *path : Json(nullptr);
  if (kind && *kind == "remote") {
    const Json* sftp_id = member(side, "sftpId");
    auto server = deps_->server_of(sftp_id && sftp_id->is_string() ? sftp_id->get_ref<const std::string&>() : "");
    out["server"] = server ? std::move(*server) : Json(nullptr);
  }
  return out;
}

std::expected<Json, std::string> CompareService::run(const Json& id, const Json& left, const Json& right,
                                                     const Json& options) {
  if (!id.is_string() || id.get_ref<const std::string&>().empty() ||
      utf16_length(id.get_ref<const std::string&>()) > kMaxRunIdUnits) {
    return refused("be.sftp.compare.badRequest");
  }
  const std::string run_id = id.get<std::string>();
  {
    std::lock_guard lock(mu_);
    // An early refusal that spares the work of resolving the sides. mu_ is released during that
    // work, so the try_emplace below settles which of two runs with the same id goes ahead.
    if (running_.contains(run_id)) return refused("be.sftp.compare.alreadyRunning");
  }
  const CompareOptions opts = normalize_options(options);
  auto left_side = resolve_side(left);
  if (!left_side) return std::unexpected(std::move(left_side.error()));
  auto right_side = resolve_side(right);
  if (!right_side) return std::unexpected(std::move(right_side.error()));

  std::stop_source source;
  {
    std::lock_guard lock(mu_);
    // The stored copy shares its stop state with source, so cancel reaches the token taken below.
    if (!running_.try_emplace(run_id, source).second) return refused("be.sftp.compare.alreadyRunning");
  }
  const auto start = Clock::now();
  const std::stop_token token = source.get_token();

  auto progress = std::make_shared<Progress>(run_id, deps_);
  WalkHooks hooks{token, [progress](std::uint64_t scanned) { progress->on_scanned(scanned); }};
  const VerifySettings verify = parse_verify(options);

  auto walked = walk_compare(*left_side, *right_side, opts, std::move(hooks));
  bool cancelled = !walked;
  if (walked && verify.enabled) {
    HashProgress on_hash = [deps = deps_, run_id](std::uint64_t done, std::uint64_t total) {
      deps->on_hash_progress(run_id, done, total);
    };
    if (!verify_content(walked->items, *left_side, *right_side, verify, token, on_hash)) cancelled = true;
  }
  // Comes before the id is freed, so that no scan count of this run arrives under an id a new run
  // has taken.
  progress->finish();
  {
    std::lock_guard lock(mu_);
    running_.erase(run_id);
  }
  const auto duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());

  Json detail = Json::object();
  detail["left"] = side_info(left);
  detail["right"] = side_info(right);
  detail["options"] = to_json(opts);
  if (verify.enabled) detail["verify"] = Json{{"maxBytes", verify.max_bytes}};
  detail["durationMs"] = duration_ms;
  // A cancelled run is audited too, but without counts, and rows found so far are not returned.
  if (cancelled) {
    detail["cancelled"] = true;
    detail["truncated"] = false;
    if (audit_) audit_->info("compare.run", orv_core::audit::detail(std::move(detail)));
    return std::unexpected(cancelled_message());
  }
  // Counted here because the items are moved away when the result is built.
  detail["counts"] = count_statuses(walked->items);
  detail["truncated"] = walked->truncated;
  detail["errors"] = walked->errors.size();
  detail["cancelled"] = false;
  if (audit_) audit_->info("compare.run", orv_core::audit::detail(std::move(detail)));

  Json errors = Json::array();
  for (const auto& e : walked->errors) errors.push_back(to_json(e));
  // Reserved: the members' vector copies rather than moves when it grows
  // (its keys are const), and the rows would be copied whole.
  Json::object_t result;
  // One slot for each of the seven members below; adding a member means raising the number.
  result.reserve(7);
  result.emplace_back("left", left);
  result.emplace_back("right", right);
  result.emplace_back("options", to_json(opts));
  result.emplace_back("items", to_json(std::move(walked->items)));
  result.emplace_back("truncated", walked->truncated);
  result.emplace_back("errors", std::move(errors));
  result.emplace_back("durationMs", duration_ms);
  return Json(std::move(result));
}

}  // namespace orv_sftp::compare
