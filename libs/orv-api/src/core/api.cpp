/*
 * Builds the application's services, routes requests to them and takes them down again. open_with
 * loads the data files, creates the core and the services around it, and hands them over to one
 * Api object. A request passes from call_from to dispatch, which asks the services in a fixed
 * order and leaves the remaining channels to own_channel. Settings and policy changes fan out from
 * settings_hooks and on_policy_reloaded, which share the last known settings. Startup and shutdown
 * both depend on their order, since services use one another's connections, logs and tasks.
 */
#include "orv_api/api.hpp"
#include "orv_api/ai/slots.hpp"

#include <sys/stat.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "core/arms.hpp"
#include "orv_api/ai/agent/service.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/compare.hpp"
#include "orv_api/diag.hpp"
#include "orv_api/diag_service.hpp"
#include "orv_api/dialogs.hpp"
#include "orv_api/edit/service.hpp"
#include "orv_api/errcode.hpp"
#include "orv_api/batch/service.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_api/mcp/cli_link.hpp"
#include "orv_api/monitor/service.hpp"
#include "orv_api/notifier.hpp"
#include "orv_api/policy/adapters.hpp"
#include "orv_api/policy/service.hpp"
#include "orv_api/portability/service.hpp"
#include "orv_api/remote/external.hpp"
#include "orv_api/extpm/service.hpp"
#include "orv_api/remote/service.hpp"
#include "orv_api/remote/vnc_driver.hpp"
#include "orv_api/recording/hooks.hpp"
#include "orv_api/serial/service.hpp"
#include "orv_api/sftp/service.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_api/tunnels/service.hpp"
#include "orv_api/vault_ops.hpp"
#include "orv_core/envvar.hpp"
#include "orv_core/utf8.hpp"
#include "orv_diag/log.hpp"
#include "orv_diag/sysinfo.hpp"
#include "orv_i18n/message.hpp"
#include "orv_policy/parse.hpp"
#include "orv_vault/migration.hpp"

namespace orv_api {

namespace {

using Clock = std::chrono::steady_clock;

// The signed-in user for the audit records: the first of USER, USERNAME and
// LOGNAME that is set, not empty and valid UTF-8.
std::string audit_user() {
  for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
    auto value = orv_core::envvar::process_env(name);
    if (value && !value->empty() && orv_core::utf8::is_valid(*value)) return *value;
  }
  return {};
}

// A store file that cannot be read fails the start with a text that names
// the file and the reason, for the start-failure box.
ApiError store_failure(const std::filesystem::path& path, const orv_store::error::Error& e) {
  // A foundation error goes through the general conversion without the path; the others get the
  // file's path in front of their text.
  if (e.is_foundation()) return failed(e);
  return ApiError::failed(orv_i18n::param_text(path) + ": " + e.display());
}

// The machine's policy file and its former location, or the caller's file
// alone; the last-good copy lives in the data folder.
std::shared_ptr<orv_policy::manager::PolicyManager> policy_manager(const std::filesystem::path& data_dir,
                                                                   const ApiOptions& options) {
  orv_policy::manager::ManagerOptions policy;
  // A path from the caller leaves the legacy path unset, so the machine's own policy files are not
  // consulted here.
  if (options.policy_path) {
    policy.path = *options.policy_path;
  } else {
    auto paths = orv_policy::parse::policy_paths();
    policy.path = std::move(paths.primary);
    policy.legacy_path = std::move(paths.legacy);
  }
  policy.cache_path = data_dir / "policy-lastgood.json";
  if (options.policy_owner) policy.file_rules.owner = *options.policy_owner;
  auto manager = orv_policy::manager::PolicyManager::create(std::move(policy));
  // Loaded before it is returned, because the settings store and the service rules built next
  // already ask for policy values.
  manager->load();
  return manager;
}

}  // namespace

