// Keeps answers to secret prompts (passwords, one-time codes) out of
// recordings and text logs: it watches the output for a prompt on the last
// line and turns the next typed answer into one "[redacted-input]". Not
// thread-safe; its owner calls it under its own lock.
#pragma once

#include <string>
#include <string_view>

namespace orv_rec::redact {

inline constexpr std::string_view kMarker = "[redacted-input]";

// Whether the text ends with a prompt that asks for a secret. A test that
// hits the match limit counts as a secret prompt.
bool is_secret_prompt(std::string_view text);

class InputRedactor {
 public:
  // Observes one chunk of output.
  void output(std::string_view text);
  // The chunk as recorded; empty means nothing is recorded.
  std::string input(std::string_view text);

  bool armed() const { return armed_; }
  bool in_secret() const { return in_secret_; }

 private:
  std::string tail_;
  bool armed_ = false;
  bool in_secret_ = false;
  bool marked_ = false;
};

}  // namespace orv_rec::redact
