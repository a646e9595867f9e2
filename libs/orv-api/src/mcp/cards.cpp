// The user's answers to the cards in the inbox: whether a card is in front
// of the user, and a refusal with an optional note. The waiting tool call
// takes the decision off the card.
#include "orv_api/mcp/ipc.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::mcp {
namespace {

constexpr std::size_t kNoteChars = 200;

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

}  // namespace

void McpService::card_shown(const std::string& request_id, bool visible) {
  const std::uint64_t now = now_ms();
  auto held = lock();
  inbox::Card* card = state_.inbox.find(request_id);
  if (!card) return;
  if (!visible) {
    card->gate.shown_at.reset();
  } else if (!card->gate.shown_at) {
    card->gate.shown_at = now;
  }
}

Json McpService::deny(const std::string& request_id, const Json& note) {
  {
    auto held = lock();
    inbox::Card* card = state_.inbox.find(request_id);
    if (!card || card->decision) return ipc::fail("unknown", orv_i18n::Msg("be.api.mcp.requestGone").render());
    std::optional<std::string> kept;
    if (note.is_string()) {
      std::string cut(orv_core::utf8::first_chars(note.get<std::string>(), kNoteChars));
      if (!blank(cut)) kept = std::move(cut);
    }
    card->denied_with_note = kept.has_value();
    card->note = std::move(kept);
    card->decision = inbox::Decision::Deny;
  }
  decision_signal();
  return ipc::ok();
}

}  // namespace orv_api::mcp