// Starts everything in dependency order: data files, logs and vault, the worker runtime, the
// policy and settings, the core, then the services. An unreadable server, known-host or bookmark
// file, or a runtime that does not start, ends it with an error. Vault migration trouble and
// damaged files are only noted in the report, which the core keeps.
std::expected<std::shared_ptr<Api>, ApiError> Api::open_with(const std::filesystem::path& data_dir,
                                                             std::shared_ptr<EventSink> sink,
                                                             ApiOptions options) {
  StartupReport report{std::nullopt, std::move(options.location), std::nullopt};
  // Runs before the vault object below opens the same file, so that the vault finds the migrated
  // form. A failed migration is reported and the start goes on.
  if (auto migrated = orv_vault::migration::migrate_v1(data_dir / "vault.json"); migrated) {
    report.vault_migrated = *migrated;
  } else {
    report.vault_migration_error = migrated.error().display();
  }

  // A damaged file does not stop the start: what of it reads is loaded, and
  // the window is told what was kept and where the damaged bytes are.
  const auto note_damage = [&report](const std::optional<orv_store::recovery::Recovered>& damaged) {
    if (!damaged) return;
    orv_diag::warn("store", "a data file did not read whole; the start goes on with what was kept",
                   {{"file", orv_i18n::param_text(damaged->file)},
                    {"kept_as", orv_i18n::param_text(damaged->kept_as)},
                    {"reason", damaged->reason},
                    {"kept", damaged->kept},
                    {"lost", damaged->lost}});
    report.damaged.push_back(damaged->to_json());
  };
  orv_store::servers::ServerStore servers(data_dir / "servers.json");
  orv_store::known_hosts::KnownHosts known_hosts(data_dir / "known_hosts.json");
  orv_store::bookmarks::BookmarkStore bookmarks(data_dir / "bookmarks.json");
  // Two outcomes are kept apart here and for the next two stores: an error ends the start, while a
  // success may still carry a damage note.
  if (auto loaded = servers.load_at_start(); !loaded) {
    return std::unexpected(store_failure(servers.path(), loaded.error()));
  } else {
    note_damage(*loaded);
  }
  if (auto loaded = known_hosts.load_at_start(); !loaded) {
    return std::unexpected(store_failure(data_dir / "known_hosts.json", loaded.error()));
  } else {
    note_damage(*loaded);
  }
  if (auto loaded = bookmarks.load_at_start(); !loaded) {
    return std::unexpected(store_failure(data_dir / "bookmarks.json", loaded.error()));
  } else {
    note_damage(*loaded);
  }

  auto os_store = options.os_store ? std::move(options.os_store) : system_os_store(data_dir);
  // The sealer is made from the OS store while this function still holds it; the store itself is
  // moved into the vault a few lines down.
  auto sealer = logs::os_sealer(os_store);
  auto log_keys = std::make_shared<orv_log::key::LogKeyStore>(data_dir, sealer);
  auto audit_log = std::make_shared<orv_log::logger::AuditLogger>(
      data_dir / "logs", audit_user(), orv_diag::sysinfo::host_name(), log_keys);
  auto vault = orv_vault::vault::Vault::with_kdf(data_dir / "vault.json", std::move(os_store),
                                                 options.vault_kdf.value_or(orv_vault::vault::KdfCost{}));
  vault->load();  // an unreadable vault file shows in its status

  // Started only after the stores have loaded, so a data file that cannot be read returns early
  // with no runtime to stop.
  auto runtime = Runtime::start(Runtime::kWorkers, "orv-net");
  if (!runtime) return std::unexpected(failed(runtime.error()));

  // A caller's audit replaces the log as the place where the core and its services record events.
  // The audit log is created in either case, because the log, recording and AI services take it
  // directly.
  std::shared_ptr<orv_core::audit::Audit> audit = std::move(options.audit);
  if (!audit) audit = audit_log;

  // Remembered from before the policy load, to tell below whether the policy's messages were
  // rendered in another language than the one finally chosen.
  const std::string policy_language(orv_i18n::language());
  auto policy = policy_manager(data_dir, options);
  auto settings =
      orv_store::settings::SettingsStore(data_dir / "settings.json", orv_core::Platform::Linux).with_policy(policy);
  // Unlike the three stores above, this load has no error to return: it yields at most a damage
  // note.
  note_damage(settings.load_at_start());
  // The stores, vault and report move into the core here, so code below must reach them through
  // it. The policy, audit and runtime pointers are copied and stay usable.
  auto core = std::make_shared<Core>(Core::Parts{
      std::move(sink), audit, *runtime, data_dir, std::move(servers), std::move(bookmarks),
      std::move(known_hosts), policy, std::move(settings), std::move(vault), std::move(report),
      options.apply_language});

  // These calls need the settings and the policy together, so they cannot run before the core
  // holds both.
  core->apply_power_mode();
  core->apply_language();
  // The policy is read before the settings can name the language (the policy
  // may lock it), so its warnings and error are read again in the user's.
  if (orv_i18n::language() != policy_language) policy->load();
  core->apply_diag_level();
  auto policy_service = std::make_shared<policy::PolicyService>(core);

  recording::ServiceOptions recording_options;
  // Recording gets the audit log itself, not the audit a caller may have put in its place.
  recording_options.audit_log = audit_log;
  recording_options.locked_keys = policy::locked_keys(policy);
  auto recording_service = std::make_shared<recording::RecordingService>(core, std::move(recording_options));
  recording_service->start_pruning();

  auto logs = std::make_shared<logs::LogsService>(*core, audit_log, log_keys, recording_service->notifier());
  auto syslog = std::make_shared<syslog::SyslogService>(*core, sealer);
  // The forwarder is attached before the log services start and before the policy is announced, so
  // that audit records written by those steps reach it.
  audit_log->add_listener(syslog->forwarder());
  logs->start();
  syslog->start();
  policy_service->announce();

  // The session services register here as they come.
  // Every terminal kind's output to a window shares that window's budget.
  auto pacer = std::make_shared<OutputPacer>();
  localpty::Options local_options;
  local_options.pacer = pacer;
  auto local_service = std::make_shared<localpty::LocalPtyService>(core, std::move(local_options));
  // The shell rules are set before the service is handed to anything that could open a shell.
  local_service->set_policy(policy::shell_policy(policy));
  local_service->set_cli_policy(policy::cli_policy(policy));
  local_service->set_recording(recording::local_shell_recording(recording_service));
  ssh::ServiceOptions ssh_options;
  ssh_options.pacer = pacer;
  recording::install_ssh_hooks(ssh_options.hooks, recording_service);
  // Captures the power object alone. Capturing the core would have the core's own SSH service keep
  // it alive through this hook.
  ssh_options.hooks.set_sessions = [guard = core->power](std::size_t live) { guard->set_sessions(live); };
  auto ssh_service = std::make_shared<ssh::SshService>(core, std::move(ssh_options));
  auto sftp_service = std::make_shared<sftp::SftpService>(core, ssh_service);
  // Active transfers are reported to the same power object as live sessions, but as a separate
  // number.
  sftp_service->inner()->host->set_transfers.set(
      [guard = core->power](std::size_t active) { guard->set_transfers(active); });
  auto compare_service = std::make_shared<compare::CompareService>(core, sftp_service);
  auto edit_service = edit::EditService::create(core, sftp_service);
  monitor::Options monitor_options;
  monitor_options.rules = policy::monitor_rules(policy);
  // Monitoring borrows connections from the SSH and SFTP services, so both must exist by now.
  auto monitor_service = std::make_shared<monitor::MonitorService>(
      core, monitor::session_connections(ssh_service, sftp_service), std::move(monitor_options));
  serial::ServiceOptions serial_options;
  serial_options.rules = policy::serial_rules(policy);
  auto serial_service = std::make_shared<serial::SerialService>(core, serial::recorder_for(recording_service), std::nullopt,
                                                                std::move(serial_options));
  auto remote_drivers = remote::drivers(policy::remote_rules(policy));
  auto remote_service = std::make_shared<remote::RemoteService>(core, ssh_service, std::move(remote_drivers));
  remote_external::ExternalOptions external_options;
  external_options.policy = remote_external::policy_source(policy::remote_rules(policy));
  auto remote_external = std::make_shared<remote_external::RemoteExternal>(core, std::move(external_options));
  remote_external->set_tunnel_opener(remote_external::leased_opener(core, ssh_service->state()));
  // Tells the AI service which saved server a session belongs to. The two optionals say different
  // things: an empty outer one means that no service knows the session, an empty inner one that
  // the session is known but has no server. SSH is asked first, then serial, then local shells.
  // The weak pointers let a service go away while the AI service lives on; it is then skipped.
  auto ai_service = ai::AiService::create(
      core,
      [weak_ssh = std::weak_ptr<ssh::SshService>(ssh_service),
             weak_serial = std::weak_ptr<serial::SerialService>(serial_service),
             weak_local = std::weak_ptr<localpty::LocalPtyService>(local_service)](
                std::string_view session) -> std::optional<std::optional<std::string>> {
        if (auto ssh = weak_ssh.lock()) {
          if (auto id = ssh->session_server_id(session)) return std::optional<std::string>(std::move(*id));
        }
        if (auto serial = weak_serial.lock()) {
          if (auto known = serial->session_server_id(session)) return known;
        }
        if (auto local = weak_local.lock()) {
          if (auto known = local->shell_server_id(session)) return known;
        }
        return std::nullopt;
      },
      audit_log);
  // The window registry closes sessions when their window goes away. The session services are held
  // strongly here. AI, compare and edit are reached through weak pointers, so their callbacks do
  // nothing once the service is gone.
  tabs::Sessions sessions;
  sessions.ai_window_gone = [weak_ai = std::weak_ptr<ai::AiService>(ai_service)](std::string_view window) {
    if (auto strong = weak_ai.lock()) strong->on_window_gone(window);
  };
  sessions.serial = serial_service;
  sessions.ssh = ssh_service;
  sessions.remote = remote_service;
  sessions.sftp = sftp_service;
  sessions.localpty = local_service;
  sessions.cancel_compares = [weak_compare = std::weak_ptr<compare::CompareService>(compare_service)] {
    if (auto strong = weak_compare.lock()) strong->cancel_all();
  };
  sessions.close_edits = [weak_edit = std::weak_ptr<edit::EditService>(edit_service)] {
    if (auto strong = weak_edit.lock()) strong->close_all();
  };
  auto windows = std::make_shared<tabs::Windows>(core->prompts, core->audit, std::move(sessions));
  std::weak_ptr<tabs::Windows> weak = windows;
  (*runtime)->every(tabs::kSweepPeriod, [weak] {
    auto strong = weak.lock();
    if (!strong) return false;
    strong->sweep(Clock::now());
    return true;
  });

  auto guard_service = guard::GuardService::create(core);
  // With the local service gone, the answer is false: the id is not taken for a local shell.
  guard_service->set_local_session_probe(
      [weak_local = std::weak_ptr<localpty::LocalPtyService>(local_service)](std::string_view id) {
        auto local = weak_local.lock();
        return local && local->is_shell_session(id);
      });
  // Answers with the same two optionals as the AI service's lookup above, but asks the SSH state
  // and the local shells only.
  guard_service->set_session_server_probe(
      [weak_ssh = std::weak_ptr<ssh::ServiceState>(ssh_service->state()),
       weak_local = std::weak_ptr<localpty::LocalPtyService>(local_service)](
          std::string_view id) -> std::optional<std::optional<std::string>> {
        if (auto state = weak_ssh.lock()) {
          if (auto server = state->session_server_id(id)) {
            // An empty id becomes "known, but without a server". Returning std::nullopt here would
            // say "session unknown" instead, and passing the empty text on would name a server
            // with no id.
            if (server->empty()) return std::optional<std::string>();
            return std::optional<std::string>(std::move(*server));
          }
        }
        if (auto local = weak_local.lock()) return local->shell_server_id(id);
        return std::nullopt;
      });
  // The core stores this hook, so a strong pointer would make the core keep the guard alive. A
  // guard that is gone answers false, which does not allow the change.
  core->guard_server_off.set([weak_guard = std::weak_ptr<guard::GuardService>(guard_service)] {
    auto strong = weak_guard.lock();
    return strong && strong->allows_server_off();
  });

  auto updates_service = updates::UpdatesService::with_options(core, std::move(options.updates));
  // The update settings an administrator fixes are never taken from the user's file.
  updates_service->set_locked_keys_source([policy] { return policy->locked_keys(); });
  auto key_service = std::make_shared<keys::KeysService>(core);
  {
    // Installed once, holding the terminal service weakly.
    std::weak_ptr<ssh::ServiceState> weak_ssh = ssh_service->state();
    // Lets the key service reuse a terminal's open connection. A session counts only while it has
    // both a connection and a shell; any other case reads as no connection.
    key_service->terminal_connections.set([weak_ssh](std::string_view id) -> std::optional<keys::OpenConnection> {
      auto state = weak_ssh.lock();
      if (!state) return std::nullopt;
      auto session = state->session(id);
      if (!session) return std::nullopt;
      // Held across the check and the copy of the connection, so that the connection cannot be
      // cleared between the two.
      auto live = session->live.lock();
      if (!live->conn || !live->shell) return std::nullopt;
      return keys::OpenConnection{live->conn, session->entry};
    });
    // With the terminal service gone, the set is empty, as if no terminal were open.
    core->terminal_servers.set([weak_ssh] {
      auto state = weak_ssh.lock();
      return state ? state->server_ids() : std::set<std::string>{};
    });
  }
  auto cert_service = std::make_shared<certs_agent::CertsAgentService>(core);
  tunnels::ServiceOptions tunnel_options;
  tunnel_options.policy = policy::tunnel_rules(policy);
  auto tunnel_service = std::make_shared<tunnels::TunnelService>(core, ssh_service, std::move(tunnel_options));
  auto extpm_service = std::make_shared<extpm::ExtPmService>(core);
  extpm_service->start();
  // From here on the locals are moved into the Api one by one and are null afterwards. Later steps
  // must use the member, for example api->ssh_ and not ssh_service.
  auto api = std::make_shared<Api>(Private{}, std::move(core), std::move(windows), std::move(*runtime));
  api->audit_log_ = std::move(audit_log);
  api->logs_ = std::move(logs);
  api->recording_ = std::move(recording_service);
  api->syslog_ = std::move(syslog);
  api->keys_ = std::move(key_service);
  api->ssh_ = std::move(ssh_service);
  api->tunnels_ = std::move(tunnel_service);
  api->certs_ = std::move(cert_service);
  api->localpty_ = std::move(local_service);
  api->mcp_ = mcp::McpService::create(api->core_, api->ssh_);
  // The option hook and the bridge source are set before the first reconcile at the end of this
  // function.
  api->mcp_->set_options_hook(std::move(options.mcp_options));
  api->mcp_->set_bridge_source(options.mcp_bridge ? std::optional(mcp::BridgeSource{*options.mcp_bridge, {}})
                                                  : mcp::shipped_bridge_source());
  // The local service was built long before the MCP service existed, so the link between them can
  // only be made now.
  api->localpty_->set_link(std::make_shared<mcp::McpCliLink>(api->mcp_));
  api->serial_ = std::move(serial_service);
  api->remote_ = std::move(remote_service);
  api->remote_external_ = std::move(remote_external);
  api->sftp_ = std::move(sftp_service);
  api->compare_ = std::move(compare_service);
  api->edit_ = std::move(edit_service);
  api->monitor_ = std::move(monitor_service);
  api->updates_ = std::move(updates_service);
  api->ai_ = std::move(ai_service);
  // The first check waits 30 seconds; the main window does not have to exist.
  api->updates_->manager()->reschedule();
  api->policy_ = std::move(policy_service);
  // Takes the guard while the local pointer still holds it; guard_ is not filled until a few lines
  // below.
  api->batch_ = std::make_shared<batch::BatchService>(api->core_, api->ssh_, guard_service, api->core_->batch_sets);
  // The caller may supply a clock of its own; otherwise the steady clock is used, which does not
  // jump when the system time is changed.
  api->portability_ = std::make_shared<portability::PortabilityService>(
      api->core_, options.portability_clock ? std::move(options.portability_clock)
                                            : portability::SteadyClock([] { return std::chrono::steady_clock::now(); }));
  api->guard_ = std::move(guard_service);
  // Needs the AI, SSH and guard members, so it follows their assignments.
  api->agent_ = ai::agent::AgentService::create(api->ai_, api->ssh_, api->guard_);
  // One command at a time on a terminal's connection, whoever asks.
  api->agent_->set_slots(ai::slots::ConnSlots::create());
  api->mcp_->set_agent(api->agent_);
  // The agent's cards also wait in the MCP inbox, beside external requests.
  api->agent_->set_card_hook([weak = std::weak_ptr<mcp::McpService>(api->mcp_)](std::string_view kind, const Json& payload) {
    if (auto mcp = weak.lock()) mcp->builtin_event(kind, payload);
  });
  api->extpm_ = std::move(extpm_service);
  // Gives the first policy reload something to compare with. If the settings cannot be read, the
  // slot stays empty and on_policy_reloaded handles that case.
  if (auto loaded = api->core_->settings.load()) api->swap_last_settings(std::move(*loaded));
  // Started after the service members are filled in, because a reload calls into many of them. The
  // callback is weak since the Api owns the policy service, and a strong one would keep the Api
  // from ever being destroyed.
  api->policy_->start([weak = std::weak_ptr<Api>(api)] {
    if (auto strong = weak.lock()) strong->on_policy_reloaded();
  });
  // Last, when the agent and the hooks it may need are in place.
  api->mcp_->reconcile();
  return api;
}

