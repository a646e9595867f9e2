// The bridge's side of the handshake format: the messages it sends, the
// key proof, the socket name of this user, the pairing code's display
// form and the kind of AI tool a client name stands for.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto.hpp"
#include "json.hpp"

namespace vmcp {

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_env();

namespace wire {

inline constexpr std::uint32_t kProto = 1;
// The label the client key is made over; the program checks with the same.
inline constexpr std::string_view kKeyLabel = "varnhelm-mcp-client-key-v1";
inline constexpr std::string_view kSocketPrefix = "varnhelm-mcp-";

struct Claimed {
  std::string kind;
  std::string name;
  std::string version;
  static Claimed unknown() { return {"other", "unknown", ""}; }
  json::Value to_json() const;
};

// Five fields, each after its length as 32-bit big-endian: "v1", the
// protocol version, the client id, the server nonce and the client nonce.
std::vector<std::uint8_t> auth_msg(std::string_view client_id, std::span<const std::uint8_t> server_nonce,
                                   std::span<const std::uint8_t> client_nonce);
// Client key (HMAC of the label under the secret) XOR HMAC(SHA-256 of the
// client key, message).
Digest proof(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> message);

// `client_nonce` is drawn fresh for each hello by the caller.
json::Value hello(std::string_view label, std::string_view client_id, std::span<const std::uint8_t> secret,
                  std::span<const std::uint8_t> server_nonce, std::span<const std::uint8_t> client_nonce,
                  std::string_view version, const Claimed& claimed);
json::Value pair(std::string_view label, std::string_view version, const Claimed& claimed);
json::Value pair_stored();
json::Value rotate_stored();

// "t" of an object; empty otherwise.
std::string kind(const json::Value& msg);
// A string member; empty when missing or not a string.
std::string field(const json::Value& msg, std::string_view name);

// Six bytes as "abc-def"; anything else unchanged.
std::string format_code(std::string_view code);
// "claude-code", "codex", "gemini" or "other", by the fully lower-cased name.
std::string kind_of(std::string_view name);
// The first `count` code points of valid UTF-8 text.
std::string cut(std::string_view text, std::size_t count);

// "varnhelm-mcp-" and the first 8 bytes of SHA-256 of the decimal uid.
std::string socket_name(std::uint32_t uid);

}  // namespace wire

namespace peer {
// $XDG_RUNTIME_DIR when absolute and a 0700 folder of this user's (not a
// link), else the "varnhelm-<uid>" folder in the temporary folder; then the
// socket name. The program listens on the same path.
std::expected<std::filesystem::path, std::string> default_endpoint(std::uint32_t uid, const EnvLookup& env);
}  // namespace peer

}  // namespace vmcp
