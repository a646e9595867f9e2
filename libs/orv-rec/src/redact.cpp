/*
 * Keeps typed secrets out of a recording's input. Output is scanned for a line that ends in a
 * secret prompt, which arms the redactor; the next input is then replaced by one marker until a
 * line end, Ctrl-C or Ctrl-D arrives. Calls must come in session order, because both methods share
 * `armed_`.
 */
#include "orv_rec/redact.hpp"

#include "orv_rec/names.hpp"
#include "orv_core/pattern.hpp"

namespace orv_rec::redact {
namespace {

using orv_core::pattern::Pattern;

// PCRE2 under UCP has no ASCII-only \b, so the whole-word keywords are
// bounded by lookarounds on the ASCII word characters.
#define ORV_WORD(w) "(?<![A-Za-z0-9_])" w "(?![A-Za-z0-9_])"
const Pattern& prompt_re() {
  static const Pattern p(
      "(?i)(pass(word|phrase|code|wd)|암호|비밀\\s?번호|패스워드|" ORV_WORD("pin") "|" ORV_WORD(
          "otp") "|verification code|인증\\s?(코드|번호)|token|secret|" ORV_WORD("mfa") "|" ORV_WORD("2fa") ")[^\\n]*[:：]\\s*$");
  return p;
}
#undef ORV_WORD

const Pattern& ansi_re() {
  static const Pattern p(
      "\\x1b\\[[0-?]*[ -/]*[@-~]|\\x1b\\][^\\x07\\x1b]*(?:\\x07|\\x1b\\\\)|\\x1b[@-Z\\\\-_]");
  return p;
}

bool is_terminator(char c) { return c == '\r' || c == '\n' || c == '\x03' || c == '\x04'; }

}  // namespace

bool is_secret_prompt(std::string_view text) {
  const auto r = prompt_re().is_match(text);
  // A match that gave up counts as a prompt, so doubt hides input.
  return !r || *r;
}

void InputRedactor::output(std::string_view text) {
  tail_ += text;
  // A prompt may arrive in pieces, so recent output is kept, but bounded.
  if (names::utf16_len(tail_) > 1024) tail_ = std::string(names::tail_utf16(tail_, 1024));
  std::string plain = tail_;
  const auto stripped = ansi_re().replace_all(tail_, [](const auto&) { return std::string(); });
  if (!stripped) {  // gave up: fail closed
    armed_ = true;
    return;
  }
  if (*stripped) plain = std::move(**stripped);
  std::string_view line = plain;
  if (const auto cut = line.find_last_of("\r\n"); cut != std::string_view::npos) {
    line.remove_prefix(cut + 1);
  }
  armed_ = is_secret_prompt(names::tail_utf16(line, 300));
}

std::string InputRedactor::input(std::string_view text) {
  if (text.empty()) return {};
  if (!in_secret_) {
    if (!armed_) return std::string(text);
    armed_ = false;
    in_secret_ = true;
    marked_ = false;
  }
  // After "Password: ", input "ab" records the marker, "c" nothing and "\r" just "\r". "abc\r" at
  // once gives marker and "\r".
  std::size_t p = text.size();
  while (p > 0 && is_terminator(text[p - 1])) --p;
  // Only terminators: the entry ends, without a marker if nothing was typed.
  if (p == 0) {
    in_secret_ = false;
    marked_ = false;
    return std::string(text);
  }
  std::string out;
  if (!marked_) {
    out = kMarker;
    marked_ = true;
  }
  if (p < text.size()) {
    out += text.substr(p);
    in_secret_ = false;
    marked_ = false;
  }
  return out;
}

}  // namespace orv_rec::redact
