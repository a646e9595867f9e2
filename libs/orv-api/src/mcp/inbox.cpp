/*
 * Builds the JSON the approval inbox is shown as and keeps its queue in order. External requests
 * wait in cards, and the one at the front is on top. close takes a card out and leaves a short
 * record in recent_closed, while retop settles which card holds the top place after the queue has
 * changed. snapshot reads all of this without changing it and appends the built-in items after the
 * cards. The free functions at the end shape the client and built-in entries.
 */
#include "orv_api/mcp/inbox.hpp"

#include <algorithm>

namespace orv_api::mcp::inbox {
namespace {

// Gives a copy of the member, and null for an absent key, so the output keeps a fixed set of keys.
Json member_or_null(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// Newest first: entries go in at the front and the oldest fall off the back once there are more
// than kRecentClosed.
void push_recent(std::deque<Json>& recent, Json entry) {
  recent.push_front(std::move(entry));
  while (recent.size() > kRecentClosed) recent.pop_back();
}

Json closed_at(std::string_view reason, std::uint64_t at) {
  Json closed = Json::object();
  closed["reason"] = reason;
  closed["at"] = at;
  return closed;
}

}  // namespace

// Position and waiting state are passed in because they depend on the card's place in the queue,
// which the card does not know. close passes 0 and false for a card that has left it.
Json Card::item(std::size_t queue_position, bool waiting_previous) const {
  Json out = Json::object();
  out["requestId"] = request_id;
  out["source"] = "external";
  out["client"] = client;
  out["tool"] = tool;
  out["server"] = server;
  out["createdAt"] = created_at;
  out["expiresAt"] = expires_at;
  out["waitingPrevious"] = waiting_previous;
  out["queuePosition"] = queue_position;
  return out;
}

// The pointer goes into cards itself, so it must not be kept across a close or any other change to
// the queue. Null means no card has that id.
Card* Inbox::find(std::string_view request_id) {
  auto it = std::find_if(cards.begin(), cards.end(), [&](const Card& c) { return c.request_id == request_id; });
  return it == cards.end() ? nullptr : &*it;
}

// Removes the card and hands it to the caller, who can still finish the request with it; an
// unknown id gives nullopt and records nothing. The next card is not promoted here, that is left
// to retop.
std::optional<Card> Inbox::close(std::string_view request_id, std::string_view reason, std::uint64_t at) {
  auto it = std::find_if(cards.begin(), cards.end(), [&](const Card& c) { return c.request_id == request_id; });
  if (it == cards.end()) return std::nullopt;
  // Moved out before the erase, since erasing invalidates the iterator, and both the record and
  // the return value need the card.
  Card card = std::move(*it);
  cards.erase(it);
  Json entry = card.item(0, false);
  entry["closed"] = closed_at(reason, at);
  push_recent(recent_closed, std::move(entry));
  return card;
}

void Inbox::retop(std::uint64_t now) {
  if (cards.empty()) return;
  // A front card that is already on top keeps its first top_at, so calling this again does not
  // restart its time.
  if (!cards.front().on_top) {
    cards.front().on_top = true;
    cards.front().gate.top_at = now;
  }
  // A card behind the front loses both the flag and the time, so if it reaches the front later its
  // top_at starts afresh.
  for (auto it = cards.begin() + 1; it != cards.end(); ++it) {
    if (!it->on_top) continue;
    it->on_top = false;
    it->gate.top_at.reset();
  }
}

// Records a closed request without looking for a card. The keys match those of Card::item, so
// readers of recentClosed see one shape, with null where nothing is known, and the closing time
// also serves as createdAt.
void Inbox::recent_close_note(std::string_view request_id, std::string_view reason, std::uint64_t at) {
  Json note = Json::object();
  note["requestId"] = request_id;
  note["source"] = "external";
  note["client"] = nullptr;
  note["tool"] = "run_command";
  note["server"] = nullptr;
  note["createdAt"] = at;
  note["expiresAt"] = nullptr;
  note["waitingPrevious"] = false;
  note["queuePosition"] = 0;
  note["closed"] = closed_at(reason, at);
  push_recent(recent_closed, std::move(note));
}

Json Inbox::snapshot() const {
  Json items = Json::array();
  for (std::size_t i = 0; i < cards.size(); ++i) {
    // A card waits when an earlier one belongs to the same session. With sessions A, B, A the
    // third card has waitingPrevious true and queuePosition 3, and the first two do not wait.
    const bool waiting = std::any_of(cards.begin(), cards.begin() + static_cast<std::ptrdiff_t>(i),
                                     [&](const Card& c) { return c.session_id == cards[i].session_id; });
    items.push_back(cards[i].item(i + 1, waiting));
  }
  for (const Builtin& b : builtin) {
    Json item = b.item;
    // Numbering goes on from the cards: after three cards the first built-in item gets 3 + 1 = 4.
    // The size is read before the item is added.
    item["queuePosition"] = items.size() + 1;
    items.push_back(std::move(item));
  }
  Json out = Json::object();
  out["seq"] = seq;
  out["items"] = std::move(items);
  out["top"] = cards.empty() ? Json(nullptr) : cards.front().document;
  out["pairing"] = pairing ? *pairing : Json(nullptr);
  Json recent = Json::array();
  for (const Json& entry : recent_closed) recent.push_back(entry);
  out["recentClosed"] = std::move(recent);
  return out;
}

Json client_ref(std::string_view client_id, std::string_view display_name, std::string_view claimed_name,
                std::string_view connection_id) {
  // Leading "c-" prefixes are stripped so that the short form carries just one: "c-abcdef" and
  // "abcdef" both give "c-abcd". An id with fewer than four characters left is used whole.
  std::string_view rest = client_id;
  while (rest.starts_with("c-")) rest.remove_prefix(2);
  Json out = Json::object();
  out["clientId"] = client_id;
  out["clientIdShort"] = "c-" + std::string(rest.substr(0, 4));
  out["displayName"] = display_name;
  out["claimedName"] = claimed_name;
  out["connectionId"] = connection_id;
  return out;
}

Json builtin_item(std::string_view run_id, std::string_view tool_call_id, const Json& proposal,
                  std::uint64_t created_at) {
  // Stays null unless the proposal holds a server object. Only the five listed keys are copied,
  // and a missing one becomes null.
  Json server = nullptr;
  if (auto it = proposal.find("server"); proposal.is_object() && it != proposal.end() && it->is_object()) {
    server = Json::object();
    for (const char* key : {"alias", "sessionId", "serverId", "name", "grade"}) server[key] = member_or_null(*it, key);
  }
  Json out = Json::object();
  out["requestId"] = "b-" + std::string(run_id) + "-" + std::string(tool_call_id);
  out["source"] = "builtin";
  out["runId"] = run_id;
  out["client"] = nullptr;
  out["tool"] = "agentCommand";
  out["server"] = std::move(server);
  out["createdAt"] = created_at;
  out["expiresAt"] = proposal.is_object() ? member_or_null(proposal, "expiresAt") : Json(nullptr);
  out["waitingPrevious"] = false;
  // A placeholder; snapshot overwrites the position of each entry it takes from builtin.
  out["queuePosition"] = 0;
  return out;
}

}  // namespace orv_api::mcp::inbox
