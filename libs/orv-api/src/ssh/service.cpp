// The SSH terminal service's handle, its task threads and the channels that
// carry a terminal's traffic.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>

#include "orv_api/core.hpp"
#include "orv_api/ssh/env.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_core/shell_quote.hpp"

namespace orv_api::ssh {

using orv_store::servers::ServerEntry;

// ---- Tasks -------------------------------------------------------------------

TaskGroup::~TaskGroup() { stop_and_join(); }

// The caller holds mu_. An entry is joined only once its flag is set, which is the last thing its
// thread does, so the join cannot block for long.
void TaskGroup::reap_locked() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

// Runs the body on a thread of its own and answers a handle that can ask it to stop. Threads that
// have finished are collected here, at the next spawn, so they do not pile up over a long run.
AbortHandle TaskGroup::spawn(std::move_only_function<void(std::stop_token)> body) {
  std::lock_guard lock(mu_);
  // After stop_and_join() the body is destroyed without running, and the handle is one whose stop
  // was already requested. Anything the body was to fulfil, such as a promise, stays unfulfilled.
  if (closed_) {
    std::stop_source stopped;
    stopped.request_stop();
    return AbortHandle(stopped);
  }
  reap_locked();
  // Shared with the thread rather than owned by the entry alone, since a thread detached in
  // stop_and_join() sets the flag after its entry is gone.
  auto done = std::make_shared<std::atomic<bool>>(false);
  Entry& entry = threads_.emplace_back();
  entry.done = done;
  entry.thread = std::jthread([body = std::move(body), done](std::stop_token stop) mutable {
    body(stop);
    // The body's captures (sessions, the state) go before the thread counts
    // as done, so that joining it never waits on them.
    body = nullptr;
    done->store(true);
  });
  return AbortHandle(entry.thread.get_stop_source());
}

// Closes the group for good, then stops and joins what runs. A further call finds an empty list
// and returns at once.
void TaskGroup::stop_and_join() {
  std::list<Entry> threads;
  {
    // The list is taken out under the lock but joined without it. A task that calls spawn() or
    // running() while it winds down would otherwise wait for the mutex while this call waits for
    // the task.
    std::lock_guard lock(mu_);
    closed_ = true;
    threads.swap(threads_);
  }
  // All are asked to stop before the first join, so they wind down side by side and not one after
  // another.
  for (auto& entry : threads) entry.thread.request_stop();
  const auto self = std::this_thread::get_id();
  for (auto& entry : threads) {
    // Happens when a task itself causes the group to end, for example by dropping the last
    // reference to its owner. A thread that joins itself would deadlock or throw.
    if (entry.thread.get_id() == self) {
      entry.thread.detach();  // ends right after this call returns
    } else if (entry.thread.joinable()) {
      entry.thread.join();
    }
  }
}

// Threads that have finished but were not yet collected by reap_locked() are not counted.
std::size_t TaskGroup::running() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::ranges::count_if(threads_, [](const Entry& e) { return !e.done->load(); }));
}

// Sleeps for the given time unless a stop is requested. True means that the whole time passed,
// false that the caller should give up.
bool sleep_for(std::stop_token stop, Clock::duration d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is constantly false, so a spurious wake-up does not cut the sleep short; only
  // the time limit or the stop token ends the wait.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

// ---- Vim request -------------------------------------------------------------

namespace {

// Counted in bytes and used for both the file to edit and the start folder: a path of exactly 4096
// bytes passes, one of 4097 does not.
constexpr std::size_t kMaxVimPath = 4096;

// The path is quoted once for the inner sh, and the whole script once more for the shell that
// receives the command; leaving out either step would let special characters in a path be
// interpreted. The "--" keeps a path from being read as an option, and exec leaves no shell behind
// the editor.
std::string vim_command(std::string_view path) {
  const std::string quoted = orv_core::shell_quote(path);
  const std::string inner = "if command -v vim >/dev/null 2>&1; then exec vim -- " + quoted +
                            "; else exec vi -- " + quoted + "; fi";
  return "sh -c " + orv_core::shell_quote(inner);
}

}  // namespace

// Tells three cases apart: no request, when "vimPath" is absent or not a string; an error, when
// the path is unusable; and the request with its finished command.
std::expected<std::optional<VimRequest>, ApiError> vim_opt(const Json& options) {
  if (!options.is_object()) return std::optional<VimRequest>();
  auto it = options.find("vimPath");
  if (it == options.end() || !it->is_string()) return std::optional<VimRequest>();
  const std::string& path = it->get_ref<const std::string&>();
  // The path must be absolute, since a relative one would depend on the folder the remote shell
  // starts in. A NUL byte cannot be part of a path or a command argument.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos || path.size() > kMaxVimPath) {
    return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.ssh.badPath").render()));
  }
  return std::optional<VimRequest>(VimRequest{path, vim_command(path)});
}

