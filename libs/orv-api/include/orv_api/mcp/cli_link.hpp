// The MCP service as AI tool tabs reach it: one client of its own for each
// tab, issued without a pairing code and revoked when the tab ends.
#pragma once

#include <memory>

#include "orv_api/mcp/cli.hpp"

namespace orv_api::mcp {

class McpService;

class McpCliLink final : public cli::CliLink {
 public:
  // Holds the service weakly: a tab never keeps it alive.
  explicit McpCliLink(const std::shared_ptr<McpService>& service) : service_(service) {}

  // A client "tab:<id>" for one day with the tab scope (at most "stage"),
  // never written to the registry file. Refused with a rendered text when
  // the service is gone, stopped, blocked, the policy forbids this kind, the
  // listener is not running or the bridge copy is missing.
  std::expected<cli::TabPair, std::string> issue(std::string_view tab_id, std::string_view kind) override;
  void revoke(std::string_view tab_id) override;
  bool latched() const override;

 private:
  std::weak_ptr<McpService> service_;
};

}  // namespace orv_api::mcp
