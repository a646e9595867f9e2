// The compiled patterns of the AI redaction rules, each built on its first
// use and shared read-only for the rest of the process.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "orv_core/pattern.hpp"

namespace orv_ai::redact::patterns {

using orv_core::pattern::Pattern;

const Pattern& pem_priv();
const Pattern& pem_pub();
const Pattern& ssh_pub();
const Pattern& b64_pem();
const Pattern& tg_tail();
const Pattern& kv();
const Pattern& flag_space();
const Pattern& sshpass();
const Pattern& mysql_p();
const Pattern& curl_u();
const Pattern& redis_a();
const Pattern& docker_login();
const Pattern& htpasswd();
const Pattern& docker_auth();
const Pattern& echo_pipe();
const Pattern& redis_conf();
const Pattern& netrc();
const Pattern& netrc2();
const Pattern& prompt_visible();
const Pattern& random();
const Pattern& ipv4();
const Pattern& ipv6();
const Pattern& email();
const Pattern& tld();

// One vendor token format; `group` is the masked group (0 = whole match).
struct TokenRow {
  std::string_view name;
  std::string_view source;
  const Pattern& pattern;
  int group;
};
// The 26 token formats in the order they run, built together.
std::span<const TokenRow> tokens();

// Builds every pattern and calls `fn` with each one's name and source text.
void each(const std::function<void(std::string_view name, std::string_view source, const Pattern&)>& fn);

}  // namespace orv_ai::redact::patterns
