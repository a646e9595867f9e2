/*
 * Answers the remote channel calls of the windows for VNC and RDP sessions. connect builds a
 * session from a catalogue entry and starts its first generation; attach gives a session to a
 * window and starts a new generation when the old one can't simply go on. The session state is
 * guarded by the session's own mutex, which is released before a generation is spawned or a view
 * closed. The driver hooks are optional: without a gate nothing is refused, and without a test
 * hook the call is reported as not implemented.
 */
#include "orv_api/remote/service.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <utility>

#include <asio/co_spawn.hpp>

#include "orv_api/core.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/audit_fields.hpp"

namespace orv_api::remote {

namespace {

using orv_core::audit::Level;

ApiError failed_key(std::string_view key) { return ApiError::failed(orv_i18n::Msg(key).render()); }

bool is_remote(const ServerEntry& entry) {
  const std::string protocol = entry.protocol();
  return protocol == "vnc" || protocol == "rdp";
}

// A copy of a VNC or RDP server of the catalogue.
std::optional<ServerEntry> remote_entry(Core& core, std::string_view id) {
  // The lock is held until the entry has been copied, because the pointer refers into the
  // catalogue.
  auto servers = core.servers.lock();
  const ServerEntry* found = servers->get_server(id);
  if (!found || !is_remote(*found)) return std::nullopt;
  return *found;
}

}  // namespace

RemoteService::RemoteService(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh, Drivers drivers,
                             Now now)
    : inner_(std::make_shared<Inner>(std::move(core), std::move(ssh), std::move(drivers), std::move(now))) {}

// An empty optional means that the channel is not one of these. A known channel that fails returns
// a Reply holding an error instead.
std::optional<Reply> RemoteService::call(std::string_view window, std::string_view channel, const Args& args) {
  if (channel == "remote:connect") return connect(window, args);
  if (channel == "remote:attach") return attach(window, args);
  if (channel == "remote:close") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    inner_->end_session(*id, "user");
    return Json(nullptr);
  }
  if (channel == "remote:listLive") return list_live();
  if (channel == "remote:test") return test(args);
  if (channel == "remote:reportClipboard") return report_clipboard(window, args);
  return std::nullopt;
}

Reply RemoteService::connect(std::string_view window, const Args& args) {
  auto request = args.object(0);
  if (!request) return std::unexpected(std::move(request.error()));
  const Json& req = **request;
  const auto server_id = req.find("serverId");
  if (server_id == req.end() || !server_id->is_string()) {
    return std::unexpected(args.bad(0, orv_i18n::Msg("be.api.remote.badOpenRequest").render()));
  }
  // Only serverId is required. Optional fields of the wrong type are treated as absent rather than
  // rejected, and so is an empty duplicateOf.
  std::optional<std::string> duplicate_of;
  if (auto it = req.find("duplicateOf"); it != req.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    duplicate_of = it->get<std::string>();
  }
  const auto skip = req.find("skipVault");
  const bool skip_vault = skip != req.end() && skip->is_boolean() && skip->get<bool>();
  std::optional<DesktopRequest> desktop;
  if (auto it = req.find("desktop"); it != req.end()) desktop = desktop_of(*it);

  auto entry = remote_entry(*inner_->core, server_id->get_ref<const std::string&>());
  if (!entry) return std::unexpected(failed_key("be.api.common.serverNotFound"));

  std::optional<orv_vault::SecretString> password;
  // The hook is called whatever the protocol. If it fails, the call ends before a session has been
  // created.
  if (inner_->drivers.vnc_plan) {
    auto planned = inner_->drivers.vnc_plan(*inner_, *entry, skip_vault);
    if (!planned) return std::unexpected(std::move(planned.error()));
    password = std::move(*planned);
  }

  std::optional<std::string> via_name;
  // Builds the route's display name: hops a and b before the via server c give "a → b → c". If the
  // via server is no longer in the catalogue the name stays empty, but the session is still
  // created. The catalogue lock ends before chain_names is called.
  if (const auto via = via_of(*entry)) {
    std::optional<std::string> name;
    {
      auto servers = inner_->core->servers.lock();
      if (const ServerEntry* found = servers->get_server(*via)) name = found->name();
    }
    if (name) {
      std::string joined;
      if (inner_->ssh) {
        for (const auto& hop : inner_->ssh->chain_names(*via)) joined += hop + " \u2192 ";
      }
      via_name = joined + *name;
    }
  }

  St st;
  st.owner = std::string(window);
  st.password = std::move(password);
  st.desktop_request = desktop;
  st.generation_started = inner_->now();
  auto s = std::make_shared<RSession>(new_id(), *entry, std::move(via_name), std::move(duplicate_of),
                                      orv_ssh::audit_fields::server_ref(*entry), std::move(st));
  // Inserted before the gate is asked, so a refused session still exists in the Failed state with
  // its message, and a later attach can start it again.
  inner_->insert(s);

  std::optional<Refusal> refusal;
  if (inner_->drivers.gate) refusal = inner_->drivers.gate(*inner_, *entry);
  if (refusal) {
    Json detail = Json::object();
    detail["rule"] = refusal->rule;
    detail["server"] = s->server_ref;
    inner_->audit(Level::Warn, "remote.blocked", *s, std::move(detail));
    std::lock_guard lock(s->mu);
    s->st.state = State::Failed;
    s->st.code = "policy";
    s->st.message = refusal->message;
  } else {
    inner_->spawn_gen(s, "connect", nullptr);
  }

  Json out = Json::object();
  out["sessionId"] = s->id;
  // The generation just spawned may already be changing the state, so it is read under the lock.
  std::lock_guard lock(s->mu);
  out["state"] = inner_->state_json(*s, s->st);
  return out;
}

