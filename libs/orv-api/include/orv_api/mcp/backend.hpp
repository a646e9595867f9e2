// The service's answers to the MCP server core, as far as they are plain
// data: the pairing request the user is shown, the digest texts, the name of
// a peer's program, the instructions given at "initialize", the registry's
// verdict in the core's terms and the word a closed session is audited with.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/mcp/pairing.hpp"
#include "orv_api/mcp/registry.hpp"
#include "orv_core/json.hpp"
#include "orv_mcp/backend.hpp"

namespace orv_api::mcp {
class McpService;
}

namespace orv_api::mcp::backend {

using orv_mcp::backend::Digest;

// {"pairId", "claimedKind", "claimedName", "claimedVersion", "bridgeVersion",
//  "os": {"pid", "exe", "parentExe"}, "label", "replacesExisting",
//  "expiresAt", "wrongCount", "codeAccepted"}.
orv_core::Json pair_json(const pairing::Request& request);

// The first 6 bytes as 12 lower-case hexadecimal digits.
std::string hex12(const Digest& digest);
// All 32 bytes as 64 lower-case hexadecimal digits.
std::string hex_full(const Digest& digest);

// The text after the last "/" or "\" of an image path.
std::string exe_name(std::string_view image);

// The instructions text in the prompt language given by its code: English,
// English then Korean for Korean, English and an answer line for the others.
std::string instructions(std::string_view lang_code);

// The registry's lookup as the core reads it. `policy_refused` turns a known
// client into Policy; the rotation secret travels only with a pending key.
orv_mcp::backend::ClientLookup client_lookup(const registry::Lookup& lookup, bool policy_refused,
                                             std::optional<orv_core::SecretString> rotate_secret);

// The "why" of "mcp.session.close": the service's own close reason for a
// clean end, "protocol" for a broken line, "client" otherwise.
std::string close_word(const orv_mcp::backend::CloseWhy& why, const std::optional<std::string>& end_reason);

// The service's answers to the MCP server core: all state is the service's.
class Backend final : public orv_mcp::backend::McpBackend {
 public:
  explicit Backend(std::shared_ptr<McpService> service) : service_(std::move(service)) {}

  std::vector<Digest> expected_bridge_hashes() override;
  void client_key(const std::string& client_id, orv_mcp::backend::Reply<orv_mcp::backend::ClientLookup> reply) override;
  orv_mcp::backend::Gate gate() override;
  void pair_request(const orv_mcp::backend::Hello& hello, const orv_mcp::backend::PeerInfo& peer,
                    orv_mcp::backend::Reply<orv_mcp::backend::PairStart> reply) override;
  void pair_result(const std::string& pair_id, orv_mcp::backend::Reply<orv_mcp::backend::PairResult> reply) override;
  void pair_stored(const std::string& pair_id) override;
  void pair_aborted(const std::string& pair_id) override;
  void rotate_confirmed(const std::string& client_id) override;
  void auth_failed(orv_mcp::backend::AuthFail fail, const std::optional<std::string>& client_id,
                   const std::optional<orv_mcp::backend::PeerInfo>& peer,
                   const std::optional<Digest>& expected) override;
  void opened(const orv_mcp::backend::SessionCtx& session, const orv_mcp::backend::Claimed& claimed) override;
  void closed(const orv_mcp::backend::SessionCtx& session, const orv_mcp::backend::CloseWhy& why) override;
  void refused_oversize(const orv_mcp::backend::SessionCtx& session) override;
  std::string instructions() override;
  std::vector<orv_mcp::backend::ToolDef> tools(const orv_mcp::backend::SessionCtx& session) override;
  void call_tool(const orv_mcp::backend::SessionCtx& session, const std::string& name,
                 const orv_core::Json& arguments, const orv_mcp::backend::CallCx& call,
                 orv_mcp::backend::Reply<orv_mcp::backend::ToolReply> reply) override;
  orv_core::Json servers_resource(const orv_mcp::backend::SessionCtx& session) override;

 private:
  std::shared_ptr<McpService> service_;
};

}  // namespace orv_api::mcp::backend