// Fills only the core, the windows and the runtime. open_with assigns the services afterwards,
// which is why the hooks and shutdown() test them for null.
Api::Api(Private, std::shared_ptr<Core> core, std::shared_ptr<tabs::Windows> windows,
         std::shared_ptr<Runtime> runtime)
    : core_(std::move(core)), windows_(std::move(windows)), runtime_(std::move(runtime)) {}

Api::~Api() {
  // The watcher would otherwise outlive the facade it reports to.
  core_->policy->stop_watch();
  std::shared_ptr<Runtime> runtime;
  {
    std::lock_guard lock(runtime_mu_);
    // Taken out under the lock but shut down after it is released. When shutdown() has already
    // run, the pointer is null and nothing is left to do; otherwise the runtime is stopped here
    // without a waiting time.
    runtime = std::move(runtime_);
  }
  if (runtime) runtime->shutdown(std::chrono::milliseconds(0));
}

// ---- Requests ----------------------------------------------------------------

Reply Api::call_from(std::optional<std::string_view> window, std::string_view channel,
                     std::vector<Json> args) {
  // The clock covers the dispatch and the completing and logging of an error, so a slow failure is
  // measured whole.
  const auto start = Clock::now();
  Reply outcome = dispatch(window, channel, std::move(args));
  if (!outcome) {
    // Completed before it is logged, so that the log and the caller see the same error.
    errcode::complete(outcome.error());
    diag::log_ipc_error(channel, outcome.error());
  }
  const auto end = Clock::now();
  // Two equal clock readings count as zero time.
  diag::log_slow_call(channel, end > start ? end - start : Clock::duration::zero());
  return outcome;
}

