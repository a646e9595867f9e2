#include "orv_ai/provider.hpp"
#include "orv_ai/redact.hpp"
#include "orv_core/utf8.hpp"

namespace orv_ai::provider {

namespace {

constexpr std::size_t kDetailChars = 200;

}  // namespace

std::string safe_detail(std::string_view text) {
  redact::Options options;
  options.lang = Lang::ko();
  options.random_strings = true;
  options.prompt_input = true;
  // The whole text is masked before the cut: a secret that ran past the cut
  // would otherwise show its start, no longer long enough to match.
  const redact::Redacted masked = redact::redact(text, options);
  const std::string_view full = masked.text;
  std::size_t cut = orv_core::utf8::first_chars(full, kDetailChars).size();
  for (const auto& span : masked.spans) {
    if (span.start < cut && cut < span.end) cut = span.start;
  }
  return std::string(full.substr(0, cut));
}

}  // namespace orv_ai::provider
