// Programs that run one of the programs built into them or shipped with
// them, named by their first word: the firewall's multicall binaries, the
// small clusters' bundled clients (k3s kubectl, microk8s kubectl and its
// microk8s.kubectl, minikube kubectl --) and coreutils' --coreutils-prog.
// Each runs that program with the rest of the words, as if it were typed.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace orv_guard::detail {

struct Applet {
  std::size_t at = 0;           // the word that becomes the program: 0 the program word itself, 1 the next
  std::string_view name;        // the program it runs, where that word does not name it as written
  std::size_t dropped = 0;      // words right after it that the runner takes for itself ("--")
};

// What `program` runs, given the words after it; nothing when it is none of
// these or this use runs none (another subcommand, no word left).
std::optional<Applet> applet_of(std::string_view program, std::span<const std::string_view> args);

}  // namespace orv_guard::detail
