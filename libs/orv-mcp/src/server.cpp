/*
 * Builds the JSON result bodies for the MCP handshake, the servers resource and tool replies. The
 * functions keep no state, and wrapping a result in a JSON-RPC message is left to the caller.
 */
#include "orv_mcp/server.hpp"

namespace orv_mcp::server {

// An unknown or missing version is answered with the latest one rather than an error. The view
// returned points to a constant, not into the request.
std::string_view negotiate(const Json& requested) {
  if (requested.is_string()) {
    for (std::string_view v : kProtocols) {
      if (requested.get_ref<const std::string&>() == v) return v;
    }
  }
  return kLatestProtocol;
}

// True for any string, even a version that negotiate() would replace.
bool protocol_requested(const Json& params) {
  if (!params.is_object()) return false;
  auto it = params.find("protocolVersion");
  return it != params.end() && it->is_string();
}

Json initialize_result(const Json& params, std::string instructions) {
  // A const object may be indexed only by a key it has, hence the contains() test; otherwise a
  // null value leads to the latest version.
  const Json requested = params.is_object() && params.contains("protocolVersion") ? params["protocolVersion"] : Json();
  Json out = Json::object();
  out["protocolVersion"] = std::string(negotiate(requested));
  Json caps = Json::object();
  caps["resources"] = Json::object();
  caps["tools"] = Json::object();
  out["capabilities"] = std::move(caps);
  Json info = Json::object();
  info["name"] = std::string(kName);
  info["title"] = std::string(kTitle);
  info["version"] = std::string(kVersion);
  out["serverInfo"] = std::move(info);
  out["instructions"] = std::move(instructions);
  return out;
}

Json servers_resource() {
  Json r = Json::object();
  r["uri"] = std::string(kServersUri);
  r["name"] = "servers";
  r["description"] = "The servers this client may use, as aliases. Same as the list_servers tool.";
  r["mimeType"] = "application/json";
  return r;
}

Json servers_contents(std::string text) {
  Json item = Json::object();
  item["uri"] = std::string(kServersUri);
  item["mimeType"] = "application/json";
  item["text"] = std::move(text);
  Json out = Json::object();
  out["contents"] = Json::array({std::move(item)});
  return out;
}

Json text_result(const backend::ToolReply& reply) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = reply.text;
  Json out = Json::object();
  out["content"] = Json::array({std::move(item)});
  // A failed tool call travels as a normal result with this flag, not as a JSON-RPC error.
  out["isError"] = reply.is_error;
  return out;
}

}  // namespace orv_mcp::server
