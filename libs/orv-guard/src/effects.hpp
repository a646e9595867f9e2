// What a command does to the machine, whichever program it runs to do it:
// powering off or restarting (systemctl, loginctl, the bus calls to logind
// and systemd, kexec), dropping to the rescue or emergency target, opening
// the firewall, flushing routes or addresses, killing every process of a
// user, a key-value store dumping its data where logins or cron read. The
// rules that guard the plain form of each effect ask this too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

enum class Effect : std::uint8_t {
  None,
  PowerOff,
  Reboot,
  Rescue,        // the rescue or emergency target: services and network stop, only the console is left
  OpenFirewall,  // every rule gone or every packet accepted
  LoseRoutes,    // the routes or the addresses flushed, the default route deleted
  KillUser,      // every process of a user
  DumpIntoKeys,  // a store's dump file written among the SSH keys
  DumpIntoCron,  // a store's dump file written where cron reads tables
};

// The effect of command k of the line, None for most.
Effect effect_of(const Cmd& c, std::size_t k, const In& input);

// The programs effect_of() reads, beside those the plain forms' rules list.
inline constexpr std::string_view kPowerPrograms[] = {"loginctl", "dbus-send", "busctl", "gdbus", "qdbus",
                                                      "kexec",    "systemctl", "init",  "telinit", "ipmitool"};
inline constexpr std::string_view kFirewallPrograms[] = {"systemctl", "service", "iptables-restore", "ip6tables-restore",
                                                         "iptables-legacy-restore", "iptables-nft-restore",
                                                         "ip6tables-legacy-restore", "ip6tables-nft-restore",
                                                         "ufw", "firewall-cmd"};
inline constexpr std::string_view kRoutePrograms[] = {"ip", "route"};
inline constexpr std::string_view kKillPrograms[] = {"pkill", "killall", "kill", "skill", "slay", "loginctl"};
inline constexpr std::string_view kStorePrograms[] = {"redis-cli", "valkey-cli", "keydb-cli"};

}  // namespace orv_guard::builtin::detail