// The folder a new shell starts in ("cwd"): an absolute path without control
// characters, else none (the shell starts where the server puts it).
std::optional<std::string> start_folder_opt(const Json& options) {
  if (!options.is_object()) return std::nullopt;
  auto it = options.find("cwd");
  if (it == options.end() || !it->is_string()) return std::nullopt;
  const std::string& path = it->get_ref<const std::string&>();
  // Unlike a bad "vimPath", a bad folder is not reported: the terminal still opens, only in the
  // default place.
  if (path.empty() || path.front() != '/' || path.size() > kMaxVimPath) return std::nullopt;
  const bool control = std::any_of(path.begin(), path.end(), [](char c) {
    // Without the cast, the bytes of a non-ASCII name could be negative as plain char and pass for
    // control characters.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
  if (control) return std::nullopt;
  return path;
}

// ---- Channels ----------------------------------------------------------------

namespace {

// Sizes of a new terminal: below 1 is the default.
std::uint32_t size_or(double value, std::uint32_t fallback) {
  // Written as a negation so that NaN takes the fallback as well. With a fallback of 80, both 0
  // and NaN give 80, while 120.9 gives 120.
  if (!(value >= 1)) return fallback;
  // Capped before the cast, because converting a double that does not fit the integer type is
  // undefined.
  return static_cast<std::uint32_t>(std::min(value, 4294967295.0));
}

// Has no fallback: zero, negative values and NaN become 0, fractions are cut off, and large values
// stop at the largest 32-bit number.
std::uint32_t clamp_size(double value) {
  if (!(value > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(value, 4294967295.0));
}

// A non-negative JSON number as a whole number, saturating.
std::optional<std::uint64_t> whole(const Json& value) {
  // Tested first, since the JSON library also reports unsigned numbers as integers, and one above
  // the signed range would not survive the signed read below.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!(d >= 0)) return std::nullopt;
    // The constant rounds up to 2^64 as a double, so every value that reaches the cast fits. 2.9
    // becomes 2, and 1e30 becomes the largest 64-bit number.
    if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

// The counterpart of whole() for numbers already read as double. It has no failure case: negative
// values and NaN count as 0.
std::uint64_t whole_units(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Used where a missing session must be reported, as in attach(). The write, resize, ack and osc52
// handlers answer null instead, since a page may well send one more message after its session
// ended.
Reply session_not_found() {
  return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.common.sessionNotFound").render()));
}

// Handles one call from a window. It only borrows the window's name and the arguments, so it must
// not outlive the call, and whatever is kept longer, such as a session's owner, is copied. Shared
// session data is reached through two locks, "live" for the shell and its size and "out" for the
// log and its owner.
class Channels {
 public:
  Channels(ServiceState& state, std::string_view window, const Args& args)
      : state_(state), core_(*state.core()), window_(window), args_(args) {}

  Reply connect();
  Reply duplicate();
  Reply attach();
  Reply write();
  Reply resize();
  Reply ack();
  Reply close();
  Reply osc52();
  Reply list_live();

 private:
  ServiceState& state_;
  Core& core_;
  std::string_view window_;
  const Args& args_;
};

// Reads the arguments, finds the secret and starts a session, whose id is the answer. Everything
// that can be refused is checked before start_session(), so an error leaves no session behind.
Reply Channels::connect() {
  auto server_id = args_.string(0);
  if (!server_id) return std::unexpected(std::move(server_id.error()));
  auto cols = args_.number(1);
  if (!cols) return std::unexpected(std::move(cols.error()));
  auto rows = args_.number(2);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto entry = state_.server_entry(*server_id);
  if (!entry) return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.common.serverNotFound").render()));
  const Json& options = args_.at(3);
  // A server saved without a user name connects as the one the user was asked for.
  if (const auto current = entry->username(); (!current || current->empty()) && options.is_object()) {
    auto typed = options.find("username");
    if (typed != options.end() && typed->is_string() && !typed->get_ref<const std::string&>().empty()) {
      // Changes only this copy of the entry, not the catalogue. It has to happen before the vault
      // look-up, which finds no account without a user name.
      entry->json()["username"] = typed->get<std::string>();
    }
  }
  SecretPlan plan = PlanNone{};
  // Only a real boolean true skips the vault; a string such as "true" does not.
  const bool skip_vault = options.is_object() && options.contains("skipVault") && options["skipVault"].is_boolean() &&
                          options["skipVault"].get<bool>();
  if (!skip_vault) {
    auto found = secret_for_with(core_, *entry, true);
    if (!found) return std::unexpected(std::move(found.error()));
    plan = std::move(*found);
  }
  std::optional<std::string> duplicate_of;
  if (options.is_object()) {
    auto it = options.find("duplicateOf");
    if (it != options.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      duplicate_of = it->get<std::string>();
    }
  }
  auto vim = vim_opt(options);
  if (!vim) return std::unexpected(std::move(vim.error()));
  std::optional<std::string> command;
  // Copied and not moved, because audit_vim() still needs the request after the session has
  // started.
  if (*vim) command = (*vim)->command;
  std::string id = state_.start_session(std::move(*entry), std::move(plan), size_or(*cols, 80), size_or(*rows, 24),
                                        std::move(duplicate_of), std::string(window_), std::move(command),
                                        start_folder_opt(options));
  state_.audit_vim(id, *vim);
  return Json(std::move(id));
}

// Works like connect(), with the source session put in front, so the server and the sizes stand
// one place later. The choice of entry and secret is left to duplicate_session().
Reply Channels::duplicate() {
  auto source = args_.string(0);
  if (!source) return std::unexpected(std::move(source.error()));
  auto server_id = args_.string(1);
  if (!server_id) return std::unexpected(std::move(server_id.error()));
  auto cols = args_.number(2);
  if (!cols) return std::unexpected(std::move(cols.error()));
  auto rows = args_.number(3);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto vim = vim_opt(args_.at(4));
  if (!vim) return std::unexpected(std::move(vim.error()));
  auto id = state_.duplicate_session(*source, *server_id, size_or(*cols, 80), size_or(*rows, 24), window_,
                                     std::move(*vim), start_folder_opt(args_.at(4)));
  if (!id) return std::unexpected(std::move(id.error()));
  return Json(std::move(*id));
}

// Makes the calling window the owner of a session's output and answers what the window needs to
// rebuild its terminal. "from" is the position it asks to replay from; null is passed on as no
// position.
Reply Channels::attach() {
  const Json& from_arg = args_.at(1);
  std::optional<std::uint64_t> from;
  if (!from_arg.is_null()) {
    // A value that is neither null nor a non-negative number is refused and not taken as null,
    // which would ask for a different replay.
    from = whole(from_arg);
    if (!from) return std::unexpected(args_.bad(1, orv_i18n::Msg("be.api.args.nonNegNumberOrNull").render()));
  }
  auto id = args_.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto session = state_.session(*id);
  if (!session) return session_not_found();
  std::shared_ptr<Shell> shell;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  bool recording = false;
  {
    auto live = session->live.lock();
    shell = live->shell;
    cols = live->cols;
    rows = live->rows;
    recording = live->tap != nullptr;
  }
  output_log::Replay replay;
  {
    // Replay and change of owner share one lock with send_output(), which logs and sends under it.
    // Each piece of output is therefore either in this replay or sent to the new owner, not lost
    // between the two and not delivered twice.
    auto out = session->out.lock();
    replay = out->log.attach(from, Clock::now());
    out->owner = std::string(window_);
    out->orphan_of.reset();
    out->move_deadline.reset();
    // Done under the same lock as the change of owner. ack() compares the owner under it too, so a
    // late acknowledgement from another window no longer counts against the new accounting.
    if (shell) shell->reset_flow();
    state_.pacer->forget(*id);
  }
  Json batches = Json::array();
  for (auto& batch : replay.batches) {
    Json row = Json::object();
    row["seq"] = batch.seq;
    row["text"] = std::move(batch.text);
    batches.push_back(std::move(row));
  }
  Json result = Json::object();
  result["sessionId"] = *id;
  result["serverId"] = session->entry.id();
  // The shell is set only once the remote side has opened it, so a session still logging in is
  // reported as "connecting" and may have an empty replay.
  result["state"] = shell ? "connected" : "connecting";
  result["cols"] = cols;
  result["rows"] = rows;
  result["replay"] = std::move(batches);
  result["gap"] = replay.gap;
  result["recording"] = recording;
  return result;
}

// Passes typed input on to the shell. Input for a session that is gone, or has no shell yet, is
// dropped with a null answer.
Reply Channels::write() {
  auto id = args_.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto data = args_.string(1);
  if (!data) return std::unexpected(std::move(data.error()));
  auto session = state_.session(*id);
  if (!session) return Json(nullptr);
  std::shared_ptr<Shell> shell;
  std::shared_ptr<SessionTap> tap;
  {
    // The pointers are copied so that the lock is free again before the write. The pump takes the
    // same lock for each batch and would stand still behind a slow write.
    auto live = session->live.lock();
    shell = live->shell;
    tap = live->tap;
  }
  if (shell) {
    // The pacer hears of the typing before the shell does, and so before any echo can come back
    // through the pump.
    state_.pacer->typed(*id);
    shell->write(*data);
    // The tap gets input only if a shell was there to take it, so it does not record keys that
    // went nowhere.
    if (tap) tap->input(*data);
  }
  return Json(nullptr);
}

Reply Channels::resize() {
  auto cols_arg = args_.number(1);
  if (!cols_arg) return std::unexpected(std::move(cols_arg.error()));
  auto rows_arg = args_.number(2);
  if (!rows_arg) return std::unexpected(std::move(rows_arg.error()));
  // The negated tests catch NaN as well. Such a size is ignored without an error and the terminal
  // keeps its old one.
  if (!(*cols_arg > 0) || !(*rows_arg > 0)) return Json(nullptr);
  const std::uint32_t cols = clamp_size(*cols_arg);
  const std::uint32_t rows = clamp_size(*rows_arg);
  auto id = args_.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto session = state_.session(*id);
  if (!session) return Json(nullptr);
  std::shared_ptr<Shell> shell;
  std::shared_ptr<SessionTap> tap;
  {
    auto live = session->live.lock();
    shell = live->shell;
    tap = live->tap;
  }
  if (shell) {
    shell->resize(cols, rows);
    // Locked a second time, as the resize above runs without the lock. The stored size is what
    // attach() reports and what the pump trims its output by.
    auto live = session->live.lock();
    live->cols = cols;
    live->rows = rows;
  }
  if (tap) tap->resize(cols, rows);
  return Json(nullptr);
}

// Takes a window's word that it has processed output, which makes room for more. The count is in
// UTF-16 units, the same measure in which send_output() asks the pacer for its share.
Reply Channels::ack() {
  auto units_arg = args_.number(1);
  if (!units_arg) return std::unexpected(std::move(units_arg.error()));
  const std::optional<std::uint64_t> seq = whole(args_.at(2));
  // Without a sequence number and without a positive count there is nothing to acknowledge.
  if (!seq && !(*units_arg > 0)) return Json(nullptr);
  auto id = args_.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto session = state_.session(*id);
  if (!session) return Json(nullptr);
  std::shared_ptr<Shell> shell;
  {
    auto live = session->live.lock();
    shell = live->shell;
  }
  const std::uint64_t units = whole_units(*units_arg);
  auto out = session->out.lock();
  // Only the present owner may acknowledge. A window that lost the session to another would
  // otherwise free room for output it never received.
  if (out->owner != window_) return Json(nullptr);
  const bool ok = out->log.ack(seq, units, Clock::now());
  // The pacer and the shell get units back only if the log accepted the acknowledgement. One that
  // carries a sequence number but no units ends at the log.
  if (units > 0 && ok) {
    state_.pacer->release(window_, *id, units);
    if (shell) shell->ack(units);
  }
  return Json(nullptr);
}

// Answers null whether or not the session still exists, so closing twice is no error for the page.
Reply Channels::close() {
  auto id = args_.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  state_.drop_session(*id, "closed by user");
  return Json(nullptr);
}

// Writes an audit record for a terminal's clipboard sequence. Only the byte count is passed in and
// recorded, not the text.
Reply Channels::osc52() {
  auto id = args_.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto bytes = args_.number(1);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto session = state_.session(*id);
  if (!session) return Json(nullptr);
  orv_core::audit::AuditFields fields;
  fields.conn_id = std::string(*id);
  fields.server = session->server_ref;
  fields.user = session->user_ref;
  fields.detail = Json{{"bytes", whole_units(*bytes)}};
  core_.audit->info("terminal.osc52", std::move(fields));
  return Json(nullptr);
}

// Lists the sessions ordered by id, so that the answer does not depend on the order of the
// snapshot.
Reply Channels::list_live() {
  std::vector<Json> rows;
  for (const auto& [id, session] : state_.snapshot()) rows.push_back(state_.list_live_item(id, *session));
  auto key = [](const Json& row) -> const std::string* {
    auto it = row.find("sessionId");
    return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  // Rows without a string id come first and keep their order among themselves; the others follow
  // in byte order, in which "a10" stands before "a9".
  std::ranges::stable_sort(rows, [&](const Json& a, const Json& b) {
    const std::string* ka = key(a);
    const std::string* kb = key(b);
    if (!kb) return false;
    if (!ka) return true;
    return *ka < *kb;
  });
  Json out = Json::array();
  for (auto& row : rows) out.push_back(std::move(row));
  return out;
}

}  // namespace

// ---- Service handle ----------------------------------------------------------

SshService::SshService(std::shared_ptr<Core> core, ServiceOptions options)
    : state_(std::make_shared<ServiceState>(std::move(core), std::move(options))) {}

// The shutdown is explicit because others may share the state, so releasing this pointer alone
// need not end the sessions.
SshService::~SshService() { state_->shutdown("app-exit"); }

// Dispatches by exact channel name. An empty optional means that the channel does not belong to
// this service, which differs from a reply holding an error. The answers to prompts go to the
// core's prompt registry and need no session here.
std::optional<Reply> SshService::call(std::string_view window, std::string_view channel, const Args& args) {
  ServiceState& s = *state_;
  Channels c(s, window, args);
  auto& prompts = s.core()->prompts;
  if (channel == "ssh:connect") return c.connect();
  if (channel == "ssh:duplicate") return c.duplicate();
  if (channel == "ssh:attach") return c.attach();
  if (channel == "ssh:write") return c.write();
  if (channel == "ssh:resize") return c.resize();
  if (channel == "ssh:ack") return c.ack();
  if (channel == "ssh:close") return c.close();
  if (channel == "ssh:osc52") return c.osc52();
  if (channel == "ssh:listLive") return c.list_live();
  if (channel == "ssh:hostKeyAnswer") return host_key_answer(prompts, args);
  if (channel == "ssh:passwordAnswer") return password_answer(prompts, args);
  if (channel == "ssh:passphraseAnswer") return passphrase_answer(prompts, args);
  if (channel == "vault:savePromptAnswer") return save_prompt_answer(prompts, args);
  if (channel == "ssh:test") return s.test_channel(window, args);
  if (channel == "ssh:testCancel") return s.test_cancel_channel(args);
  if (channel == "ssh:cwd") return s.cwd_channel(window, args);
  if (channel == "ssh:foreground") return s.foreground_channel(window, args);
  return std::nullopt;
}

}  // namespace orv_api::ssh
