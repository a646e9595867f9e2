// What our MCP session answers by itself: the server description given at
// "initialize" with the negotiated protocol version, the one resource, and
// the shape of tool results.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"
#include "orv_mcp/backend.hpp"
#include "varnhelm_version.hpp"

namespace orv_mcp::server {

using Json = orv_core::Json;

inline constexpr std::string_view kName = "varnhelm";
inline constexpr std::string_view kTitle = "Varnhelm";
inline constexpr std::string_view kVersion = VARNHELM_VERSION;
// The revisions we speak, the newest last.
inline constexpr std::array<std::string_view, 4> kProtocols{"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
inline constexpr std::string_view kLatestProtocol = kProtocols.back();
inline constexpr std::string_view kServersUri = "varnhelm://servers";
inline constexpr std::string_view kHeartbeat = "Waiting for the user to approve in Varnhelm";

// The client's version when we speak it, else our newest.
std::string_view negotiate(const Json& requested);
// Whether "initialize" params name the revision the client asks for.
bool protocol_requested(const Json& params);
// The "initialize" result for the request's params.
Json initialize_result(const Json& params, std::string instructions);
// The servers resource as "resources/list" shows it.
Json servers_resource();
// {"contents": [{"uri", "mimeType", "text"}]}.
Json servers_contents(std::string text);
// {"content": [{"type": "text", "text"}], "isError"}.
Json text_result(const backend::ToolReply& reply);

}  // namespace orv_mcp::server
