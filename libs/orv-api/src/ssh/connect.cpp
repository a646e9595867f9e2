// A terminal's connection: through the jump chain or directly, then its shell.
#include "orv_api/core.hpp"
#include "orv_api/ssh/env.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_core/encoding.hpp"
#include "orv_core/shell_quote.hpp"

namespace orv_api::ssh {

using orv_ssh::failure::OpenError;
using orv_ssh::records::OpenedClient;
using orv_ssh::records::Purpose;
using orv_store::servers::ServerEntry;

namespace {

// The user's login shell, started in `folder` (where it can go there).
std::string folder_shell_command(std::string_view folder) {
  // The folder is quoted for this inner script. The "--" keeps a name starting with "-" from being
  // read as an option, and ";" instead of "&&" lets the shell start even when cd fails. With exec
  // the login shell replaces sh rather than running beneath it.
  const std::string inner = "cd -- " + orv_core::shell_quote(folder) + " 2>/dev/null; exec \"${SHELL:-/bin/sh}\" -l";
  // Quoted a second time, as one argument to sh. The account's own shell then only has to start sh
  // and need not understand the script's syntax.
  return "sh -c " + orv_core::shell_quote(inner);
}

}  // namespace

// The plain terminal case of open_with: a shell purpose and no replacement environment.
std::expected<OpenedClient, OpenError> ServiceState::open(std::string_view session_id,
                                                          std::optional<std::string> window,
                                                          const ServerEntry& entry, const SecretPlan& plan,
                                                          std::optional<std::string> duplicate_of,
                                                          std::stop_token stop) {
  return open_with(session_id, std::move(window), entry, plan, std::move(duplicate_of), Purpose::Shell, nullptr,
                   std::move(stop));
}

std::expected<OpenedClient, OpenError> ServiceState::open_with(
    std::string_view session_id, std::optional<std::string> window, const ServerEntry& entry,
    const SecretPlan& plan, std::optional<std::string> duplicate_of, Purpose purpose,
    std::shared_ptr<orv_ssh::connect::ConnectEnv> env_override, std::stop_token stop,
    const DeferredHook& deferred_hook) {
  // Hops and options are worked out before any connection is made, so a failure in either returns
  // without a lease taken.
  auto hops = hops_for(entry, session_id);
  if (!hops) return std::unexpected(OpenError::failed(std::move(hops.error())));
  auto prepared = prepare(entry, plan, purpose, std::string(session_id), std::move(duplicate_of), window, stop);
  if (!prepared) return std::unexpected(OpenError::failed(std::move(prepared.error())));
  auto& options = prepared->options;
  // The hook may wrap or replace the deferred part, but it runs only when prepare produced one.
  if (deferred_hook && options.deferred) options.deferred = deferred_hook(std::move(options.deferred));

  std::optional<jump::JumpLease> lease;
  std::string last_hop_name;
  if (!hops->empty()) {
    // The lease counts the target after the hops it is given: a failing jump
    // host names its step out of the hops and the target.
    auto leased = lease_hop(*hops, hops->size() - 1, hops->size() + 1, session_id, window, env_override, Purpose::Tunnel, stop);
    if (!leased) return std::unexpected(std::move(leased.error()));
    // The target is the last step of its own chain: with two jump hosts, the lease above is for
    // index 1 out of 3 steps, and the target is step 3 of 3.
    options.chain.hops = via_refs(*hops);
    options.chain.step = static_cast<std::uint32_t>(hops->size() + 1);
    options.chain.total = static_cast<std::uint32_t>(hops->size() + 1);
    options.parent = leased->connection();
    last_hop_name = hops->back().name();
    // Moved out of this block so the jump host stays leased while the target is opened. If that
    // fails, the lease is dropped on return.
    lease.emplace(std::move(*leased));
  } else {
    // Looked up only for a direct connection; with jump hosts the parent connection carries the
    // traffic instead.
    auto proxy = proxy_command_for(entry, session_id);
    if (!proxy) return std::unexpected(OpenError::failed(std::move(proxy.error())));
    options.proxy_command = std::move(*proxy);
  }

  // A caller's environment takes precedence over the prepared one.
  std::shared_ptr<orv_ssh::connect::ConnectEnv> env = env_override ? env_override : prepared->env;
  // The options are moved away here and must not be read afterwards. The endpoint key used below
  // is a separate field of `prepared`.
  auto opened = orv_ssh::connect::open_client(std::move(options), entry, credential_of(plan), std::move(env), stop);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (opened->profile == orv_ssh::config::AlgorithmProfile::Legacy) note_legacy(prepared->endpoint_key);
  // The lease passes to the new connection, so the jump host stays leased for as long as the
  // connection holds it. The parent is fetched in its own statement because the lease is moved
  // from in the call, and the order in which arguments are evaluated is not fixed.
  if (lease) {
    auto parent = lease->connection();
    opened->connection->set_parent(std::move(last_hop_name), std::move(parent),
                                   std::make_shared<jump::JumpLease>(std::move(*lease)));
  }
  return opened;
}

std::expected<Shell, std::string> ServiceState::open_shell_for(std::string_view id, Session& session,
                                                               const std::shared_ptr<Connection>& conn,
                                                               std::uint32_t cols, std::uint32_t rows) {
  const auto terminal = effective_terminal(*core(), session.entry);
  orv_ssh::shell::ShellParams params;
  params.term = terminal.term_type;
  params.encoding = orv_core::encoding::encoding_for_label(terminal.encoding);
  params.env = orv_store::terminal::StartupPlan::of(session.entry.terminal()).env;
  params.command = session.startup_command;
  params.cols = cols;
  params.rows = rows;
  // Agent forwarding is requested only if this connection has a bridge to serve it.
  params.agent_forward = conn->agent_bridge() != nullptr;

  emit_progress(*core(), std::nullopt, id, orv_ssh::records::ProgressStage::Channel, std::nullopt);
  // A login shell started in its folder by the channel's own command: nothing
  // is typed into it. A server that refuses commands gets a plain shell and
  // the cd typed at its first prompt.
  const bool wants_folder = session.start_folder && !session.startup_command;
  bool typed_folder = wants_folder;
  // Starts as an error so that the plain open further down also runs when the folder attempt is
  // skipped.
  std::expected<std::pair<Shell, orv_ssh::shell::AgentForwardOutcome>, std::string> opened =
      std::unexpected(std::string());
  // The folder command needs a POSIX sh, so a Windows host goes straight to the plain shell and
  // keeps typed_folder set.
  if (wants_folder && !conn->is_windows_host()) {
    auto in_folder = params;
    in_folder.command = folder_shell_command(*session.start_folder);
    opened = conn->open_shell(in_folder);
    typed_folder = !opened;
  }
  // The second attempt uses the untouched params, without the folder command. If it fails too, its
  // error is the one reported.
  if (!opened) opened = conn->open_shell(params);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Set only after a shell has opened, and only when the folder command did not already do the
  // work.
  if (typed_folder) session.live.lock()->type_start_folder = true;
  // A refused agent does not fail the shell: it is audited, the window is told, and the terminal
  // opens without forwarding.
  if (opened->second == orv_ssh::shell::AgentForwardOutcome::Refused) {
    orv_core::audit::AuditFields fields;
    fields.conn_id = std::string(id);
    fields.server = session.server_ref;
    fields.user = session.user_ref;
    fields.detail = Json{{"serverId", session.entry.id()}};
    core()->audit->warn("agent.forward.refused", std::move(fields));
    emit_notice(*core(), session.origin_window, id, orv_ssh::records::NoticeKind::AgentForwardRefused, std::nullopt);
  }
  return std::move(opened->first);
}

}  // namespace orv_api::ssh
