/*
 * Presents the policy manager to other services through the narrow interfaces and function types
 * they expect. Each adapter shares ownership of the manager and asks it again on every call, so
 * callers get its current rules and nothing is cached here. The manager must not be null, since it
 * is dereferenced at the first question, not when the adapter is built.
 */
#include "orv_api/policy/adapters.hpp"

#include <algorithm>
#include <utility>

namespace orv_api::policy {

namespace {

class ManagerRemote final : public RemoteRules {
 public:
  explicit ManagerRemote(std::shared_ptr<const Manager> m) : m_(std::move(m)) {}
  RemotePolicy remote_rules() const override { return m_->remote_rules(); }

 private:
  std::shared_ptr<const Manager> m_;
};

class ManagerTunnels final : public TunnelRules {
 public:
  explicit ManagerTunnels(std::shared_ptr<const Manager> m) : m_(std::move(m)) {}
  TunnelsPolicy tunnels_rules() const override { return m_->tunnels_rules(); }

 private:
  std::shared_ptr<const Manager> m_;
};

class ManagerShells final : public localpty::ShellPolicy {
 public:
  explicit ManagerShells(std::shared_ptr<const Manager> m) : m_(std::move(m)) {}
  std::optional<localpty::PolicyRefusal> refusal(std::string_view shell_id) const override {
    // Translates the manager's refusal into the type of the local shell module; no refusal means
    // the shell may be used.
    auto refused = m_->local_shell_rules().refusal(shell_id);
    if (!refused) return std::nullopt;
    return localpty::PolicyRefusal{std::move(refused->key), std::move(refused->message)};
  }

 private:
  std::shared_ptr<const Manager> m_;
};

class ManagerCli final : public localpty::CliPolicy {
 public:
  explicit ManagerCli(std::shared_ptr<const Manager> m) : m_(std::move(m)) {}
  bool allows(std::string_view kind) const override {
    // Both rule sets are local copies, so one decision rests on one state of the rules.
    const auto ai = m_->ai_rules();
    const auto mcp = ai.info().mcp;
    // An unset AI switch counts as on, but the tab also needs both MCP switches. The kind must
    // then be listed, so an empty list allows no kind.
    if (!ai.enabled.value_or(true) || !mcp.enabled || !mcp.allow_cli_tab) return false;
    return std::ranges::find(mcp.allowed_cli_kinds, kind) != mcp.allowed_cli_kinds.end();
  }

 private:
  std::shared_ptr<const Manager> m_;
};

}  // namespace

std::shared_ptr<RemoteRules> remote_rules(std::shared_ptr<const Manager> manager) {
  return std::make_shared<ManagerRemote>(std::move(manager));
}

std::shared_ptr<const TunnelRules> tunnel_rules(std::shared_ptr<const Manager> manager) {
  return std::make_shared<ManagerTunnels>(std::move(manager));
}

serial::SerialRules serial_rules(std::shared_ptr<const Manager> manager) {
  return [manager = std::move(manager)] { return manager->serial_rules(); };
}

std::function<monitor::MonitorRules()> monitor_rules(std::shared_ptr<const Manager> manager) {
  return [manager = std::move(manager)] { return manager->monitor_rules(); };
}

std::function<std::set<std::string>()> locked_keys(std::shared_ptr<const Manager> manager) {
  return [manager = std::move(manager)] {
    // Held in a local so that begin and end belong to the same container; the set sorts the keys
    // and merges duplicates.
    const auto keys = manager->locked_keys();
    return std::set<std::string>(keys.begin(), keys.end());
  };
}

std::shared_ptr<const localpty::ShellPolicy> shell_policy(std::shared_ptr<const Manager> manager) {
  return std::make_shared<ManagerShells>(std::move(manager));
}

std::shared_ptr<const localpty::CliPolicy> cli_policy(std::shared_ptr<const Manager> manager) {
  return std::make_shared<ManagerCli>(std::move(manager));
}

}  // namespace orv_api::policy