Reply RemoteService::attach(std::string_view window, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  bool ask_password = false;
  std::optional<DesktopRequest> desktop;
  if (const Json& options = args.at(1); options.is_object()) {
    const auto ask = options.find("askPassword");
    ask_password = ask != options.end() && ask->is_boolean() && ask->get<bool>();
    if (auto it = options.find("desktop"); it != options.end()) desktop = desktop_of(*it);
  }

  auto s = inner_->session(*id);
  // An unknown session is answered with null and not with an error, so the window can tell it from
  // a session that belongs to another.
  if (!s) return Json(nullptr);

  bool restart = false;
  std::optional<orv_vault::SecretString> wiped;
  {
    std::lock_guard lock(s->mu);
    St& st = s->st;
    // A session with an owner belongs to that window alone. Without an owner, orphan_of names the
    // one window that may take it: if it is "w2", a call from "w3" is turned down. With neither
    // set, any window may attach.
    const bool mine = st.owner ? *st.owner == window : !st.orphan_of || *st.orphan_of == window;
    if (!mine) return std::unexpected(failed_key("be.api.common.sessionNotYours"));
    st.owner = std::string(window);
    st.orphan_of.reset();
    st.move_deadline.reset();
    // Taking the stored password out makes the next generation do without it. It is moved to a
    // variable outside the block, so it is destroyed after the lock is released.
    if (ask_password) wiped = std::exchange(st.password, std::nullopt);
    if (desktop) st.desktop_request = desktop;
    // A session that is running well only changes its owner. It is restarted if it is marked for
    // relinking, has failed, is an RDP session that ended without being closed on purpose, or if a
    // new password is wanted. In the last case a session still connecting is left to go on.
    restart = st.relink || st.state == State::Failed ||
              (s->is_rdp() && st.state == State::Closed && !st.closing) ||
              (ask_password && st.state != State::Connecting);
  }

  if (restart) {
    std::shared_ptr<Task> task;
    std::shared_ptr<orv_vnc::bridge::ViewEnd> view;
    {
      std::lock_guard lock(s->mu);
      St& st = s->st;
      st.reconnects_left = 1;
      // The old generation is taken apart in one locked step, so nobody sees half of it. The view
      // is only moved out here and closed after the lock is released, and the aborted task is
      // handed to the new generation.
      if (auto rdp = std::exchange(st.rdp, nullptr)) rdp->stop();
      task = std::move(st.task);
      if (task) task->abort();
      view = std::move(st.view);
    }
    if (view) inner_->close_view(std::move(view));
    inner_->spawn_gen(s, "attach", std::move(task));
  }

  std::lock_guard lock(s->mu);
  return inner_->state_json(*s, s->st);
}

