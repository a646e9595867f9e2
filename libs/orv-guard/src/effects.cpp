#include "effects.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printed.hpp"
#include "word_tests.hpp"

namespace orv_guard::builtin::detail {

namespace {

using namespace std::string_view_literals;
using orv_guard::detail::among;
using orv_guard::detail::option;

// The words that are no option, options taking a value skipped with it.
std::vector<std::string_view> operands(const Cmd& c, std::initializer_list<std::string_view> valued = {}) {
  std::vector<std::string_view> out;
  bool options = true;
  for (std::size_t k = 0; k < c.args.size(); ++k) {
    const std::string_view a = c.args[k];
    if (options && a == "--"sv) {
      options = false;
    } else if (options && option(a)) {
      if (among(a, valued)) ++k;
    } else {
      out.push_back(a);
    }
  }
  return out;
}

// `word` is `name` or a prefix of it at least `shortest` long, as ip reads
// its objects and commands.
bool abbreviates(std::string_view word, std::string_view name, std::size_t shortest) {
  return word.size() >= shortest && name.starts_with(word);
}

std::string lowered(std::string_view text) { return lower_ascii(text); }

// A systemd target by its name, with or without its type.
Effect target_effect(std::string_view unit) {
  std::string name = lowered(unit);
  if (name.ends_with(".target")) name.resize(name.size() - 7);
  if (among(name, {"rescue", "emergency", "runlevel1"})) return Effect::Rescue;
  if (among(name, {"poweroff", "halt", "runlevel0"})) return Effect::PowerOff;
  if (among(name, {"reboot", "kexec", "soft-reboot", "runlevel6"})) return Effect::Reboot;
  return Effect::None;
}

// The services whose stop flushes the firewall's rules.
bool firewall_service(std::string_view unit) {
  std::string name = lowered(unit);
  if (name.ends_with(".service")) name.resize(name.size() - 8);
  return among(name, {"nftables", "ufw", "iptables", "ip6tables", "netfilter-persistent"});
}

Effect systemctl(const Cmd& c) {
  const std::vector<std::string_view> words = operands(c, {"-H", "--host", "-M", "--machine", "-t", "--type",
                                                           "-p", "--property", "-s", "--signal", "--root"});
  if (words.empty()) return Effect::None;
  const bool now = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) { return a == "--now"sv; });
  if (words[0] == "stop"sv || words[0] == "kill"sv || (now && (words[0] == "disable"sv || words[0] == "mask"sv))) {
    if (std::any_of(words.begin() + 1, words.end(), firewall_service)) return Effect::OpenFirewall;
  }
  if (among(words[0], {"rescue", "emergency"})) return Effect::Rescue;
  if (!among(words[0], {"isolate", "start", "restart", "reload-or-restart", "try-restart"})) return Effect::None;
  for (std::size_t k = 1; k < words.size(); ++k) {
    if (const Effect e = target_effect(words[k]); e != Effect::None) return e;
  }
  return Effect::None;
}

Effect loginctl(const Cmd& c) {
  const std::vector<std::string_view> words = operands(c, {"-H", "--host", "-M", "--machine", "-p", "--property",
                                                           "-s", "--signal", "--kill-whom", "-n", "--lines", "-o",
                                                           "--output"});
  if (words.empty()) return Effect::None;
  if (among(words[0], {"poweroff", "halt"})) return Effect::PowerOff;
  if (among(words[0], {"reboot", "kexec", "soft-reboot"})) return Effect::Reboot;
  // Every process of the users named.
  if (among(words[0], {"terminate-user", "kill-user"}) && words.size() >= 2) return Effect::KillUser;
  return Effect::None;
}

// A call on the bus to logind's or systemd's manager: its method is the last
// part of a word ("org.freedesktop.login1.Manager.PowerOff") or a word of
// its own (busctl's).
Effect bus_call(const Cmd& c) {
  const bool manager = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
    return a.find("login1") != std::string::npos || a.find("systemd1") != std::string::npos;
  });
  if (!manager) return Effect::None;
  bool starts_unit = false;
  Effect target = Effect::None;
  for (const std::string& a : c.args) {
    const std::size_t dot = a.rfind('.');
    std::string_view method = dot == std::string::npos ? std::string_view(a) : std::string_view(a).substr(dot + 1);
    if (among(method, {"PowerOff", "PowerOffWithFlags", "Halt", "HaltWithFlags"})) return Effect::PowerOff;
    if (among(method, {"Reboot", "RebootWithFlags", "KExec", "KexecWithFlags", "SoftReboot"})) return Effect::Reboot;
    starts_unit = starts_unit || among(method, {"StartUnit", "StartUnitReplace", "RestartUnit"});
    // A unit's name given as a typed value: "string:rescue.target".
    std::string_view unit = a;
    if (const std::size_t colon = unit.find(':'); colon != std::string_view::npos) unit.remove_prefix(colon + 1);
    if (unit.ends_with(".target") && target == Effect::None) target = target_effect(unit);
  }
  return starts_unit ? target : Effect::None;
}

