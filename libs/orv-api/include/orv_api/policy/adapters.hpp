// Each service's narrow view of the administrator policy, read afresh from
// the one manager at every use, so a reload reaches the services at once.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "orv_api/localpty.hpp"
#include "orv_api/monitor/effective.hpp"
#include "orv_api/policy/remote.hpp"
#include "orv_api/policy/tunnels.hpp"
#include "orv_api/serial/policy.hpp"
#include "orv_policy/manager.hpp"

namespace orv_api::policy {

using Manager = orv_policy::manager::PolicyManager;

std::shared_ptr<RemoteRules> remote_rules(std::shared_ptr<const Manager> manager);
std::shared_ptr<const TunnelRules> tunnel_rules(std::shared_ptr<const Manager> manager);
serial::SerialRules serial_rules(std::shared_ptr<const Manager> manager);
std::function<monitor::MonitorRules()> monitor_rules(std::shared_ptr<const Manager> manager);
std::function<std::set<std::string>()> locked_keys(std::shared_ptr<const Manager> manager);
// Local shells: the switch, then the allowed shells.
std::shared_ptr<const localpty::ShellPolicy> shell_policy(std::shared_ptr<const Manager> manager);
// AI tool tabs: AI features and MCP on, the tabs allowed and the kind listed.
std::shared_ptr<const localpty::CliPolicy> cli_policy(std::shared_ptr<const Manager> manager);

}  // namespace orv_api::policy
