// Free-text notes for the AI services on groups and servers: cleaning a note
// that is saved, and assembling the notes that apply to one server.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_store/error.hpp"

namespace orv_store::ainotes {

inline constexpr std::size_t kMaxNoteBytes = 2048;
inline constexpr std::size_t kInheritBudget = 4096;

// Absent or null: no note. A text: CRLF becomes LF, trimmed of Unicode white
// space, empty is no note, over 2048 UTF-8 bytes is refused. Other types are
// refused.
std::expected<std::optional<std::string>, error::Error> sanitize_ai_notes(
    const orv_core::Json* value);

// The effective notes: group blocks "[그룹 name]\n..." from the outermost
// inwards, then "[이 서버]\n...", joined by an empty line, within a 4096-byte
// budget in which the own note is always kept and farther groups drop first.
// `groups` runs from the outermost group inwards as (name, note).
std::optional<std::string> inherit(const std::vector<std::pair<std::string, std::string>>& groups,
                                   const std::optional<std::string>& own);

}  // namespace orv_store::ainotes
