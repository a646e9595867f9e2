#include "multicall.hpp"

#include <algorithm>
#include <array>

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;

bool among(std::string_view word, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

// The names microk8s gives its clients as programs of their own.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kDotted = {{
    {"microk8s.kubectl", "kubectl"},
    {"microk8s.ctr", "ctr"},
    {"microk8s.helm", "helm"},
    {"microk8s.helm3", "helm"},
}};

}  // namespace

std::optional<Applet> applet_of(std::string_view program, std::span<const std::string_view> args) {
  for (const auto& [dotted, name] : kDotted) {
    if (program == dotted) return Applet{0, name, 0};
  }
  if (args.empty()) return std::nullopt;
  const std::string_view first = args[0];
  // iptables, ip6tables, their -save and -restore, arptables, ebtables.
  if (among(program, {"xtables-multi", "xtables-nft-multi", "xtables-legacy-multi"})) {
    if (first.empty() || first.starts_with('-')) return std::nullopt;
    return Applet{1, {}, 0};
  }
  if (program == "k3s"sv && among(first, {"kubectl", "crictl", "ctr"})) return Applet{1, {}, 0};
  if (program == "k0s"sv && among(first, {"kubectl", "ctr"})) return Applet{1, {}, 0};
  if (program == "microk8s"sv) {
    if (among(first, {"kubectl", "ctr", "helm"})) return Applet{1, {}, 0};
    if (first == "helm3"sv) return Applet{1, "helm", 0};
    return std::nullopt;
  }
  if (program == "minikube"sv) {
    // Its own options before the subcommand (-p PROFILE) and after it
    // (--ssh), up to the "--" that passes the rest to kubectl.
    std::size_t k = 0;
    while (k < args.size() && args[k].starts_with('-')) {
      k += (args[k] == "-p"sv || args[k] == "--profile"sv) ? 2 : 1;
    }
    if (k >= args.size() || args[k] != "kubectl"sv) return std::nullopt;
    std::size_t own = 0;
    while (k + 1 + own < args.size() && args[k + 1 + own].starts_with("--ssh")) ++own;
    if (k + 1 + own < args.size() && args[k + 1 + own] == "--"sv) ++own;
    return Applet{k + 1, {}, own};
  }
  if (program == "coreutils"sv && first.starts_with("--coreutils-prog=")) {
    const std::string_view name = first.substr(17);
    if (name.empty()) return std::nullopt;
    return Applet{1, name, 0};
  }
  return std::nullopt;
}

}  // namespace orv_guard::detail
