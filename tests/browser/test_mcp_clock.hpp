// The MCP service's clock as a test sets it, offered only by the harness and
// only when started with --test-streams: the browser tests of cool-downs and
// blocked commands move it past waits of minutes.
//   "harness_mcpClock" {"ms": number}   the service's now becomes that Unix
//       time in milliseconds, or the system clock again for 0; answers null.
#pragma once

#include <memory>
#include <string_view>

#include "command.hpp"

namespace orv_api::mcp {
class McpService;
}

namespace harness {

class McpClock {
 public:
  // The service exists only after the back end has started.
  void attach(std::shared_ptr<orv_api::mcp::McpService> service) { service_ = std::move(service); }

  // Answers its command; false for any other, which it leaves alone.
  bool handle(std::string_view command, std::string_view json_body,
              const std::shared_ptr<varnhelm::Responder>& responder) const;

 private:
  std::shared_ptr<orv_api::mcp::McpService> service_;
};

}  // namespace harness
