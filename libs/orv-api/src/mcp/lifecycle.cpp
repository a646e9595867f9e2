// When the listener runs: started when nothing blocks MCP, after the bridge
// copy is in place; stopped, with every connection closed, when something
// does. The bridge program the handshake accepts is the copy's.
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include "orv_api/mcp/backend.hpp"
#include "orv_api/mcp/paths.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_core/envvar.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/platform.hpp"
#include "orv_i18n/message.hpp"
#include "orv_mcp/bridge_install.hpp"
#include "orv_mcp/identity.hpp"
#include "orv_mcp/server.hpp"

namespace orv_api::mcp {
namespace {

namespace fs = std::filesystem;
namespace bi = orv_mcp::bridge_install;
using orv_core::audit::Level;

// stat follows symbolic links, so a link to a regular file counts as one. A path that cannot be
// examined counts as not regular.
bool regular(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string sha256_hex(std::string_view text) {
  orv_mcp::backend::Digest d{};
  ::SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
  return backend::hex_full(d);
}

// The message argument depends on the kind: Io carries the error text, SourceMissing and Hash take
// no argument, and the rest name the path.
Problem problem_of(const bi::InstallError& e) {
  orv_i18n::Msg msg(bi::message_key(e.kind));
  if (e.kind == bi::ErrorKind::Io) {
    msg.arg("error", e.message);
  } else if (e.kind != bi::ErrorKind::SourceMissing && e.kind != bi::ErrorKind::Hash) {
    msg.arg("path", e.path.string());
  }
  return {std::string(bi::code(e.kind)), msg.render()};
}

Json path_text(const std::optional<fs::path>& path) { return path ? Json(path->string()) : Json(nullptr); }

// The socket path with ".off": while the policy keeps MCP off, a bridge that
// finds no socket reads there that Varnhelm runs and why it does not listen.
// One line, "policy <pid>"; the bridge ignores it once that process is gone.
std::optional<fs::path> off_note_path(const std::function<void(orv_mcp::listener::ListenerOptions&)>& hook) {
  // The hook runs on throwaway options, so an endpoint it sets moves the note along with the
  // socket. Without one the default socket path for this user is taken, and nullopt means there is
  // none.
  orv_mcp::listener::ListenerOptions options;
  if (hook) hook(options);
  if (options.endpoint) return fs::path(options.endpoint->string() + ".off");
  auto socket = orv_mcp::listener::socket_path(static_cast<std::uint32_t>(::getuid()), orv_core::envvar::process_env);
  if (!socket) return std::nullopt;
  return fs::path(socket->string() + ".off");
}

}  // namespace

std::optional<BridgeSource> bridge_source_beside(const fs::path& exe) {
  if (!exe.has_parent_path()) return std::nullopt;
  fs::path path = exe.parent_path() / "varnhelm-mcp";
  if (!regular(path)) return std::nullopt;
  // No hash is given, so expected_for_backend hashes the source file itself when it compares the
  // copy.
  return BridgeSource{std::move(path), std::nullopt};
}

std::optional<BridgeSource> shipped_bridge_source() {
  std::error_code ec;
  // The kernel's link to the running program, so the bridge is looked for next to the real
  // executable and not in the working directory or PATH.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return bridge_source_beside(exe);
}

// Empty while no listener runs. stop_listener takes the handle out first, so this is already empty
// while the connections are being closed.
std::optional<std::string> McpService::endpoint() const {
  std::lock_guard lock(listener_mu_);
  if (!listener_) return std::nullopt;
  return listener_->endpoint().string();
}

void McpService::set_bridge_source(std::optional<BridgeSource> source) {
  std::lock_guard lock(source_mu_);
  bridge_source_ = std::move(source);
}

void McpService::set_options_hook(std::function<void(orv_mcp::listener::ListenerOptions&)> hook) {
  std::lock_guard lock(options_mu_);
  options_hook_ = std::move(hook);
}

// The digests a bridge may have, worked out from the files on each call, so a changed copy is
// noticed. An empty list means no digest is expected: the copy is missing or unreadable, or does
// not match the source. With no source set, the copy's own digest is returned.
std::vector<orv_mcp::backend::Digest> McpService::expected_for_backend() {
  const auto copy = paths::bridge_copy_path(orv_core::envvar::process_env);
  std::lock_guard lock(source_mu_);
  if (!copy || !regular(*copy)) return {};
  auto copied = orv_mcp::identity::hash_file(*copy);
  if (!copied) return {};
  if (!bridge_source_) return {*copied};
  // A hash given with the source is preferred over hashing its file. If neither can be had, the
  // copy cannot be compared and the list stays empty.
  std::optional<orv_mcp::backend::Digest> source = bridge_source_->sha256;
  if (!source) {
    if (auto hashed = orv_mcp::identity::hash_file(bridge_source_->path)) source = *hashed;
  }
  if (!source || *source != *copied) return {};
  return {*copied};
}

// Returns the message to show on failure and nullopt on success. The outcome is also kept in
// bridge_problem_, and a failure is audited here, so start_listener does not audit it again.
std::optional<std::string> McpService::install_bridge() {
  std::optional<BridgeSource> source;
  {
    // The source is copied out so that source_mu_ is not held during the installation.
    std::lock_guard lock(source_mu_);
    source = bridge_source_;
  }
  std::optional<Problem> problem;
  const auto home = bi::data_home(orv_core::Platform::Linux, orv_core::envvar::process_env);
  if (!source) {
    problem = Problem{"sourceMissing", orv_i18n::Msg("be.api.mcp.bridge.sourceMissing").render()};
  } else if (!home) {
    problem = Problem{"io", orv_i18n::Msg("be.api.mcp.dataFolderMissing").render()};
  } else if (auto installed = bi::install(source->path, *home, source->sha256, std::nullopt); !installed) {
    problem = problem_of(installed.error());
  }
  {
    std::lock_guard lock(problem_mu_);
    // Written on success too, where it clears the problem left by an earlier attempt.
    bridge_problem_ = problem;
  }
  if (!problem) return std::nullopt;
  Json detail = Json::object();
  detail["reason"] = problem->code;
  detail["message"] = problem->message;
  detail["source"] = source ? Json(source->path.string()) : Json(nullptr);
  detail["copy"] = path_text(paths::bridge_copy_path(orv_core::envvar::process_env));
  audit(Level::Warn, "mcp.bridge.copyFailed", std::move(detail));
  return problem->message;
}

// Each way out leaves listen_failure_ matching the result: a code and message on failure, empty
// once listening. On failure listener_ stays empty, so the next reconcile that finds nothing
// blocking tries again.
void McpService::start_listener() {
  if (auto failed = install_bridge()) {
    std::lock_guard lock(failure_mu_);
    listen_failure_ = Problem{"unsupported", *failed};
    return;
  }
  auto options = orv_mcp::listener::ListenerOptions::from_env(std::string(orv_mcp::server::kVersion));
  {
    std::lock_guard lock(options_mu_);
    // Runs after the environment has been read, so the hook has the last word on the options.
    if (options_hook_) options_hook_(options);
  }
  // shared_from_this needs the service to be owned by a shared_ptr already; on any other object it
  // throws.
  auto started = orv_mcp::listener::start(core_->runtime->io(), std::move(options),
                                          std::make_shared<backend::Backend>(shared_from_this()));
  if (!started) {
    {
      std::lock_guard lock(failure_mu_);
      listen_failure_ = Problem{"socket", started.error().message};
    }
    Json detail = Json::object();
    detail["reason"] = "socket";
    detail["connections"] = 0;
    audit(Level::Warn, "mcp.server.stop", std::move(detail));
    return;
  }
  // Read before the handle is moved into listener_ below.
  const std::string endpoint = started->endpoint().string();
  {
    std::lock_guard lock(listener_mu_);
    listener_.emplace(std::move(*started));
  }
  {
    std::lock_guard lock(failure_mu_);
    listen_failure_.reset();
  }
  Json detail = Json::object();
  detail["transport"] = "pipe";
  detail["connections"] = 0;
  // The audit entry carries a hash of the socket path, not the path itself.
  detail["endpointHash"] = sha256_hex(endpoint);
  audit(Level::Info, "mcp.server.start", std::move(detail));
}

// Takes the listener down in a fixed order: detach the handle, mark the connections with why they
// end, signal, then close and shut down. Without a listener it does nothing and writes no audit
// entry.
void McpService::stop_listener(std::string_view reason) {
  std::optional<orv_mcp::listener::ListenerHandle> handle;
  {
    std::lock_guard lock(listener_mu_);
    // Swapping under the lock lets only one caller get the handle, and the slow closing below then
    // runs without listener_mu_.
    handle.swap(listener_);
  }
  if (!handle) return;
  // Counted before close_all, so the audit entry tells how many were active when the stop began.
  const std::size_t connections = handle->active_connections();
  // The connections get a coarser word than the audit entry: "aiOff" ends them with "policy" but
  // is audited as "aiOff", and "disabled" ends them with "userStop" and is audited as "user".
  const char* end = reason == "stopAll"                       ? "stopAll"
                    : reason == "policy" || reason == "aiOff" ? "policy"
                                                              : "userStop";
  {
    auto held = lock();
    for (auto& [id, conn] : state_.conns) {
      // The first reason stands, so the "stopAll" set by stop_all is not replaced here.
      if (!conn.end_reason) conn.end_reason = end;
    }
  }
  decision_signal();
  handle->close_all();
  handle->shutdown();
  {
    // The state lock was released during close_all and shutdown and is taken again only for the
    // pairing.
    auto held = lock();
    if (auto closed = state_.pairing.policy_closed()) pair_closed(state_, *closed, "policy");
  }
  Json detail = Json::object();
  detail["reason"] = reason == "disabled" ? std::string("user") : std::string(reason);
  detail["connections"] = connections;
  audit(Level::Info, "mcp.server.stop", std::move(detail));
}

// off_note_ holds the path of a note this process has written, so comparing it with off skips
// calls that change nothing. When the write fails it stays empty, and the next call with off set
// tries again.
void McpService::note_policy_off(bool off) {
  std::lock_guard held(off_note_mu_);
  if (off == off_note_.has_value()) return;
  if (!off) {
    std::error_code ec;
    // Removes the path that was written, even if the hook would now give another one. An error is
    // ignored and the note is forgotten either way.
    fs::remove(*off_note_, ec);
    off_note_.reset();
    return;
  }
  std::function<void(orv_mcp::listener::ListenerOptions&)> hook;
  {
    std::lock_guard lock(options_mu_);
    // Copied so that the hook runs in off_note_path after options_mu_ is released.
    hook = options_hook_;
  }
  auto path = off_note_path(hook);
  if (!path) return;
  // Only a help to the bridge's message: a note that cannot be written
  // leaves the plain "not running or off".
  if (orv_core::fsjson::write_bytes_atomic(*path, "policy " + std::to_string(::getpid()) + "\n", 0600))
    off_note_ = std::move(*path);
}

// Brings the listener in line with block(): stops it when blocked and running, starts it when
// neither, and otherwise leaves it alone. It can be called after any change, since a call with
// nothing to do only refreshes the note and emits the state.
void McpService::reconcile() {
  {
    // Two overlapping calls must not both start a listener.
    std::lock_guard single(reconcile_mu_);
    const bool blocked = block().has_value();
    bool running = false;
    {
      std::lock_guard lock(listener_mu_);
      running = listener_.has_value();
    }
    if (blocked && running) {
      // Asked again to get the reason. The block may have been lifted since the first check, in
      // which case the stop counts as the user's.
      const auto again = block();
      stop_listener(again ? again->reason : "user");
    } else if (!blocked && !running) {
      start_listener();
    }
    // Read once more because starting or stopping can take time, and the note should follow the
    // policy as it is now.
    const auto now = block();
    note_policy_off(now && now->reason == "policy");
  }
  // Emitted after reconcile_mu_ is released, and also when nothing was started or stopped.
  emit_state();
}

// Latches first, then marks the connections, and leaves the actual stop to reconcile. The counts
// are taken before the signal, so the audit entry shows what was open at that moment.
void McpService::stop_all() {
  latched_.store(true);
  std::size_t connections = 0;
  std::size_t cards = 0;
  {
    auto held = lock();
    connections = state_.conns.size();
    cards = state_.inbox.cards.size();
    // Overwrites any reason already set, whereas stop_listener only fills in missing ones.
    for (auto& [id, conn] : state_.conns) conn.end_reason = "stopAll";
  }
  decision_signal();
  Json detail = Json::object();
  detail["latched"] = true;
  detail["cards"] = cards;
  detail["connections"] = connections;
  audit(Level::Info, "mcp.stopall", std::move(detail));
  reconcile();
}

}  // namespace orv_api::mcp
