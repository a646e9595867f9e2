#include "agent_tab.hpp"

#include <cstdio>
#include <cstdlib>

#include "orv_api/core.hpp"

namespace bench {

using orv_core::Json;

Json must(orv_api::Api& api, std::string_view channel, std::vector<Json> args) {
  auto r = api.call_from("main", channel, std::move(args));
  if (!r) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(channel.size()), channel.data(), r.error().message.c_str());
    std::abort();
  }
  return *r;
}

std::string open_agent_tab(orv_api::Api& api, const std::string& base_url) {
  const Json settings{{"ai", {{"enabled", true}, {"agent", {{"enabled", true}, {"maxSteps", 50}}}, {"notices", {{"agent", 1}}}}}};
  if (!api.core()->settings.save(settings)) {
    std::fprintf(stderr, "the settings could not be saved\n");
    std::abort();
  }
  const Json profile = must(api, "ai:saveProfile", {Json{{"provider", "openaiCompatible"}, {"baseUrl", base_url},
                                                          {"model", "m"}, {"agentTools", "native"}}});
  (void)must(api, "ai:setDefault", {profile.value("id", std::string())});
  return must(api, "ssh:connect", {"s", 80, 24}).get<std::string>();
}

}  // namespace bench