// For callers that have no window; dispatch then uses the label "main".
Reply Api::call(std::string_view channel, std::vector<Json> args) {
  return call_from(std::nullopt, channel, std::move(args));
}

// Offers the channel to one service after another. An empty optional means "not mine", while a
// reply, even one holding an error, ends the search. The order matters wherever two services could
// claim the same channel, so a new service has to be placed with that in mind.
Reply Api::dispatch(std::optional<std::string_view> window, std::string_view channel,
                    std::vector<Json> args) {
  const std::string_view label = window.value_or("main");
  // A view over the request's values for the services to read. Secret values in args are therefore
  // wiped only after the service has answered.
  const Args a(channel, args);
  // Imports and undos may change the settings; the services then re-read them.
  if (auto r = portability_->call(channel, a)) {
    // Taken whether or not the reply is an error: a request that failed part of the way may still
    // have changed the settings.
    if (auto change = portability_->take_settings_change()) settings_hooks(change->first, change->second);
    return std::move(*r);
  }
  // The other services, in their fixed order; the first that claims the
  // channel answers it.
  if (auto r = keys_->call(channel, a)) return std::move(*r);
  if (auto r = certs_->call(channel, a)) return std::move(*r);
  if (auto r = ssh_->call(label, channel, a)) return std::move(*r);
  if (auto r = tunnels_->call(label, channel, a)) return std::move(*r);
  if (auto r = remote_->call(label, channel, a)) return std::move(*r);
  if (auto r = remote_external_->call(channel, a)) return std::move(*r);
  if (auto r = serial_->call(label, channel, a)) return std::move(*r);
  if (auto r = localpty_->call(label, channel, a)) return std::move(*r);
  if (auto r = mcp_->call(label, channel, a)) return std::move(*r);
  if (auto r = sftp_->call(label, channel, a)) return std::move(*r);
  if (auto r = compare_->call(channel, a)) return std::move(*r);
  if (auto r = edit_->call(channel, a)) return std::move(*r);
  if (auto r = monitor_->call(channel, a)) return std::move(*r);
  if (auto r = power::call(*core_->power, channel, a)) return std::move(*r);
  if (auto r = notifier::call(*core_, channel, a)) return std::move(*r);
  if (auto r = syslog_->call(channel, a)) return std::move(*r);
  if (auto r = recording_->call(channel, a)) return std::move(*r);
  if (auto r = logs_->call(channel, a)) return std::move(*r);
  if (auto r = updates_->call(channel, a)) return std::move(*r);
  if (auto r = diag::call(core_, channel, a)) return std::move(*r);
  if (auto r = policy_->call(channel, a)) return std::move(*r);
  if (auto r = guard_->call(channel, a)) return std::move(*r);
  if (auto r = extpm_->call(channel, a)) {
    // The router wiped the request's text; the parsed values go as well.
    if (extpm::holds_secrets(channel)) extpm::wipe_args(args);
    return std::move(*r);
  }
  // Reached only when the service above did not claim the channel itself.
  if (channel == "extpm:chooseCli") return extpm::choose_cli_hook(*core_, a.at(0));
  if (auto r = agent_->call(label, channel, a)) return std::move(*r);
  if (auto r = ai_->call(label, channel, a)) {
    // Key texts do not outlive the request that carried them.
    if (ai::carries_keys(channel)) {
      for (Json& arg : args) ai::wipe_strings(arg);
    }
    return std::move(*r);
  }
  if (auto r = batch_->call(label, channel, a)) return std::move(*r);
  // Tried last, so a service that claims one of these names wins over the built-in handler. A name
  // found nowhere is answered with "not implemented".
  if (auto arm = arms::find(channel)) return own_channel(*arm, label, a);
  return std::unexpected(ApiError::not_implemented(channel));
}

