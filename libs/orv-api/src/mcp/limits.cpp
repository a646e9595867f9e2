// The screening counters of MCP tool calls.
#include "orv_api/mcp/limits.hpp"

#include <algorithm>

namespace orv_api::mcp::limits {
namespace {

// A time recorded after now (a clock set back) has age 0.
std::uint64_t age(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

// Times are appended in order, so the oldest is in front and the loop can stop at the first one
// still inside. With a window of 60000 and now at 100000, an entry at 40000 is dropped and one at
// 40001 stays.
void prune(std::deque<std::uint64_t>& queue, std::uint64_t now, std::uint64_t window) {
  while (!queue.empty() && age(now, queue.front()) >= window) queue.pop_front();
}

}  // namespace

std::string_view reason_word(LimitHit hit) {
  switch (hit) {
    case LimitHit::RateLimited: return "rateLimited";
    case LimitHit::TooManyPending: return "tooManyPending";
    case LimitHit::CoolingDown: return "coolingDown";
    case LimitHit::RepeatRefused: return "repeatRefused";
    case LimitHit::Limit: return "limit";
  }
  // Reached only by a value outside the enum, for which the switch has no case.
  return "limit";
}

// A cooldown is checked before the rate. Refused requests are not recorded, so retrying does not
// push the window further out; a per_minute of 0 refuses every request.
Screen Limits::request(const std::string& client_id, std::uint64_t now, std::uint32_t per_minute) {
  PerClient& c = clients_[client_id];
  if (now < c.cooldown_until) return LimitHit::CoolingDown;
  prune(c.requests, now, kRequestWindowMs);
  if (c.requests.size() >= per_minute) return LimitHit::RateLimited;
  c.requests.push_back(now);
  return std::nullopt;
}

// Takes a place under both the client's cap and the overall one, or neither. Each success must be
// paired with one release_card, unless forget_client gives the places back.
Screen Limits::reserve_card(const std::string& client_id, std::uint64_t per_client_cap) {
  PerClient& c = clients_[client_id];
  if (c.pending >= per_client_cap || pending_total_ >= kMaxPendingTotal) return LimitHit::TooManyPending;
  ++c.pending;
  ++pending_total_;
  return std::nullopt;
}

void Limits::release_card(const std::string& client_id) {
  auto it = clients_.find(client_id);
  // A release without a reservation must not free another client's place.
  if (it == clients_.end() || it->second.pending == 0) return;
  --it->second.pending;
  if (pending_total_ > 0) --pending_total_;
}

void Limits::card_shown(const std::string& client_id, std::uint64_t now) {
  PerClient& c = clients_[client_id];
  prune(c.shown, now, kCardWindowMs);
  c.shown.push_back(now);
  if (c.shown.size() >= kCardsToCool) {
    // max keeps a cooldown that already ends later from being cut short. The list is then cleared,
    // so another cooldown needs a full new run of cards.
    c.cooldown_until = std::max(c.cooldown_until, now + kCooldownMs);
    c.shown.clear();
  }
}

// One refusal counts twice: towards a cooldown of the whole client, whatever the command, and
// towards a block of this exact command hash.
void Limits::refused(const std::string& client_id, const std::string& command_sha, std::uint64_t now) {
  PerClient& c = clients_[client_id];
  prune(c.refusals, now, kRefusalWindowMs);
  c.refusals.push_back(now);
  if (c.refusals.size() >= kRefusalsToCool) {
    c.cooldown_until = std::max(c.cooldown_until, now + kCooldownMs);
    c.refusals.clear();
  }
  Repeat& r = c.repeats[command_sha];
  // This count has no time window: refusals far apart still add up until the command is approved
  // or the client forgotten. Reaching the limit sets the block and starts again from 0.
  if (++r.count >= kRepeatsToBlock) {
    r.blocked_until = now + kRepeatBlockMs;
    r.count = 0;
  }
}

// Looks up without creating entries, so asking about an unknown client or command leaves no trace.
// The block ends at blocked_until itself.
bool Limits::repeat_blocked(const std::string& client_id, const std::string& command_sha,
                            std::uint64_t now) const {
  auto it = clients_.find(client_id);
  if (it == clients_.end()) return false;
  auto r = it->second.repeats.find(command_sha);
  return r != it->second.repeats.end() && now < r->second.blocked_until;
}

void Limits::approved(const std::string& client_id, const std::string& command_sha) {
  auto it = clients_.find(client_id);
  // Drops the count and also a block still in force for this command.
  if (it != clients_.end()) it->second.repeats.erase(command_sha);
}

std::optional<std::uint64_t> Limits::cooling_down_sec(const std::string& client_id, std::uint64_t now) const {
  auto it = clients_.find(client_id);
  if (it == clients_.end() || it->second.cooldown_until <= now) return std::nullopt;
  // Rounded up, so a running cooldown does not show as 0 seconds: 1 ms left gives 1, and 1500 ms
  // gives 2.
  return (it->second.cooldown_until - now + 999) / 1000;
}

void Limits::rest(const std::string& client_id, std::uint64_t now) {
  // Set outright, without the max used elsewhere, so the cooldown is counted from now whatever was
  // there before.
  clients_[client_id].cooldown_until = now + kCooldownMs;
}

void Limits::forget_client(const std::string& client_id) {
  auto it = clients_.find(client_id);
  if (it == clients_.end()) return;
  // The client's open places go back to the shared total, with min guarding the unsigned
  // subtraction against wrapping. A late release_card then finds no client and changes nothing.
  pending_total_ -= std::min(pending_total_, it->second.pending);
  clients_.erase(it);
}

// Counts the commands of a connection over its whole life; the count goes away only with
// forget_connection. A refused command is not counted.
Screen Limits::connection_command(const std::string& conn_id) {
  PerConn& c = conns_[conn_id];
  if (c.commands >= kMaxCommandsPerConn) return LimitHit::Limit;
  ++c.commands;
  return std::nullopt;
}

// Raises the limit instead of resetting read_total, so the total stays true and repeated calls add
// up.
void Limits::continue_connection(const std::string& conn_id, std::uint64_t kilobytes) {
  conns_[conn_id].read_allowance += kilobytes * 1024;
}

void Limits::add_read(const std::string& conn_id, std::uint64_t bytes) { conns_[conn_id].read_total += bytes; }

std::uint64_t Limits::read_total(const std::string& conn_id) const {
  auto it = conns_.find(conn_id);
  return it == conns_.end() ? 0 : it->second.read_total;
}

bool Limits::read_over(const std::string& conn_id, std::uint64_t budget_kb) const {
  auto it = conns_.find(conn_id);
  // With a budget of 100 KB and 50 KB granted later, the limit is 102400 + 51200 = 153600 bytes.
  // Reading exactly that much is still within it.
  return it != conns_.end() && it->second.read_total > budget_kb * 1024 + it->second.read_allowance;
}

void Limits::forget_connection(const std::string& conn_id) { conns_.erase(conn_id); }

// Points at the live entry, not a copy, and must not be used after forget_client. Null means the
// client has no entry.
const PerClient* Limits::client(const std::string& client_id) const {
  auto it = clients_.find(client_id);
  return it == clients_.end() ? nullptr : &it->second;
}

const PerConn* Limits::connection(const std::string& conn_id) const {
  auto it = conns_.find(conn_id);
  return it == conns_.end() ? nullptr : &it->second;
}

}  // namespace orv_api::mcp::limits
