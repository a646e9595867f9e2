/*
 * Turns a provider's failures into AiError values whose text is already rendered in the current
 * language. map_status judges a failed HTTP answer by its status code, while stream_error judges
 * an error reported inside a running stream by searching its kind for known words. Both pass the
 * provider's own message through safe_detail, which masks secrets before it shortens the text, and
 * both leave that message out of Auth errors.
 */
#include <array>

#include <fmt/format.h>

#include "ascii.hpp"
#include "jsonpath.hpp"
#include "orv_ai/provider.hpp"
#include "orv_core/json.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_ai::provider {
namespace {

constexpr std::size_t kKindChars = 60;

std::string rendered(std::string_view key) { return orv_i18n::Msg(key).render_in(orv_i18n::language()); }

std::string with_status(std::string_view key, std::uint16_t status) {
  return fmt::format("{} ({})", rendered(key), status);
}

std::string with_status_and_detail(std::string_view key, std::uint16_t status, std::string_view message) {
  const std::string detail = safe_detail(message);
  std::string out = with_status(key, status);
  if (!detail.empty()) out += ": " + detail;
  return out;
}

struct StatusRow {
  ErrorCode code;
  std::string_view key;
  bool retryable;
};

// The 5xx range is tested before the switch, so a 503 gives Server and a retry without a case of
// its own. Among the 4xx codes only 408 and 429 are marked retryable.
StatusRow status_row(std::uint16_t status) {
  if (status >= 500 && status <= 599) return {ErrorCode::Server, "be.ai.provider.serverProblem", true};
  switch (status) {
    case 400:
      return {ErrorCode::BadRequest, "be.ai.provider.badRequestHint", false};
    case 404:
      return {ErrorCode::ModelNotFound, "be.ai.provider.modelOrUrlNotFound", false};
    case 408:
      return {ErrorCode::Server, "be.ai.provider.serverTimeout", true};
    case 413:
      return {ErrorCode::BadRequest, "be.ai.provider.payloadTooLarge", false};
    case 429:
      return {ErrorCode::RateLimit, "be.ai.provider.rateLimit", true};
    default:
      return {ErrorCode::Failed, "be.ai.provider.requestFailed", false};
  }
}

struct WordRow {
  std::array<std::string_view, 5> words;
  ErrorCode code;
  std::string_view key;
  bool retryable;
};

// Rows are tried from top to bottom and the first hit wins, so a kind that fits two rows takes the
// upper one: "internal_quota" gives Server, not RateLimit. Rows with fewer than five words are
// filled up with empty strings.
constexpr std::array<WordRow, 5> kWordRows = {{
    {{"overload", "unavailable", "internal", "api_error", "server"}, ErrorCode::Server, "be.ai.provider.busy", true},
    {{"rate", "throttl", "exhausted", "quota"}, ErrorCode::RateLimit, "be.ai.provider.rateLimit", true},
    {{"auth", "permission", "unauthenticated"}, ErrorCode::Auth, "be.ai.provider.authFailed", false},
    {{"not_found", "notfound"}, ErrorCode::ModelNotFound, "be.ai.provider.modelNotFound", false},
    {{"invalid", "validation"}, ErrorCode::BadRequest, "be.ai.provider.badRequest", false},
}};

}  // namespace

AiError map_status(std::uint16_t status, std::string_view body, std::optional<std::uint32_t> retry_after) {
  using namespace jsonpath;
  if (status >= 300 && status <= 399) {
    AiError e(ErrorCode::Redirect, rendered("be.ai.http.redirected"));
    e.status = status;
    return e;
  }
  const auto parsed = orv_core::json::parse(body);
  const Json& root = parsed ? *parsed : null_value();
  // The first place that holds text wins: error.message, then message, then error itself. If none
  // does, the error shows only its own wording and the status.
  const std::string_view message = text(get(root, "error", "message"))
                                       .or_else([&] { return text(get(root, "message")); })
                                       .or_else([&] { return text(get(root, "error")); })
                                       .value_or("");
  // The markers are searched in the raw body, not in message, so they count wherever they stand.
  // They turn a 400 into Auth instead of BadRequest.
  const std::string lower = ascii_lower(body);
  const bool key_marker =
      lower.find("api key not valid") != std::string::npos || lower.find("api_key_invalid") != std::string::npos;

  AiError e;
  if (status == 401 || status == 403 || (status == 400 && key_marker)) {
    e = AiError(ErrorCode::Auth, with_status("be.ai.provider.authFailed", status));
  } else {
    const StatusRow row = status_row(status);
    e = AiError(row.code, with_status_and_detail(row.key, status, message));
    if (row.retryable) e.retryable = true;
  }
  e.status = status;
  if (retry_after && (status == 429 || status == 503)) e.retry_after_sec = retry_after;
  return e;
}

StreamEvent stream_error(std::string_view kind, std::string_view message) {
  const std::string lower = ascii_lower(kind);
  const WordRow* row = nullptr;
  for (const auto& r : kWordRows) {
    for (const auto word : r.words) {
      // An empty filler is found in any string; without this test every kind that misses the first
      // row would become RateLimit.
      if (!word.empty() && lower.find(word) != std::string::npos) {
        row = &r;
        break;
      }
    }
    if (row) break;
  }
  const ErrorCode code = row ? row->code : ErrorCode::Failed;
  const std::string_view key = row ? row->key : "be.ai.provider.errorReported";
  if (code == ErrorCode::Auth) return AiError(code, rendered(key));

  std::string text = rendered(key);
  // Cut by characters rather than bytes, so a multi-byte character is not split.
  const std::string_view label = orv_core::utf8::first_chars(kind, kKindChars);
  if (!label.empty()) text += fmt::format(" ({})", label);
  if (const std::string detail = safe_detail(message); !detail.empty()) text += ": " + detail;
  AiError e(code, std::move(text));
  if (row && row->retryable) e.retryable = true;
  return e;
}

}  // namespace orv_ai::provider
