/*
 * Picks the answer language from a code and words the lines that depend on it. Korean and English
 * have their own texts. A language from the table uses the English ones and adds a line asking for
 * answers in it.
 */
#include "orv_ai/lang.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "ascii.hpp"
#include "orv_core/utf8.hpp"

namespace orv_ai {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kOtherLanguages = {{
    {"ja", "Japanese"},
    {"zh", "Chinese"},
    {"de", "German"},
    {"fr", "French"},
    {"es", "Spanish"},
    {"pt", "Portuguese"},
    {"ru", "Russian"},
    {"it", "Italian"},
    {"vi", "Vietnamese"},
    {"id", "Indonesian"},
    {"tr", "Turkish"},
}};

}  // namespace

// "pt-BR" and "PT_br" are both cut to "pt". Three-letter codes such as "kor", unknown codes and an
// empty text give English.
Lang Lang::from_code(std::string_view code) {
  const std::string lower = ascii_lower(orv_core::utf8::trim_white_space(code));
  std::string_view language = lower;
  if (const auto cut = language.find_first_of("_-"); cut != language.npos) {
    language = language.substr(0, cut);
  }
  if (language.size() != 2) return en();
  if (language == "ko") return ko();
  for (const auto& [two, name] : kOtherLanguages) {
    // name points into the static table, not into lower, so it outlives this call.
    if (two == language) return other(name);
  }
  return en();
}

std::optional<std::string> Lang::answer_line() const {
  if (tag_ != Tag::Other) return std::nullopt;
  return fmt::format("Answer in {}.", name_);
}

std::string Lang::with_answer_line(std::string_view text) const {
  std::string out(text);
  if (const auto line = answer_line()) {
    out.push_back('\n');
    out += *line;
  }
  return out;
}

// The system prompts quote these mark forms, so a label changed here must change there too.
std::string Lang::numbered_mark(MarkKind kind, std::uint64_t number) const {
  const bool korean = tag_ == Tag::Ko;
  std::string_view label = "IP";
  if (kind == MarkKind::Host) label = korean ? "서버" : "server";
  if (kind == MarkKind::Email) label = korean ? "메일" : "mail";
  return fmt::format("[{}-{}]", label, number);
}

std::string Lang::redacted_mark(std::string_view ko_label, std::string_view en_label) const {
  if (tag_ == Tag::Ko) return fmt::format("[가림:{}]", ko_label);
  return fmt::format("[redacted:{}]", en_label);
}

}  // namespace orv_ai
