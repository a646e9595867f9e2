// What waits for the user: the approval cards of MCP tool calls in queue
// order, the last few closed requests, the built-in agent's proposals shown
// beside them, the pairing request and the number of the last "mcp:event".
// Plain data under the MCP service's state lock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/ai/agent/executor.hpp"
#include "orv_api/mcp/approval.hpp"
#include "orv_core/json.hpp"

namespace orv_api::mcp::inbox {

using Json = orv_core::Json;

inline constexpr std::size_t kRecentClosed = 5;

// The tool call's instruction once the card is answered or taken away.
enum class Decision : std::uint8_t { Approve, Deny, Edit, Stop };

struct Card {
  approval::CardGate gate;
  std::string request_id;
  std::string client_id;
  std::string connection_id;
  std::string tool;
  std::string session_id;
  std::optional<Decision> decision;
  std::optional<std::string> note;  // of a deny
  // What the user approved (with Approve) or the checked replacement (with Edit).
  std::string approved_command_sha;
  std::string approved_script_sha;
  std::optional<ai::agent::executor::Proposal> proposal;
  Json client;  // client_ref()
  Json server;
  Json document;
  std::uint64_t created_at = 0;
  std::uint64_t expires_at = 0;
  std::uint64_t approve_delay_ms = 0;
  // Why another part of the service takes the card away while it waits.
  std::optional<std::string> stop_reason;
  bool on_top = false;
  bool denied_with_note = false;

  Json item(std::size_t queue_position, bool waiting_previous) const;
};

// One proposal of the built-in agent, mirrored for as long as it waits.
struct Builtin {
  std::string run_id;
  std::string tool_call_id;
  Json item;
};

struct Inbox {
  std::vector<Card> cards;
  std::deque<Json> recent_closed;  // newest first
  std::vector<Builtin> builtin;
  std::optional<Json> pairing;
  std::uint64_t seq = 0;

  Card* find(std::string_view request_id);
  std::optional<Card> close(std::string_view request_id, std::string_view reason, std::uint64_t at);
  // The first card carries the top mark from the moment it became first.
  void retop(std::uint64_t now);
  void recent_close_note(std::string_view request_id, std::string_view reason, std::uint64_t at);
  // Cards and the pairing request that wait for the user.
  std::size_t pending() const { return cards.size() + builtin.size() + (pairing ? 1 : 0); }
  // {"seq", "items", "top", "pairing", "recentClosed"}.
  Json snapshot() const;
};

// {"clientId", "clientIdShort", "displayName", "claimedName", "connectionId"}.
Json client_ref(std::string_view client_id, std::string_view display_name, std::string_view claimed_name,
                std::string_view connection_id);

// The built-in agent's card for one proposal (its "queuePosition" is 0).
Json builtin_item(std::string_view run_id, std::string_view tool_call_id, const Json& proposal,
                  std::uint64_t created_at);

}  // namespace orv_api::mcp::inbox