// First half of the private-key export, run before a target path is known; keys_export_private_to
// is the second. On failure the error side holds a finished Reply that can be sent back unchanged.
std::expected<std::string, Reply> Api::keys_export_private_prepare(std::span<const Json> args) {
  return keys_->export_prepare(Args("keys:exportPrivate", args));
}

Reply Api::keys_export_private_to(std::span<const Json> args, const std::filesystem::path& path) {
  const Args a("keys:exportPrivate", args);
  // The account id is read again from the same arguments, so the second half does not rely on
  // anything remembered from the first.
  auto account_id = a.string(0);
  if (!account_id) return std::unexpected(std::move(account_id.error()));
  return keys_->export_to(*account_id, path);
}

// Handles the channels that belong to the facade itself, grouped by the function that serves them.
// Arms not listed here fall through to arms::stores, which also receives this object; a new arm
// therefore lands there unless it gets a case.
Reply Api::own_channel(arms::Arm arm, std::string_view window, const Args& args) {
  switch (arm) {
    case arms::Arm::ServersLoad:
    case arms::Arm::ServersSaveServer:
    case arms::Arm::ServersDeleteServer:
    case arms::Arm::ServersSaveGroup:
    case arms::Arm::ServersDeleteGroup:
    case arms::Arm::ServersMove:
    case arms::Arm::ServersMoveMany:
      return arms::servers(arm, *core_, args);
    case arms::Arm::VaultReset: {
      // A refused reset keeps the vault's data key, and so the AI keys it sealed.
      Reply reset = arms::vault(arm, *core_, args);
      if (reset) ai_->on_vault_reset();
      return reset;
    }
    case arms::Arm::VaultStatus:
    case arms::Arm::VaultUnlock:
    case arms::Arm::VaultLock:
    case arms::Arm::VaultSetMaster:
    case arms::Arm::VaultList:
    case arms::Arm::VaultSave:
    case arms::Arm::VaultRemove:
    case arms::Arm::VaultForServer:
    case arms::Arm::VaultClearSecret:
    case arms::Arm::VaultReveal:
    case arms::Arm::VaultResetPreview:
    case arms::Arm::VaultRecoveryCreate:
    case arms::Arm::VaultRecoveryRemove:
    case arms::Arm::VaultRecoveryCopy:
    case arms::Arm::VaultRecover:
    case arms::Arm::VaultRotateKey:
      return arms::vault(arm, *core_, args);
    case arms::Arm::SettingsUserThemes:
    case arms::Arm::ThemesList:
    case arms::Arm::ThemesSave:
    case arms::Arm::ThemesRemove:
      return arms::themes(arm, *core_, args);
    case arms::Arm::TabsClaim: {
      auto token = args.string(0);
      if (!token) return std::unexpected(std::move(token.error()));
      // The claiming window is the caller's label and not an argument, so a page cannot name
      // another window here. A call without a window claims for "main".
      return tabs_claim(window, *token);
    }
    case arms::Arm::EditChooseProgram:
      // This path opens no dialog and simply answers null.
      return Json(nullptr);
    case arms::Arm::DataDamaged:
      // The notes that open_with collected while loading the data files, one for each file that
      // did not read whole.
      return core_->startup.damaged;
    default:
      return arms::stores(arm, *this, *core_, args);
  }
}

