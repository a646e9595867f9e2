// The runner over a live SSH connection: every command is an exec_query,
// queued behind the connection's other queries.
#pragma once

#include <memory>

#include "orv_monitor/collector.hpp"

namespace orv_ssh::session {
class SshConnection;
}

namespace orv_monitor::ssh {

class SshRunner final : public collector::Runner {
 public:
  explicit SshRunner(std::shared_ptr<orv_ssh::session::SshConnection> connection);

  std::expected<std::string, collector::RunError> run(std::string_view command,
                                                      collector::Ms timeout) override;
  std::optional<collector::Blocked> blocked() override;
  bool is_closed() override;

 private:
  std::shared_ptr<orv_ssh::session::SshConnection> connection_;
};

// How an exec_query error text maps to a RunError.
collector::RunError run_error(std::string_view message);

}  // namespace orv_monitor::ssh
