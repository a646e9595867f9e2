// The host's folders a container run binds into the container (-v SRC:DST,
// --volume, --mount type=bind): a path under DST in the command the
// container runs is the host's SRC, and is judged as that.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "given_texts.hpp"

namespace orv_guard::detail {

// The command from args[command] on, with each word under a bind's target
// written as the host path it is, its words quoted for a shell; nothing
// when the options in [options, command) bind no host folder, no word lies
// under one, or a word is only known when the line runs.
std::optional<std::string> host_view_command(const std::vector<Arg>& args, std::size_t options,
                                             std::size_t command);

}  // namespace orv_guard::detail
