/*
 * Cleans a note before storing and joins group notes with a server's own note under one byte
 * budget. The server's note is charged first, then groups from the innermost outwards. The joined
 * text runs the other way, from the outermost group to the server.
 */
#include "orv_store/ainotes.hpp"

#include "orv_core/utf8.hpp"
#include "orv_store/text.hpp"

namespace orv_store::ainotes {

std::expected<std::optional<std::string>, error::Error> sanitize_ai_notes(
    const orv_core::Json* value) {
  // An empty optional means "no note" and is a success, unlike the errors below.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(error::invalid_key("be.store.ainotes.notText"));
  const auto& raw = value->get_ref<const std::string&>();
  std::string unified;
  unified.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Drops only a "\r" directly before "\n"; a lone "\r" stays.
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    unified.push_back(raw[i]);
  }
  const std::string_view note = orv_core::utf8::trim_white_space(unified);
  if (note.empty()) return std::optional<std::string>();
  if (note.size() > kMaxNoteBytes) {
    return std::unexpected(error::invalid_key("be.store.ainotes.tooLong"));
  }
  return std::optional<std::string>(std::string(note));
}

std::optional<std::string> inherit(const std::vector<std::pair<std::string, std::string>>& groups,
                                   const std::optional<std::string>& own) {
  std::size_t budget = kInheritBudget;
  std::string own_block;
  if (own) {
    const std::string_view note = orv_core::utf8::trim_white_space(*own);
    if (!note.empty()) {
      own_block = "[이 서버]\n" + std::string(note);
      // The 2 pays for the blank line between blocks. An oversized own note is still kept whole,
      // but leaves a budget of 0, so no group fits.
      const std::size_t cost = own_block.size() + 2;
      budget = cost > kInheritBudget ? 0 : kInheritBudget - cost;
    }
  }
  std::vector<std::string> kept;  // innermost first
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
    const std::string_view note = orv_core::utf8::trim_white_space(it->second);
    if (note.empty()) continue;
    std::string block = "[그룹 " + it->first + "]\n" + std::string(note);
    const std::size_t cost = block.size() + 2;
    // Stops instead of trying further groups, so an outer note never appears when a nearer one did
    // not fit.
    if (cost > budget) break;
    budget -= cost;
    kept.push_back(std::move(block));
  }
  std::string out;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (!out.empty()) out += "\n\n";
    out += *it;
  }
  if (!own_block.empty()) {
    if (!out.empty()) out += "\n\n";
    out += own_block;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace orv_store::ainotes