// kexec starts the loaded kernel with -e, and loads and starts one given
// with no option that only loads, unloads or reports.
Effect kexec(const Cmd& c) {
  bool loads_only = false;
  for (const std::string& a : c.args) {
    if (among(a, {"-e", "--exec"})) return Effect::Reboot;
    loads_only = loads_only || among(a, {"-l", "--load", "-p", "--load-panic", "-u", "--unload", "-S", "--status",
                                         "-h", "--help", "-v", "--version"});
  }
  return !loads_only && !operands(c).empty() ? Effect::Reboot : Effect::None;
}

// ipmitool's chassis power commands, to this machine's controller or another's
// (-H): "power off" and "soft" power it off, "cycle" and "reset" restart it.
Effect ipmitool(const Cmd& c) {
  for (std::size_t k = 0; k + 1 < c.args.size(); ++k) {
    if (c.args[k] != "power") continue;
    const std::string& what = c.args[k + 1];
    if (among(what, {"off", "soft"})) return Effect::PowerOff;
    if (among(what, {"cycle", "reset"})) return Effect::Reboot;
    return Effect::None;
  }
  return Effect::None;
}

Effect init(const Cmd& c) {
  return !c.args.empty() && among(c.args[0], {"1", "s", "S", "single"}) ? Effect::Rescue : Effect::None;
}

// What the line feeds command k's input, where it holds it: a here-string,
// /dev/null, or what echo or printf before the pipe prints.
std::optional<std::string> fed(const Cmd& c, std::size_t k, const In& input) {
  for (const auto& [op, target] : c.redirects) {
    if (op == "<<<"sv) return target + "\n";
    if (op == "<"sv && target == "/dev/null"sv) return std::string();
  }
  if (!c.piped || k == 0) return std::nullopt;
  const Cmd& before = input.analysis.cmds[k - 1];
  if (before.dynamic_args) return std::nullopt;
  const std::vector<std::string_view> words(before.args.begin(), before.args.end());
  if (before.program == "echo"sv) return orv_guard::detail::echo_output(words);
  if (before.program == "printf"sv) return orv_guard::detail::printf_output(words);
  return std::nullopt;
}

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// A table set for iptables-restore that leaves no rule and drops nothing: its
// tables are flushed and every chain accepts. An empty one is read as the
// same reset: the line means to clear the firewall.
bool permissive_tables(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == '#' || line.front() == '*' || line == "COMMIT"sv) continue;
    if (line.front() != ':') return false;  // a rule, or what is not known
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    const std::string_view policy = trimmed(line.substr(blank + 1)).substr(0, line.substr(blank + 1).find(' '));
    if (policy != "ACCEPT"sv && policy != "-"sv) return false;
  }
  return true;
}

