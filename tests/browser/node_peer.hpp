// The MCP listener's peer check for browser tests: the test's node process
// stands in for the bridge program, so a node image at the socket is taken
// for the installed bridge copy. Everything else is the real check.
#pragma once

#include "orv_mcp/identity.hpp"

namespace harness {

class NodePeerCheck final : public orv_mcp::identity::PeerCheck {
 public:
  bool same_user(std::uint32_t uid) override { return real_.same_user(uid); }
  std::expected<orv_mcp::identity::PeerInfo, std::string> inspect(std::uint32_t pid) override;

 private:
  orv_mcp::identity::OsPeerCheck real_;
};

}  // namespace harness