// Passes a settings change on to the services that hold values derived from it. Those with a
// comparison to make get both states; the others read the new one by themselves.
void Api::settings_hooks(const orv_store::settings::AppSettings& previous,
                         const orv_store::settings::AppSettings& next) {
  // Stored first, so that a policy reload arriving from now on compares with the new settings and
  // does not announce this same change again.
  swap_last_settings(next);
  if (logs_) logs_->on_settings_saved(previous, next);
  if (syslog_) syslog_->on_settings_saved(previous, next);
  if (recording_) recording_->on_settings_saved();
  if (updates_) updates_->on_settings_saved(previous, next);
  if (guard_) guard_->on_settings_saved(previous.guard, next.guard);
  if (ai_) ai_->on_settings_saved();
  // The agent has one refresh entry, which serves settings and policy changes alike.
  if (agent_) agent_->on_policy_reload();
  core_->apply_language();
  core_->apply_diag_level();
  core_->power->set_mode(power::mode_of_setting(next.session.prevent_sleep));
  // After the other services have taken over the new settings, so that the MCP state is worked out
  // from the result.
  if (mcp_) mcp_->reconcile();
}

// Stores the new value and returns the one it replaces in a single locked step, so two changes at
// once cannot both see the same predecessor. The result is empty the first time.
std::optional<orv_store::settings::AppSettings> Api::swap_last_settings(orv_store::settings::AppSettings next) {
  std::lock_guard lock(last_settings_mu_);
  return std::exchange(last_settings_, std::move(next));
}

