/*
 * Runs monitor commands over a shared SSH connection and translates its failures into the
 * collector's terms. run passes on the output or an error sorted by run_error, while blocked tells
 * whether the connection is already known to be unable to run commands.
 */
#include "orv_monitor/ssh.hpp"

#include "orv_ssh/exec.hpp"
#include "orv_ssh/session.hpp"

namespace orv_monitor::ssh {

using collector::RunError;

SshRunner::SshRunner(std::shared_ptr<orv_ssh::session::SshConnection> connection)
    : connection_(std::move(connection)) {}

// The kind is derived from the message text alone. Refusals are matched by prefix, since details
// may follow, the other two by the whole message; anything unrecognised counts as Failed.
RunError run_error(std::string_view message) {
  if (message.starts_with(orv_ssh::exec::kExecRefused) || message == orv_ssh::exec::kWindowsHost) {
    return {RunError::Kind::Refused, std::string(message)};
  }
  if (message == orv_ssh::exec::kTimeout) return {RunError::Kind::Timeout, std::string(message)};
  return {RunError::Kind::Failed, std::string(message)};
}

std::expected<std::string, RunError> SshRunner::run(std::string_view command,
                                                    collector::Ms timeout) {
  auto out = connection_->exec_query(command, collector::kOutputLimit, timeout);
  if (!out) return std::unexpected(run_error(out.error()));
  return std::move(*out);
}

std::optional<collector::Blocked> SshRunner::blocked() {
  if (connection_->is_windows_host()) return collector::Blocked::Windows;
  if (connection_->exec_refused()) return collector::Blocked::Refused;
  return std::nullopt;
}

bool SshRunner::is_closed() { return connection_->is_closed(); }

}  // namespace orv_monitor::ssh