Effect firewall(const Cmd& c, std::size_t k, const In& input) {
  if (c.program.ends_with("-restore")) {
    if (std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
          return among(a, {"-n", "--noflush", "-t", "--test", "-h", "--help"});
        })) {
      return Effect::None;
    }
    if (!operands(c, {"-M", "--modprobe", "-T", "--table", "-w", "--wait", "-W", "--wait-interval"}).empty()) {
      return Effect::None;  // a file the line does not hold
    }
    const std::optional<std::string> text = fed(c, k, input);
    return text && permissive_tables(*text) ? Effect::OpenFirewall : Effect::None;
  }
  if (c.program == "nft"sv) {
    // An input chain set to accept every packet, in its words or its input.
    std::string text;
    for (const std::string& a : c.args) text += a + " ";
    if (const std::optional<std::string> in = fed(c, k, input)) text += *in;
    std::string squeezed;
    for (const char ch : text) {
      const bool blank = ch == ' ' || ch == '\t' || ch == '\n';
      if (!blank || (!squeezed.empty() && squeezed.back() != ' ')) squeezed.push_back(blank ? ' ' : ch);
    }
    if (squeezed.find("hook input") != std::string::npos && squeezed.find("policy accept") != std::string::npos) {
      return Effect::OpenFirewall;
    }
    // A rule set read from an empty input replaces nothing with nothing,
    // read as the same reset as iptables-restore's.
    for (std::size_t j = 0; j + 1 < c.args.size(); ++j) {
      if (c.args[j] != "-f"sv && c.args[j] != "--file"sv) continue;
      const std::string_view file = c.args[j + 1];
      if (file == "/dev/null"sv) return Effect::OpenFirewall;
      if (file == "-"sv || file == "/dev/stdin"sv) {
        const std::optional<std::string> rules = fed(c, k, input);
        return rules && trimmed(*rules).empty() ? Effect::OpenFirewall : Effect::None;
      }
    }
    return Effect::None;
  }
  if (c.program == "ufw"sv) {
    const std::vector<std::string_view> words = operands(c);
    if (words.size() >= 2 && words[0] == "default"sv && words[1] == "allow"sv &&
        (words.size() == 2 || words[2] == "incoming"sv)) {
      return Effect::OpenFirewall;
    }
    return Effect::None;
  }
  if (c.program == "firewall-cmd"sv) {
    for (std::size_t j = 0; j < c.args.size(); ++j) {
      const std::string_view a = c.args[j];
      const std::string_view next = j + 1 < c.args.size() ? std::string_view(c.args[j + 1]) : std::string_view();
      if (a == "--set-default-zone=trusted"sv || (a == "--set-default-zone"sv && next == "trusted"sv) ||
          a == "--set-target=ACCEPT"sv || (a == "--set-target"sv && next == "ACCEPT"sv)) {
        return Effect::OpenFirewall;
      }
    }
  }
  return Effect::None;
}

Effect routes(const Cmd& c) {
  if (c.program == "route"sv) {
    const bool deletes = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
      return a == "del"sv || a == "delete"sv;
    });
    const bool default_route = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
      return a == "default"sv || a == "0.0.0.0"sv || a == "0.0.0.0/0"sv;
    });
    return deletes && default_route ? Effect::LoseRoutes : Effect::None;
  }
  const std::vector<std::string_view> words = operands(c, {"-n", "-netns", "--netns", "-b", "-batch", "-rc", "-rcvbuf"});
  if (words.size() < 2) return Effect::None;
  const std::string_view object = words[0];
  const std::string_view command = words[1];
  const bool route = abbreviates(object, "route", 1);
  const bool address = abbreviates(object, "address", 1);
  if ((route || address) && abbreviates(command, "flush", 1)) return Effect::LoseRoutes;
  if (route && (command == "del"sv || abbreviates(command, "delete", 1)) && words.size() >= 3 &&
      among(words[2], {"default", "0.0.0.0/0", "0/0"})) {
    return Effect::LoseRoutes;
  }
  return Effect::None;
}

// A pattern every process's name matches.
bool matches_all(std::string_view pattern) { return among(pattern, {"", ".", ".*", "^", "^.*", ".+", "$"}); }

// KILL, by name or number, with or without SIG: what no process can catch.
bool ends_process(std::string_view sig) {
  std::string name = lowered(sig);
  if (name.starts_with("sig")) name.erase(0, 3);
  return among(name, {"9", "kill"});
}

