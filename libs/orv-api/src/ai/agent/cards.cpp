/*
 * Holds the rules for what an approval card warns about and when it may offer a session grant.
 * flags scans the command text for hidden, foreign or password-like content, grant_denied_reason
 * names the first condition that rules a grant out, and scope_dir_of with within define the folder
 * a grant covers. The functions keep no state, so the same input gives the same card.
 */
#include "orv_api/ai/agent/cards.hpp"

#include "lower.hpp"
#include "orv_api/ai/agent/sensitive.hpp"
#include "orv_core/utf8.hpp"
#include "orv_guard/normalize.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::ai::agent::cards {
namespace {

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

bool is_bidi(char32_t c) { return c == 0x200E || c == 0x200F || in(c, 0x202A, 0x202E) || in(c, 0x2066, 0x2069); }

// Syllables and both jamo blocks, which flags leaves out of its count of foreign characters.
bool is_hangul(char32_t c) { return in(c, 0xAC00, 0xD7A3) || in(c, 0x3130, 0x318F) || in(c, 0x1100, 0x11FF); }

// Entries without a program name are left out of the count, so they alone do not raise the flag.
bool several_commands(std::string_view command) {
  const auto analysis = orv_guard::normalize::analyze(command);
  std::size_t named = 0;
  for (const auto& cmd : analysis.cmds) {
    if (!cmd.program.empty()) ++named;
  }
  return named > 1;
}

}  // namespace

bool is_hidden(char32_t c) {
  // Tab and line feed are ordinary in commands. Other control characters, carriage return
  // included, count as hidden.
  if (c < 0x20) return c != 0x09 && c != 0x0A;
  return in(c, 0x7F, 0x9F) || c == 0xAD || c == 0x180E || in(c, 0x200B, 0x200F) || in(c, 0x2028, 0x202E) ||
         in(c, 0x2060, 0x2064) || in(c, 0x2066, 0x2069) || c == 0xFEFF;
}

// Splits on white space without regard to quotes and looks at each word alone, so a password given
// as a separate word after its option is not noticed.
bool password_like(std::string_view command) {
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && (command[i] == ' ' || command[i] == '\t' || command[i] == '\n' || command[i] == '\r' ||
                                  command[i] == '\v' || command[i] == '\f')) {
      ++i;
    }
    std::size_t end = i;
    while (end < command.size() && !(command[end] == ' ' || command[end] == '\t' || command[end] == '\n' ||
                                     command[end] == '\r' || command[end] == '\v' || command[end] == '\f')) {
      ++end;
    }
    const std::string_view word = command.substr(i, end - i);
    i = end;
    if (word.empty()) continue;
    const std::string low = lower(word);
    if (low.starts_with("--password=") || low.starts_with("--passwd=") || low.starts_with("--pass=")) return true;
    // A short -p joined to digits is taken as a port: -p2222 passes, -pabc is flagged, and a bare
    // -p is too short to count.
    if (word.size() >= 3 && word.starts_with("-p")) {
      for (const char c : word.substr(2)) {
        if (c < '0' || c > '9') return true;
      }
    }
  }
  return false;
}

Json flags(const FlagsIn& input) {
  std::size_t hidden = 0;
  std::size_t foreign = 0;
  bool bidi = false;
  for (const char32_t c : orv_core::utf8::code_points(input.command)) {
    const bool h = is_hidden(c);
    if (h) ++hidden;
    if (is_bidi(c)) bidi = true;
    // A hidden character is counted once, under hiddenChars, and not again as foreign.
    if (c >= 0x80 && !is_hangul(c) && !h) ++foreign;
  }
  Json out = Json::object();
  out["hiddenChars"] = hidden;
  out["bidi"] = bidi;
  out["nonAscii"] = foreign;
  out["multiCommand"] = several_commands(input.command);
  out["sensitiveRead"] = input.sensitive;
  // Raised just for text the user edited, since that is where a password may have been typed in.
  out["passwordLike"] = input.edited && password_like(input.command);
  out["otherServers"] = input.other_servers;
  out["injectionHint"] = input.injection_hint;
  out["repaired"] = input.repaired;
  return out;
}

// The first match wins, so the order decides which reason is shown: an edited command on a prod
// server whose kind is still "read" reports the edit and not the grade. No match means a grant may
// be offered.
std::optional<std::string> grant_denied_reason(const GrantIn& g) {
  const char* key = nullptr;
  if (!g.policy_allows) {
    key = "be.api.ai.agent.grantPolicy";
  } else if (!g.setting_allows) {
    key = "be.api.ai.agent.grantSettingOff";
  } else if (g.kind != "read") {
    key = "be.api.ai.agent.grantWritten";
  } else if (g.edited) {
    key = "be.api.ai.agent.grantEdited";
  } else if (g.repaired) {
    key = "be.api.ai.agent.grantRepaired";
  } else if (g.grade == "prod") {
    key = "be.api.ai.agent.grantProd";
  } else if (g.grade == "unset") {
    key = "be.api.ai.agent.grantUnset";
  } else if (!g.guard_clean) {
    key = "be.api.ai.agent.grantGuardWarn";
  } else if (g.risk_hits > 0) {
    key = "be.api.ai.agent.grantRiskRule";
  } else if (g.sensitive) {
    key = "be.api.ai.agent.grantSensitive";
  }
  if (key == nullptr) return std::nullopt;
  return orv_i18n::Msg(key).render();
}

// Tools that work on a folder use it as the scope, others use the parent of their file: /etc/hosts
// gives /etc, /hosts gives / and a bare hosts gives a dot.
std::optional<std::string> scope_dir_of(std::string_view tool, std::string_view path) {
  if (tool == "system_facts") return std::nullopt;
  std::string cleaned = sensitive::clean(path);
  if (tool == "list_dir" || tool == "search_text") return cleaned;
  const std::size_t slash = cleaned.rfind('/');
  if (slash == std::string::npos) return std::string(".");
  if (slash == 0) return std::string("/");
  cleaned.resize(slash);
  return cleaned;
}

bool within(std::string_view folder, std::string_view path) {
  const std::string f = sensitive::clean(folder);
  const std::string p = sensitive::clean(path);
  // The added slash keeps /var/logs outside /var/log. The root needs its own case because its
  // prefix would become two slashes.
  return f == p || f == "/" || p.starts_with(f + "/");
}

}  // namespace orv_api::ai::agent::cards