// Each session is locked in turn, so the list is not one snapshot of all of them. Sorting by id
// makes the order independent of how sessions() returns them.
Reply RemoteService::list_live() const {
  std::vector<std::pair<std::string, Json>> records;
  for (const auto& s : inner_->sessions()) {
    std::lock_guard lock(s->mu);
    records.emplace_back(s->id, inner_->list_live(*s, s->st));
  }
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (auto& [id, record] : records) out.push_back(std::move(record));
  return out;
}

Reply RemoteService::test(const Args& args) {
  std::optional<orv_vault::SecretString> password;
  if (const Json& options = args.at(1); options.is_object()) {
    if (auto it = options.find("password"); it != options.end() && it->is_string()) {
      auto& text = it->get_ref<const std::string&>();
      // An empty password counts as none given, and the plan hook is then asked for one.
      if (!text.empty()) password.emplace(text);
    }
  }
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto entry = remote_entry(*inner_->core, *id);
  if (!entry) return std::unexpected(failed_key("be.api.common.serverNotFound"));

  const bool rdp = entry->protocol() == "rdp";
  // A refusal is a normal result with ok set to false, so the window can show its message like
  // that of a failed test.
  auto refusal = inner_->drivers.gate ? inner_->drivers.gate(*inner_, *entry) : std::nullopt;
  if (refusal) {
    Json out = Json::object();
    out["ok"] = false;
    out["code"] = "policy";
    out["message"] = refusal->message;
    return out;
  }
  if (!password && inner_->drivers.vnc_plan) {
    auto planned = inner_->drivers.vnc_plan(*inner_, *entry, false);
    if (!planned) return std::unexpected(std::move(planned.error()));
    password = std::move(*planned);
  }
  if (!inner_->drivers.test) return std::unexpected(ApiError::not_implemented(args.channel()));

  // The request's worker waits; the test itself runs on the network runtime.
  auto result = std::make_shared<std::promise<Reply>>();
  auto done = result->get_future();
  // The handler turns an exception into an error value, so the waiting side gets a Reply either
  // way. The call blocks until then and must not occupy a thread that the executor needs to run
  // the test.
  asio::co_spawn(inner_->executor(), inner_->drivers.test(inner_, std::move(*entry), std::move(password), rdp),
                 [result](std::exception_ptr e, Json value) {
                   if (e) {
                     result->set_value(std::unexpected(failed(std::make_error_code(std::errc::operation_canceled))));
                   } else {
                     result->set_value(std::move(value));
                   }
                 });
  try {
    return done.get();
  } catch (const std::future_error&) {  // the runtime stopped first
    return std::unexpected(failed(std::make_error_code(std::errc::operation_canceled)));
  }
}

Reply RemoteService::report_clipboard(std::string_view window, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto direction = args.string(1);
  if (!direction) return std::unexpected(std::move(direction.error()));
  if (*direction != "in" && *direction != "out") {
    return std::unexpected(args.bad(1, orv_i18n::Msg("be.api.remote.inOrOut").render()));
  }
  auto n = args.number(2);
  if (!n) return std::unexpected(std::move(n.error()));
  // NaN is replaced first because std::clamp would let it through, and converting NaN to an
  // integer is undefined. -5 becomes 0 and 2e12 becomes 1e12, which fits the unsigned type.
  const double clamped = std::isnan(*n) ? 0.0 : std::clamp(*n, 0.0, 1e12);
  inner_->report_clipboard(window, *id, *direction, static_cast<std::uint64_t>(clamped));
  return Json(nullptr);
}

}  // namespace orv_api::remote
