// The agent benchmarks' common start: the agent on, the fake provider as the
// default native-tools profile, and a terminal tab on the catalogue's server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orv_api/api.hpp"
#include "orv_core/json.hpp"

namespace bench {

// The call's answer; a refusal ends the benchmark with its message.
orv_core::Json must(orv_api::Api& api, std::string_view channel, std::vector<orv_core::Json> args);

// Turns the agent on (50 steps at most, its notice seen), makes the provider
// at `base_url` the default profile and opens a tab on server "s". Answers
// the tab's id; the caller waits for it to connect.
std::string open_agent_tab(orv_api::Api& api, const std::string& base_url);

}  // namespace bench
