// What the MCP server core asks of the service behind it: the records that
// cross between them and the one interface the service implements. The core
// decides nothing about clients, pairing, policy or tools itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_core/secret.hpp"
#include "orv_mcp/cancel.hpp"

namespace orv_mcp::backend {

using Digest = std::array<std::uint8_t, 32>;
using Json = orv_core::Json;

// The identity an AI client declares for itself; never verified.
struct Claimed {
  std::string kind;
  std::string name;
  std::string version;
  bool operator==(const Claimed&) const = default;
};

// The process at the other end of the socket.
struct PeerInfo {
  std::uint32_t pid = 0;
  std::string image;                        // full path of its executable
  std::optional<std::string> parent_image;  // file name of the parent's executable
  Digest sha256{};                          // of the executable's contents
  bool operator==(const PeerInfo&) const = default;
};

// One verified session.
struct SessionCtx {
  std::string connection_id;  // "k-" and 12 hexadecimal digits
  std::string client_id;
  PeerInfo peer;
};

// A pairing request as the back end receives it.
struct Hello {
  std::string label;
  std::string bridge_version;
  Claimed claimed;
  std::optional<std::string> client_id;  // the core leaves it absent
  std::uint32_t proto = 1;
};

namespace lookup {
struct Found {
  std::optional<orv_core::SecretString> rotate_secret;  // a new secret still to reach the bridge
  std::uint32_t expires_in_days = 0;
  std::optional<Digest> stored_key;
  std::optional<Digest> pending_key;  // while a key rotation waits for confirmation
};
struct Unknown {};
struct Revoked {};
struct Expired {};
struct ClockRolledBack {};
struct Policy {};
struct Disabled {};
}  // namespace lookup

using ClientLookup = std::variant<lookup::Found, lookup::Unknown, lookup::Revoked, lookup::Expired,
                                  lookup::ClockRolledBack, lookup::Policy, lookup::Disabled>;

enum class PairRefusal : std::uint8_t { InProgress, Rate, Policy, Disabled, MaxClients };
std::string_view word(PairRefusal refusal);

struct PairStarted {
  std::string pair_id;
  std::string code;
  std::uint32_t valid_sec = 0;
};
using PairStart = std::variant<PairStarted, PairRefusal>;

enum class PairDenial : std::uint8_t { Denied, Expired, TooManyWrong, Replaced };
std::string_view word(PairDenial denial);

struct PairGranted {
  std::string client_id;
  orv_core::SecretString secret;  // the client secret's text form
  std::int64_t expires_at = 0;  // seconds since 1970-01-01 UTC
};
using PairResult = std::variant<PairGranted, PairDenial>;

enum class AuthFail : std::uint8_t {
  Peer,
  Inspect,  // the connecting program could not be inspected (it ended while connecting, say)
  ExeHash,
  BadProof,
  Revoked,
  Expired,
  Clock,
  Unknown,
  Disabled,
  Hello,
};
std::string_view word(AuthFail fail);

// Why a verified session ended.
namespace close_why {
struct EndOfStream {};
struct Closed {};
struct Protocol {
  std::string word;  // the line filter's reason
};
struct Transport {
  std::string message;
};
}  // namespace close_why
using CloseWhy = std::variant<close_why::EndOfStream, close_why::Closed, close_why::Protocol,
                              close_why::Transport>;
// The reason's text: none for the end of the stream, "closed", the filter's
// word or the transport's message.
std::optional<std::string> text(const CloseWhy& why);

struct ToolDef {
  std::string name;
};

struct ToolReply {
  std::string text;
  bool is_error = false;
};

// One tool call: "<connection id>-<n>", a token that fires when the request
// is cancelled or the session ends, a progress callback when the request
// asked for progress (callable from any thread), and a token that fires only
// when the session ends, which tells a lost agent from a cancelled request.
struct CallCx {
  std::string call_id;
  CancelToken cancel;
  std::function<void(std::string)> progress;
  CancelToken session_end{};
};

// How a slow answer comes back: called once, from any thread. Dropping it
// uncalled is allowed when the answer can no longer matter.
template <class T>
using Reply = std::function<void(T)>;

// Blocked, with an optional reason, or open.
using Gate = std::optional<std::optional<std::string>>;

// Called from many runtime threads at once; the implementation serializes
// its own state. Records are lent for the call.
class McpBackend {
 public:
  virtual ~McpBackend() = default;

  virtual std::vector<Digest> expected_bridge_hashes() = 0;
  virtual void client_key(const std::string& client_id, Reply<ClientLookup> reply) = 0;
  virtual Gate gate() = 0;
  virtual void pair_request(const Hello& hello, const PeerInfo& peer, Reply<PairStart> reply) = 0;
  // The core may stop waiting for the answer; it then reports pair_aborted.
  virtual void pair_result(const std::string& pair_id, Reply<PairResult> reply) = 0;
  virtual void pair_stored(const std::string& pair_id) = 0;
  virtual void pair_aborted(const std::string& pair_id) = 0;
  virtual void rotate_confirmed(const std::string& client_id) = 0;
  virtual void auth_failed(AuthFail fail, const std::optional<std::string>& client_id,
                           const std::optional<PeerInfo>& peer, const std::optional<Digest>& expected) = 0;
  virtual void opened(const SessionCtx& session, const Claimed& claimed) = 0;
  virtual void closed(const SessionCtx& session, const CloseWhy& why) = 0;
  virtual std::string instructions() = 0;
  virtual std::vector<ToolDef> tools(const SessionCtx& session) = 0;
  // Must not block: the reply may come later from any thread.
  virtual void call_tool(const SessionCtx& session, const std::string& name, const Json& arguments,
                         const CallCx& call, Reply<ToolReply> reply) = 0;
  virtual Json servers_resource(const SessionCtx& session) = 0;
  // The bridge refused one of the agent's requests as over its size limit
  // and answered it itself; the session goes on.
  virtual void refused_oversize(const SessionCtx& session) { (void)session; }
};

}  // namespace orv_mcp::backend
