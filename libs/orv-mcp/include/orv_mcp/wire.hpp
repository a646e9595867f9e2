// The bridge and the program meet on one socket per user: its name, the
// handshake lines before MCP begins, and the client-key proof. The bridge
// program follows this format byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv_core/secret.hpp"
#include "orv_mcp/backend.hpp"

namespace orv_mcp::wire {

using backend::Digest;
using Nonce = std::array<std::uint8_t, 16>;

inline constexpr std::uint32_t kProto = 1;
inline constexpr std::string_view kSocketPrefix = "varnhelm-mcp-";
inline constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\varnhelm-mcp-";

// The first 8 bytes of SHA-256 of `text`, as 16 lower-case hexadecimal digits.
std::string name_hash(std::string_view text);
// Linux: "varnhelm-mcp-" and the hash of the decimal user id.
std::string socket_name(std::uint32_t uid);
// Windows: the pipe path for a user's SID string.
std::string pipe_name(std::string_view sid);

// ---- Messages of the program -------------------------------------------------

namespace app {
struct Srv {
  std::uint32_t proto = kProto;
  std::string nonce;  // standard base64
  std::string app_version;
};
struct PairCode {
  std::string pair_id;
  std::string code;
  std::uint32_t valid_sec = 0;
};
struct PairRefused {
  std::string reason;
};
struct PairGranted {
  std::string client_id;
  orv_core::SecretString secret;
  std::int64_t expires_at = 0;
};
struct PairDenied {
  std::string reason;
};
struct Rotate {
  orv_core::SecretString secret;
};
struct Ready {
  std::string connection_id;
  std::uint32_t expires_in_days = 0;
};
struct Error {
  std::string code;
  std::string message;
};
}  // namespace app

using AppMsg = std::variant<app::Srv, app::PairCode, app::PairRefused, app::PairGranted, app::PairDenied,
                            app::Rotate, app::Ready, app::Error>;

// One compact JSON object, "t" first, and the line feed; in wiping memory,
// since "pair-granted" and "rotate" carry a secret.
orv_core::SecretBytes encode(const AppMsg& msg);

enum class ErrorCode : std::uint8_t { BadProof, Revoked, Expired, Policy, Disabled, Rate, Proto };
// The "error" message with the code and its fixed sentence.
app::Error error_msg(ErrorCode code);

// ---- Messages of the bridge --------------------------------------------------

namespace bridge {
struct Hello {
  std::uint32_t proto = 0;
  std::string label;
  std::string client_id;
  std::string nonce;
  std::string proof;
  std::string bridge_version;
  backend::Claimed claimed;
};
struct Pair {
  std::uint32_t proto = 0;
  std::string label;
  std::string bridge_version;
  backend::Claimed claimed;
};
struct PairStored {};
struct RotateStored {};
}  // namespace bridge

using BridgeMsg = std::variant<bridge::Hello, bridge::Pair, bridge::PairStored, bridge::RotateStored>;

// One line without its line feed; nothing when it is not a valid message.
// Values (protocol version, decodings, the client id) are the handshake's.
std::optional<BridgeMsg> parse_bridge(std::string_view line);

// "claimed" as an object (missing members empty, others ignored) or an array
// of at most three strings; nothing when malformed.
std::optional<backend::Claimed> read_claimed(const orv_core::Json& value);

// ---- Client-key proof -----------------------------------------------------

// The fixed label the client key is made over, in both programs.
inline constexpr std::string_view kKeyLabel = "varnhelm-mcp-client-key-v1";

Nonce new_nonce();
std::string b64(std::span<const std::uint8_t> bytes);  // standard, padded
std::expected<orv_core::SecretBytes, std::string> unb64(std::string_view text);

// HMAC-SHA-256(secret, label).
Digest client_key_of(std::span<const std::uint8_t> secret);
// SHA-256 of the client key: what the program keeps per client.
Digest stored_key_of(std::span<const std::uint8_t> client_key);

// Five length-prefixed fields: "v1", the version, the client id, the server
// nonce and the client nonce.
std::vector<std::uint8_t> auth_msg(std::uint32_t proto, std::string_view client_id,
                                   std::span<const std::uint8_t> server_nonce,
                                   std::span<const std::uint8_t> client_nonce);

// The bridge's side: client key XOR HMAC(stored key, message).
Digest make_proof(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> message);

bool verify_proof(const Digest& stored_key, std::span<const std::uint8_t> proof,
                  std::span<const std::uint8_t> message);

// Equal bytes, compared without an early exit.
bool ct_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace orv_mcp::wire