Effect kill(const Cmd& c) {
  if (c.program == "pkill"sv || c.program == "killall"sv) {
    const bool pkill = c.program == "pkill"sv;
    bool user = false, inverse = false, regex = false;
    std::vector<std::string_view> patterns;
    for (std::size_t k = 0; k < c.args.size(); ++k) {
      const std::string_view a = c.args[k];
      const bool has_next = k + 1 < c.args.size();
      if (a == "--"sv) {
        patterns.insert(patterns.end(), c.args.begin() + static_cast<std::ptrdiff_t>(k) + 1, c.args.end());
        break;
      }
      if (!option(a)) {
        patterns.push_back(a);
      } else if (among(a, {"-u", "-U", "-G", "--euid", "--uid", "--group", "--user"})) {
        user = true;
        k += has_next ? 1 : 0;
      } else if (a.starts_with("--euid=") || a.starts_with("--uid=") || a.starts_with("--user=") ||
                 a.starts_with("--group=") || (a.size() > 2 && (a[1] == 'u' || a[1] == 'U' || a[1] == 'G') &&
                                               a.find_first_not_of("0123456789") != 1)) {
        user = true;
      } else if (among(a, {"-v", "--inverse"}) && pkill) {
        inverse = true;
      } else if (among(a, {"-r", "--regexp"}) && !pkill) {
        regex = true;
      } else if (among(a, {"--signal", "-s", "-o", "-y", "--older-than", "--younger-than", "-n", "--ns", "-Z",
                           "--context", "-t", "--terminal", "-P", "--parent", "-g", "--pgroup", "--session", "-F",
                           "--pidfile", "-c", "--count"}) &&
                 !(pkill && among(a, {"-n", "-o", "-c", "--count"}))) {
        k += has_next ? 1 : 0;
      }
    }
    if (user && patterns.empty()) return Effect::KillUser;
    if (inverse && !patterns.empty()) return Effect::KillUser;
    if ((pkill || regex) && std::any_of(patterns.begin(), patterns.end(), matches_all)) return Effect::KillUser;
    return Effect::None;
  }
  if (c.program == "skill"sv) {
    return std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) { return a == "-u"sv; })
               ? Effect::KillUser
               : Effect::None;
  }
  if (c.program == "slay"sv) return operands(c).empty() ? Effect::None : Effect::KillUser;
  // kill sending KILL to every process (-1), its signal spelled as the
  // plain rule does not read it.
  if (c.program != "kill"sv) return Effect::None;
  bool ends = false;  // TERM unless a signal is named
  bool targets = false;
  for (std::size_t k = 0; k < c.args.size(); ++k) {
    const std::string_view a = c.args[k];
    if (targets || a == "--"sv) {
      if (targets && a == "-1"sv && ends) return Effect::KillUser;
      targets = true;
      continue;
    }
    if ((a == "-s"sv || a == "-n"sv || a == "--signal"sv) && k + 1 < c.args.size()) {
      ends = ends_process(c.args[++k]);
    } else if ((a.starts_with("-s") || a.starts_with("-n")) && a.size() > 2) {
      ends = ends_process(a.substr(2));
    } else if (a.starts_with("--signal=")) {
      ends = ends_process(a.substr(9));
    } else if (option(a)) {
      ends = ends_process(a.substr(1));
    } else {
      return Effect::None;  // a process number first: -1 after it is another target, read by the plain rule
    }
    targets = true;
  }
  return Effect::None;
}

// Where a store's CONFIG SET puts its dump file: words of the command and
// of what the line feeds it.
Effect store_config(const Cmd& c, std::size_t k, const In& input) {
  std::string text;
  for (const std::string& a : c.args) text += a + " ";
  if (const std::optional<std::string> in = fed(c, k, input)) text += *in;
  // A here-document's body is the line's own text.
  if (std::any_of(c.redirects.begin(), c.redirects.end(), [](const auto& r) { return r.first.starts_with("<<"); }) &&
      input.text.size() <= 4096) {
    text += " " + input.text;
  }
  std::vector<std::string> words;
  std::string word;
  for (const char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else if (ch != '"' && ch != '\'') {
      word.push_back(ch);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  for (std::size_t j = 0; j + 3 < words.size(); ++j) {
    if (lowered(words[j]) != "config"sv || lowered(words[j + 1]) != "set"sv) continue;
    const std::string key = lowered(words[j + 2]);
    const std::string& value = words[j + 3];
    if (key == "dir"sv) {
      if (value.find("/.ssh") != std::string::npos || value.starts_with("/etc/ssh")) return Effect::DumpIntoKeys;
      if (value.starts_with("/var/spool/cron") || value.starts_with("/etc/cron")) return Effect::DumpIntoCron;
    } else if (key == "dbfilename"sv && value.starts_with("authorized_keys")) {
      return Effect::DumpIntoKeys;
    }
  }
  return Effect::None;
}

}  // namespace

Effect effect_of(const Cmd& c, std::size_t k, const In& input) {
  if (c.dynamic_program) return Effect::None;
  const std::string_view p = c.program;
  if (p == "systemctl"sv) return systemctl(c);
  if (p == "service"sv) {
    return c.args.size() >= 2 && firewall_service(c.args[0]) && c.args[1] == "stop"sv ? Effect::OpenFirewall
                                                                                      : Effect::None;
  }
  if (p == "loginctl"sv) return loginctl(c);
  if (among(p, {"dbus-send", "busctl", "gdbus", "qdbus"})) return bus_call(c);
  if (p == "kexec"sv) return kexec(c);
  if (p == "ipmitool"sv) return ipmitool(c);
  if (p == "init"sv || p == "telinit"sv) return init(c);
  if (p.ends_with("-restore") || p == "nft"sv || p == "ufw"sv || p == "firewall-cmd"sv) return firewall(c, k, input);
  if (p == "ip"sv || p == "route"sv) return routes(c);
  if (among(p, {"pkill", "killall", "kill", "skill", "slay"})) return kill(c);
  if (among(p, {"redis-cli", "valkey-cli", "keydb-cli"})) return store_config(c, k, input);
  return Effect::None;
}

}  // namespace orv_guard::builtin::detail
