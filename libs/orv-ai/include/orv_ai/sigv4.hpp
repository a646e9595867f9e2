// AWS Signature Version 4 for Bedrock requests signed with access keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv_ai::sigv4 {

// "20250102T030405Z"; days by floor division, so instants before 1970 too.
std::string amz_date(std::int64_t unix_seconds);
// The current time's stamp; a clock before 1970 counts as 1970.
std::string amz_now();

std::array<unsigned char, 32> hmac(std::string_view key, std::string_view data);

struct Credentials {
  std::string_view access_key;
  std::string_view secret_key;
  std::optional<std::string_view> session_token;
};

struct Signed {
  std::string authorization;
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
};

// `path` and `query` exactly as sent (already encoded); `amz_date` at least
// eight characters. The session token, when given, is signed as
// "x-amz-security-token".
Signed sign(std::string_view method, std::string_view path, std::string_view query,
            const std::vector<std::pair<std::string, std::string>>& headers, std::string_view payload,
            const Credentials& credentials, std::string_view region, std::string_view service,
            std::string_view amz_date);

}  // namespace orv_ai::sigv4
