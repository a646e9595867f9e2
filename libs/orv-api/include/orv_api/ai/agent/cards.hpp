// What an approval card warns about, whether it may offer a session grant
// (an approval that covers like calls for the rest of the run), which folder
// such a grant covers, and whether a later path falls inside it. Pure apart
// from reading the interface language.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_api::ai::agent::cards {

using orv_core::Json;

struct FlagsIn {
  std::string command;                     // as the card shows it
  std::vector<std::string> other_servers;  // aliases whose output the conversation holds
  bool sensitive = false;
  bool edited = false;
  bool injection_hint = false;
  bool repaired = false;
};

// {"hiddenChars", "bidi", "nonAscii", "multiCommand", "sensitiveRead",
//  "passwordLike", "otherServers", "injectionHint", "repaired"}, in this order.
Json flags(const FlagsIn& in);

// Invisible or control characters (tab and line feed excepted; carriage
// return included), the soft hyphen, the zero-width and direction marks.
bool is_hidden(char32_t c);

// A word passes a password on the command line: "--password=", "--passwd=",
// "--pass=" in any case, or "-p" with a glued value that is not all digits.
bool password_like(std::string_view command);

struct GrantIn {
  std::string kind;   // the tool's kind
  std::string grade;  // the server's environment grade
  std::size_t risk_hits = 0;
  bool policy_allows = false;
  bool setting_allows = false;
  bool edited = false;
  bool repaired = false;
  bool guard_clean = false;
  bool sensitive = false;
};

// Nothing when a grant may be offered, else why not, rendered in the
// interface language.
std::optional<std::string> grant_denied_reason(const GrantIn& in);

// The folder a grant for this call covers: none for system_facts, the
// cleaned path for list_dir and search_text, its folder for the others.
std::optional<std::string> scope_dir_of(std::string_view tool, std::string_view path);

// Whether `path`, cleaned, is `folder` or lies below it.
bool within(std::string_view folder, std::string_view path);

}  // namespace orv_api::ai::agent::cards
