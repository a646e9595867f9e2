/*
 * Passes a time from a page command to the attached service, once the payload and the service's
 * presence have been checked.
 */
#include "test_mcp_clock.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "orv_api/mcp/service.hpp"

namespace harness {

bool McpClock::handle(std::string_view command, std::string_view json_body,
                      const std::shared_ptr<varnhelm::Responder>& responder) const {
  if (command != "harness_mcpClock") return false;
  const auto payload = nlohmann::json::parse(json_body, nullptr, false);
  if (!payload.is_object() || !payload.contains("ms") || !payload["ms"].is_number_unsigned()) {
    responder->reply(400, "\"harness_mcpClock takes {ms}\"");
    return true;
  }
  // The payload is checked first, so a malformed command gets 400 even before attach, and a valid
  // one 503.
  if (!service_) {
    responder->reply(503, "\"the back end has not started\"");
    return true;
  }
  service_->set_clock(payload["ms"].get<std::uint64_t>());
  responder->reply(200, "null");
  return true;
}

}  // namespace harness
