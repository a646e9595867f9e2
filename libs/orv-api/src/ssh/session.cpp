// The session registry: a session's birth, its going live and its end.
#include <algorithm>

#include "orv_api/core.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_rec/textlog.hpp"
#include "orv_ssh/audit_fields.hpp"
#include "core/uuid.hpp"

namespace orv_api::ssh {

using orv_store::servers::ServerEntry;

namespace {

Json user_ref_of(const ServerEntry& entry, const SecretPlan& plan) {
  return orv_ssh::audit_fields::user_ref(entry, credential_of(plan));
}

// The recordings' user reference from the audit one ({"username",
// "credential"?}): the login's user name and its account's label.
orv_rec::recorder::UserRef login_of(const Json& user_ref) {
  const auto text = [&](const char* key) {
    auto it = user_ref.find(key);
    return it != user_ref.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return {text("credential"), text("username")};
}

}  // namespace

Session::Session(ServerEntry entry_, std::string origin_window_, std::optional<std::string> duplicate_of_,
                 std::optional<std::string> startup_command_, SecretPlan plan_, Json server_ref_, Json user_ref_,
                 std::chrono::nanoseconds stall_limit, std::optional<std::string> start_folder_)
    : entry(std::move(entry_)),
      origin_window(std::move(origin_window_)),
      duplicate_of(std::move(duplicate_of_)),
      startup_command(std::move(startup_command_)),
      start_folder(std::move(start_folder_)),
      plan(std::move(plan_)),
      server_ref(std::move(server_ref_)),
      user_ref(std::move(user_ref_)),
      out(Out{output_log::OutputLog(stall_limit, Clock::now()), origin_window, std::nullopt, std::nullopt,
              std::nullopt}) {}

ServiceState::ServiceState(std::shared_ptr<Core> shared_core, ServiceOptions options)
    : Inner(shared_core, jump::JumpPool(shared_core->runtime),
            // Only Inner's own calls use it, while this state lives.
            [this](std::string_view server_id) { return tab_connection(server_id); }),
      stall_limit(options.stall_limit.value_or(kDefaultStallLimit)),
      hooks(std::move(options.hooks)),
      pacer(options.pacer ? std::move(options.pacer) : std::make_shared<OutputPacer>()) {}

ServiceState::~ServiceState() = default;

// ---- Registry ------------------------------------------------------------------

std::shared_ptr<Session> ServiceState::session(std::string_view id) const {
  std::lock_guard lock(sessions_mu);
  auto it = sessions.find(id);
  return it == sessions.end() ? nullptr : it->second;
}

std::vector<std::pair<std::string, std::shared_ptr<Session>>> ServiceState::snapshot() const {
  std::lock_guard lock(sessions_mu);
  return {sessions.begin(), sessions.end()};
}

std::size_t ServiceState::count() const {
  std::lock_guard lock(sessions_mu);
  return sessions.size();
}

void ServiceState::insert_session(const std::string& id, std::shared_ptr<Session> session) {
  std::shared_ptr<Session> replaced;
  std::lock_guard lock(sessions_mu);
  auto& slot = sessions[id];
  replaced = std::move(slot);
  slot = std::move(session);
}

std::string ServiceState::start_session(ServerEntry entry, SecretPlan plan, std::uint32_t cols, std::uint32_t rows,
                                        std::optional<std::string> duplicate_of, std::string window,
                                        std::optional<std::string> startup_command,
                                        std::optional<std::string> start_folder) {
  std::string id = detail::uuid_v4();
  Json server_ref = orv_ssh::audit_fields::server_ref(entry);
  Json user_ref = user_ref_of(entry, plan);
  auto session = std::make_shared<Session>(std::move(entry), std::move(window), std::move(duplicate_of),
                                           std::move(startup_command), std::move(plan), std::move(server_ref),
                                           std::move(user_ref), stall_limit, std::move(start_folder));
  insert_session(id, session);
  emit_state_reason(id, "connecting");
  auto self = shared_from_this();
  AbortHandle handle = tasks.spawn([self, id, session, cols, rows](std::stop_token stop) {
    self->run_session(stop, id, session, cols, rows);
  });
  session->live.lock()->run_task = std::move(handle);
  return id;
}

// ---- Events ----------------------------------------------------------------------

void ServiceState::emit_session(Session& session, std::string_view event, std::vector<Json> args) const {
  std::optional<std::string> owner;
  {
    auto out = session.out.lock();
    owner = out->owner;
  }
  if (!owner) return;
  core()->sink->emit_to(*owner, event, std::move(args));
}

void ServiceState::emit_state_reason(std::string_view id, std::string_view state, std::optional<std::string> message,
                                     std::optional<std::string> reason) const {
  std::vector<Json> args{Json(std::string(id)), Json(std::string(state))};
  if (message || reason) args.push_back(message ? Json(std::move(*message)) : Json(nullptr));
  if (reason) args.push_back(Json(std::move(*reason)));
  if (auto found = session(id)) {
    emit_session(*found, kStateEvent, std::move(args));
  } else {
    core()->sink->emit(kStateEvent, std::move(args));
  }
}

void ServiceState::refresh_power() {
  std::size_t live_count = 0;
  {
    std::lock_guard lock(sessions_mu);
    for (auto& [id, s] : sessions) {
      if (s->live.lock()->shell) ++live_count;
    }
  }
  if (hooks.set_sessions) hooks.set_sessions(live_count);
}

// ---- Going live ------------------------------------------------------------------

std::chrono::nanoseconds ServiceState::detach_interval(std::chrono::nanoseconds limit) {
  return std::clamp<std::chrono::nanoseconds>(limit / 30, std::chrono::milliseconds(20), std::chrono::seconds(1));
}

void ServiceState::go_live(const std::string& id, const std::shared_ptr<Session>& session,
                           std::shared_ptr<Connection> conn, Shell shell_value, std::uint32_t cols,
                           std::uint32_t rows) {
  auto shell = std::make_shared<Shell>(std::move(shell_value));
  if (!this->session(id)) {
    shell->close();
    return;
  }
  TapRequest request{id, &session->entry, login_of(session->user_ref), cols, rows};
  std::shared_ptr<SessionTap> recording;
  if (hooks.start_recording) recording = hooks.start_recording(request);
  const bool recorded = recording != nullptr;
  std::shared_ptr<SessionTap> text_log;
  if (hooks.start_text_log) text_log = hooks.start_text_log(request, effective_terminal(*core(), session->entry));
  auto tap = orv_rec::textlog::MultiTap::combine({std::move(recording), std::move(text_log)});

  auto self = shared_from_this();
  bool registered = false;
  {
    // Checked again under the registry mutex: a session dropped meanwhile
    // must not take the shell into its emptied record.
    std::lock_guard registry(sessions_mu);
    auto it = sessions.find(id);
    registered = it != sessions.end() && it->second == session;
    if (registered) {
      auto live = session->live.lock();
      if (!shell->env_refused().empty()) {
        if (!live->facts) live->facts = Json::object();
        (*live->facts)["envRejected"] = shell->env_refused();
      }
      live->shell = shell;
      live->tap = tap;
      live->cols = cols;
      live->rows = rows;
      const auto interval = detach_interval(stall_limit);
      live->detach_task = tasks.spawn([self, id, session, shell, interval](std::stop_token stop) {
        while (sleep_for(stop, interval)) {
          auto current = self->session(id);
          if (!current) return;
          self->detach_pass(id, current, shell);
        }
      });
    }
  }
  if (!registered) {
    shell->close();
    if (tap) tap->close("closed by user");
    return;
  }
  refresh_power();

  Json facts;
  {
    auto live = session->live.lock();
    facts = live->facts.value_or(Json::object());
  }
  facts["recording"] = recorded;
  {
    auto loaded = core()->settings.load();
    facts["audit"] = loaded ? loaded->logging.enabled : true;
  }
  emit_session(*session, kFactsEvent, {Json(id), std::move(facts)});
  emit_state_reason(id, "connected");

  std::optional<Json> tree;
  {
    auto servers = core()->servers.lock();
    auto marked = servers->mark_connected_now(session->entry.id());
    if (marked && *marked) {
      if (auto json = orv_api::to_json(**marked)) tree = std::move(*json);
    }
  }
  if (tree) core()->sink->emit("servers:changed", {std::move(*tree)});

  if (const TabHook* hook = tab_hook.get()) {
    (*hook)(TabConnected{id, session->entry.id(), session->origin_window});
  }

  auto plan = orv_store::terminal::StartupPlan::of(session->entry.terminal());
  if (session->duplicate_of) plan.start_dir.reset();
  std::vector<std::string> lines;
  // A program started in place of the shell (vim) reads the terminal itself:
  // nothing is typed into it.
  if (!session->startup_command) {
    lines = plan.lines();
    if (session->start_folder && session->live.lock()->type_start_folder) {
      lines.insert(lines.begin(), orv_store::terminal::cd_start_command(*session->start_folder));
    }
  }
  std::optional<std::promise<void>> first_output;
  if (!lines.empty()) {
    first_output.emplace();
    start_startup(std::move(lines), std::move(plan), first_output->get_future().share(), id, session, shell);
  }
  AbortHandle pump = tasks.spawn(
      [self, id, session, shell, conn = std::move(conn), signal = std::move(first_output)](std::stop_token stop) mutable {
        self->pump(stop, id, session, shell, conn, std::move(signal));
      });
  session->live.lock()->pump_task = std::move(pump);
}

// ---- Borrowing ------------------------------------------------------------------

std::optional<OpenedConnection> ServiceState::shared(std::string_view id) const {
  auto found = session(id);
  if (!found) return std::nullopt;
  std::shared_ptr<Connection> conn;
  std::string conn_id;
  {
    auto live = found->live.lock();
    if (!live->conn || !live->shell) return std::nullopt;
    conn = live->conn;
    conn_id = live->conn_id;
  }
  Json entry = found->entry.json();
  // The environment grade is the catalogue's as it is now: a grade changed
  // while the tab is open applies to it at once (the guard, the agent and MCP
  // read it from here). The rest stays as it was when the session connected.
  if (auto server_id = entry.find("id"); server_id != entry.end() && server_id->is_string()) {
    auto servers = core()->servers.lock();
    if (const auto* current = servers->get_server(server_id->get<std::string>())) {
      const Json& now = current->json();
      if (auto env = now.find("environment"); env != now.end()) {
        entry["environment"] = *env;
      } else {
        entry.erase("environment");
      }
    }
  }
  return OpenedConnection{std::move(conn_id), std::move(entry), found->server_ref, found->user_ref,
                          std::move(conn)};
}

// ---- Ending ----------------------------------------------------------------------

void ServiceState::close_later(std::shared_ptr<Connection> conn) {
  if (!conn) return;
  tasks.spawn([conn = std::move(conn)](std::stop_token) mutable {
    conn->close();
    conn.reset();
  });
}

bool ServiceState::connection_in_use_locked(const Connection* conn) {
  {
    std::lock_guard held_lock(held_mu);
    for (auto& [c, n] : held) {
      if (c.get() == conn) return true;
    }
  }
  for (auto& [id, s] : sessions) {
    if (s->live.lock()->conn.get() == conn) return true;
  }
  return false;
}

void ServiceState::drop_session(std::string_view id, std::string_view reason) {
  std::shared_ptr<Session> session;
  Live old;
  bool close_conn = false;
  {
    std::lock_guard lock(sessions_mu);
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    session = std::move(it->second);
    sessions.erase(it);
    {
      auto live = session->live.lock();
      old = std::exchange(*live, Live{});
    }
    if (old.conn) close_conn = !connection_in_use_locked(old.conn.get());
  }
  refresh_power();
  old.run_task.abort();
  old.pump_task.abort();
  old.detach_task.abort();
  if (old.shell) old.shell->close();
  // After the close: a pump that waits for the window goes on, and no longer waits.
  pacer->forget(id);
  if (old.conn) {
    if (close_conn) close_later(std::move(old.conn));
    old.conn.reset();
  }
  if (old.tap) old.tap->close(reason);
  if (old.shell && !shutting_down()) {
    if (const TabHook* hook = tab_hook.get()) {
      std::optional<std::string> replacement;
      const std::string server_id = session->entry.id();
      {
        std::lock_guard lock(sessions_mu);
        for (auto& [other_id, other] : sessions) {
          if (other->entry.id() == server_id && other->live.lock()->shell) {
            replacement = other_id;
            break;
          }
        }
      }
      (*hook)(TabClosed{std::move(replacement), std::string(id), server_id});
    }
  }
  if (old.connected_at) {
    const auto now = Clock::now();
    const auto elapsed = now > *old.connected_at ? now - *old.connected_at : Clock::duration::zero();
    Json detail = Json::object();
    detail["purpose"] = "shell";
    detail["reason"] = std::string(reason);
    detail["durationMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    orv_core::audit::AuditFields fields;
    fields.conn_id = std::string(id);
    fields.server = session->server_ref;
    fields.user = session->user_ref;
    fields.detail = std::move(detail);
    core()->audit->info("ssh.close", std::move(fields));
  }
}

void ServiceState::close_all(std::string_view reason) {
  const std::string_view passed = reason == "user" ? std::string_view("closed by user") : reason;
  std::vector<std::string> ids;
  {
    std::lock_guard lock(sessions_mu);
    for (auto& [id, s] : sessions) ids.push_back(id);
  }
  for (const auto& id : ids) drop_session(id, passed);
}

void ServiceState::shutdown(std::string_view reason) {
  if (shutting_down_.exchange(true)) return;
  close_all(reason);
  {
    std::lock_guard lock(tests_mu);
    for (auto& [id, handle] : tests) handle.abort();
  }
  pool().clear();
  tasks.stop_and_join();
}

}  // namespace orv_api::ssh