// Runs when the policy file has changed. Policy-driven parts are refreshed first; then the
// settings are read again, since a policy can lock values in them, and the change is passed on as
// if the user had saved it.
void Api::on_policy_reloaded() {
  if (guard_) guard_->on_policy_changed();
  core_->extpm_sync_policy();
  if (mcp_) mcp_->on_policy_reload();
  core_->apply_power_mode();
  core_->apply_language();
  core_->apply_diag_level();
  if (ai_) ai_->on_policy_reload();
  if (agent_) agent_->on_policy_reload();
  auto loaded = core_->settings.load();
  // With unreadable settings the policy refresh above still stands; the stored last settings stay
  // as they were and no settings change is announced.
  if (!loaded) return;
  const auto last = swap_last_settings(*loaded);
  // Without an earlier state, the current one stands in for it, so the log services below compare
  // equal values and find no change.
  const auto previous = last.value_or(*loaded);
  // A locked value the new policy changed reaches the windows as a save would,
  // or Settings and the terminals would keep showing the old one.
  Json now = loaded->serialize();
  // The serialized forms are compared, so a reload that leaves the settings as they were sends
  // nothing. If a policy turns a locked value from true to false, the texts differ and one event
  // goes out. With no earlier state the event is sent in any case.
  if (!last || last->serialize() != now) core_->sink->emit("settings:changed", {std::move(now)});
  if (recording_) recording_->on_settings_saved();
  if (logs_) logs_->on_settings_saved(previous, *loaded);
  if (syslog_) syslog_->on_settings_saved(previous, *loaded);
}

// ---- Windows -----------------------------------------------------------------

void Api::set_focused(std::string_view window) { core_->set_focused(window); }

void Api::singleton_set(std::string_view kind, std::string_view window, bool on) {
  windows_->singletons().set(kind, window, on);
}

std::optional<std::string> Api::singleton_owner(std::string_view kind) const {
  return windows_->singletons().owner(kind);
}

void Api::singletons_clear(std::string_view window) { windows_->singletons().clear(window); }

void Api::on_page_reload(std::string_view window) { windows_->on_page_reload(window); }

void Api::on_window_gone(std::string_view window, std::string_view reason) {
  windows_->on_window_gone(window, reason);
}

std::size_t Api::on_renderer_crash(std::string_view window, std::string_view reason) {
  return windows_->on_renderer_crash(window, reason);
}

std::size_t Api::connected_session_count_of(std::string_view window) {
  return windows_->connected_session_count_of(window);
}

void Api::close_all(std::string_view reason) { windows_->close_all(reason); }

// Starts moving a tab from one window to another. The receiving side finishes the move with
// tabs_claim, and tabs_abort gives it up; both name it by its token.
std::expected<std::string, ApiError> Api::tabs_begin(std::string_view from, std::string_view to,
                                                     const Json& desc, Json snapshot,
                                                     Json last_seq, Json client_x, Json client_y) {
  return windows_->begin(from, to, desc, std::move(snapshot), std::move(last_seq),
                         std::move(client_x), std::move(client_y));
}

Json Api::tabs_claim(std::string_view window, std::string_view token) {
  return windows_->claim(window, token);
}

void Api::tabs_abort(std::string_view token) { windows_->abort(token); }

// ---- Folders -----------------------------------------------------------------

std::expected<std::pair<std::filesystem::path, bool>, ApiError> Api::local_open_target(
    const Json& value) const {
  // Only text holding an absolute path is accepted. A relative path and a value of another type
  // end in the same error below, so nothing is resolved against the working directory.
  if (value.is_string()) {
    std::filesystem::path path(value.get<std::string>());
    if (path.is_absolute()) {
      // Worked out before the path is moved into the pair; inside the same expression the path
      // might already be empty.
      const bool runnable = dialogs::is_runnable_file(path);
      return std::pair{std::move(path), runnable};
    }
  }
  return std::unexpected(
      ApiError::failed(orv_i18n::Msg("be.api.dialogs.absolutePathRequired").render()));
}

// The folder set in the settings, or "logs" in the data folder if none is set or the settings
// cannot be read.
std::filesystem::path Api::logs_dir() const {
  if (auto loaded = core_->settings.load(); loaded && !loaded->logging.dir.empty()) {
    return loaded->logging.dir;
  }
  return core_->data_dir / "logs";
}

std::expected<std::filesystem::path, ApiError> Api::recording_reveal_target(std::string_view file) const {
  return recording_->reveal_target(file);
}

std::expected<std::filesystem::path, ApiError> Api::recordings_dir_for_open() const {
  return recording_->open_dir();
}

std::expected<void, ApiError> Api::backup_export_allowed(
    const std::vector<orv_store::portability::view::BackupSection>& sections) const {
  return portability_->export_allowed(sections);
}

std::string Api::backup_export_file_name() const { return portability::export_file_name(); }

Reply Api::backup_export(const std::filesystem::path& path, const orv_store::portability::view::ExportOptions& options) {
  auto result = portability_->export_to(path, options);
  if (!result) {
    // Only the general "failed" code is recorded in the audit; other refusals go back to the
    // caller without a record.
    if (result.error().code == "failed") {
      core_->audit->warn("import.failed", orv_core::audit::detail(Json{{"reason", "export"}}));
    }
    return std::unexpected(std::move(result.error()));
  }
  return orv_store::portability::view::to_json(*result);
}

Reply Api::backup_export_csv(const std::filesystem::path& path,
                             const std::optional<std::vector<std::string>>& server_ids) {
  return portability_->export_csv(path, server_ids);
}

