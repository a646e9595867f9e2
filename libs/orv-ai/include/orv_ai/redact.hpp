// The one filter that text passes before it leaves for a language-model
// service: secrets become category marks ("[redacted:password]",
// "[가림:비밀번호]") and, on request, addresses, host names and e-mail
// addresses become numbered pseudonyms ("[IP-1]"), numbered afresh in each
// call. Compiled patterns are built once per process on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_ai/lang.hpp"
#include "orv_core/secret.hpp"

namespace orv_ai::redact {

// The category of a mark, in the order in which counts are reported.
enum class Rule : std::uint8_t { Vault, Pem, Tok, Pw, Input, Random, Ip, Host, Mail };

// "vault", "pem", "tok", "pw", "input", "random", "ip", "host", "mail".
std::string_view rule_name(Rule rule);

struct Options {
  Lang lang = Lang::ko();  // selects the Korean or the English labels
  std::vector<orv_core::SecretString> secrets;  // exact values, also found URL-encoded and in base64
  std::vector<std::string> hosts;         // known host names
  bool ip_addresses = false;
  bool emails = false;
  bool hostnames = false;       // the known names and names with a known suffix
  bool random_strings = false;  // long random-looking runs
  bool prompt_input = false;    // answers shown after a password or code prompt
};

struct Span {
  std::size_t start = 0;  // byte offsets of the mark in the output, end exclusive
  std::size_t end = 0;
  Rule rule = Rule::Vault;
  std::optional<std::string> plain;  // the replaced text, for Random only
};

struct Redacted {
  std::string text;
  std::vector<Span> spans;  // in order of position
  // A search gave up: the whole text is one mark and nothing of it is shown.
  bool gave_up = false;

  // The number of spans of each rule present, in rule order.
  std::map<Rule, std::size_t> counts() const;
};

// Never fails. Invalid UTF-8 is replaced before matching.
Redacted redact(std::string_view text, const Options& options);

// True when a candidate value is certainly not a secret: a variable, a
// placeholder, a template field, a row of filler characters, an earlier mark
// or a null word such as "none".
bool skip_value(std::string_view value);

// Shannon entropy in bits per byte, counting bytes with their top bit cleared.
double entropy(std::string_view text);

}  // namespace orv_ai::redact