std::expected<std::filesystem::path, ApiError> Api::backups_dir_for_open() const {
  std::filesystem::path dir = portability_->backups_dir();
  std::error_code ec;
  // A folder that already exists is no error here, so opening the backups works before the first
  // backup as well as after it.
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(failed(ec));
  return dir;
}

std::expected<std::filesystem::path, ApiError> Api::logs_dir_for_open() const {
  std::filesystem::path dir = logs_dir();
  std::error_code ec;
  // Created on demand for the same reason: the chosen folder may not exist yet when the user asks
  // to open it.
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(failed(ec));
  return dir;
}

// ---- Remote-desktop viewer streams ----------------------------------------------

std::expected<void, ApiError> Api::remote_stream(std::string_view window, std::string_view session,
                                                 std::function<bool(std::string_view bytes)> sink) {
  return remote_->stream(window, session, std::move(sink));
}

// Returns nothing, so unlike remote_stream and remote_send it gives the caller no error to handle.
void Api::remote_ack(std::string_view window, std::string_view session, std::uint64_t n) {
  remote_->ack(window, session, n);
}

std::expected<void, ApiError> Api::remote_send(std::string_view window, std::string_view session,
                                               std::string_view bytes) {
  return remote_->send(window, session, bytes);
}

// ---- Shutdown ----------------------------------------------------------------

void Api::set_update_hooks(updates::Hooks::Quit quit, updates::Hooks::Reveal reveal) {
  updates_->set_hooks(std::move(quit), std::move(reveal));
}

// Split in two so that the path can be chosen in between; extpm_choose_cli_finish then takes the
// profile id and the path, which may be absent.
std::expected<extpm::ChooseCli, ApiError> Api::extpm_choose_cli_start(const Json& arg) {
  return extpm::choose_cli_start(*core_, arg);
}

Reply Api::extpm_choose_cli_finish(std::string_view profile_id, const std::optional<std::filesystem::path>& path) {
  return extpm::choose_cli_finish(*core_, profile_id, path);
}

void Api::update_started(const std::optional<std::filesystem::path>& result) { updates_->started(result); }

// Stops the services from the outside in: first what starts new work, then the users of
// connections, then the connections, and at the end the logs, the vault and the runtime. The null
// tests cover an Api whose services were not all assigned.
void Api::shutdown() {
  // First, so that no update check starts while the rest is going down.
  if (updates_) updates_->manager()->dispose();
  const tabs::Sessions& s = windows_->sessions();
  constexpr std::string_view kExit = "app-exit";
  // Local shells are closed here and once more after the connections; the second call catches a
  // shell opened in between.
  if (s.localpty) s.localpty->close_all();
  // MCP, the agent and the AI service act on terminals, so they stop while the terminals are still
  // there.
  if (mcp_) mcp_->shutdown();
  if (agent_) agent_->shutdown();
  if (ai_) ai_->shutdown();
  // Before the connections close, so that no collector reports their end.
  if (monitor_) monitor_->cancel_all();
  // Prompts still open are cancelled before the connections close, so that no one is left waiting
  // for an answer during the shutdown.
  core_->prompts.cancel_all();
  if (s.cancel_compares) s.cancel_compares();
  // Before the terminals: a tunnel may lease a terminal's connection, and a
  // file browser riding on one would read its end as a lost connection.
  if (tunnels_) tunnels_->shutdown();
  if (s.sftp) s.sftp->close_all(kExit);
  // Batch runs lease jump hosts and hold connections of their own.
  if (batch_) batch_->shutdown();
  // Ends every terminal without telling the tab hook, clears the jump pool
  // and joins the terminals' tasks.
  if (ssh_) ssh_->shutdown();
  // The collectors were cancelled before the connections closed; waiting for them comes after,
  // when the SSH service has ended its side.
  if (monitor_) monitor_->join_all();
  if (s.remote) s.remote->close_all(kExit);
  if (s.serial) s.serial->close_all(kExit);
  if (s.localpty) s.localpty->close_all();
  // Every terminal has closed its taps: complete the recording files.
  if (recording_) recording_->shutdown();
  if (s.close_edits) s.close_edits();
  core_->extpm_lock_all(orv_extpm::types::LockReason::AppExit);
  // Written before the checkpoint, the flush and the syslog close, so that this record is still
  // part of what they complete.
  core_->audit->info("app.stop", orv_core::audit::AuditFields{});
  audit_log_->checkpoint();
  audit_log_->flush();
  // The forwarder gets 800 milliseconds, so an unreachable syslog server cannot hold up the exit
  // for long.
  syslog_->forwarder()->close(std::chrono::milliseconds(800));
  // After the syslog's close: a reload now would reopen what was just shut.
  policy_->shutdown();
  core_->os_lock_watch.stop();
  core_->power->shutdown();
  core_->cache().clear();
  // Comes after the services that might still have needed a secret have been shut down.
  core_->vault->lock();  // quietly: no record, no event
  {
    std::lock_guard lock(runtime_mu_);
    // Moving the pointer out leaves null behind, so the destructor does not stop the runtime a
    // second time. Tasks still running get up to two seconds.
    if (auto runtime = std::move(runtime_)) runtime->shutdown(std::chrono::seconds(2));
  }
  // Last of all, because tasks on the runtime could write audit records until it stopped.
  audit_log_->dispose();
}

}  // namespace orv_api
