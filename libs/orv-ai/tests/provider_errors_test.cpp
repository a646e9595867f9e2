#include <gtest/gtest.h>

#include "orv_ai/provider.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_ai::provider {
namespace {

std::string en(std::string_view key) { return orv_i18n::Msg(key).render_in("en"); }

class ProviderErrors : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
};

TEST_F(ProviderErrors, StatusTable) {
  struct Case {
    std::uint16_t status;
    std::string_view body;
    ErrorCode code;
    std::string message;
    std::optional<bool> retryable;
  };
  const Case cases[] = {
      {302, R"({"error":{"message":"moved"}})", ErrorCode::Redirect, en("be.ai.http.redirected"), std::nullopt},
      {400, R"({"error":{"message":"API Key Not Valid. Please pass a valid key."}})", ErrorCode::Auth,
       en("be.ai.provider.authFailed") + " (400)", std::nullopt},
      {400, R"({"error":{"message":"bad"},"details":[{"reason":"API_KEY_INVALID"}]})", ErrorCode::Auth,
       en("be.ai.provider.authFailed") + " (400)", std::nullopt},
      {400, R"({"error":{"message":"max_tokens too large"},"message":"other"})", ErrorCode::BadRequest,
       en("be.ai.provider.badRequestHint") + " (400): max_tokens too large", std::nullopt},
      {401, R"({"error":{"message":"invalid x-api-key"}})", ErrorCode::Auth, en("be.ai.provider.authFailed") + " (401)",
       std::nullopt},
      {403, "", ErrorCode::Auth, en("be.ai.provider.authFailed") + " (403)", std::nullopt},
      {404, R"({"message":"no such model"})", ErrorCode::ModelNotFound,
       en("be.ai.provider.modelOrUrlNotFound") + " (404): no such model", std::nullopt},
      {408, R"({"error":"slow"})", ErrorCode::Server, en("be.ai.provider.serverTimeout") + " (408): slow", true},
      {413, "{}", ErrorCode::BadRequest, en("be.ai.provider.payloadTooLarge") + " (413)", std::nullopt},
      {429, R"({"error":{"message":7},"message":"later"})", ErrorCode::RateLimit,
       en("be.ai.provider.rateLimit") + " (429): later", true},
      {500, "<html>oops</html>", ErrorCode::Server, en("be.ai.provider.serverProblem") + " (500)", true},
      {599, "", ErrorCode::Server, en("be.ai.provider.serverProblem") + " (599)", true},
      {418, R"({"error":{"message":"teapot"}})", ErrorCode::Failed, en("be.ai.provider.requestFailed") + " (418): teapot",
       std::nullopt},
      {600, "", ErrorCode::Failed, en("be.ai.provider.requestFailed") + " (600)", std::nullopt},
      {200, "", ErrorCode::Failed, en("be.ai.provider.requestFailed") + " (200)", std::nullopt},
  };
  for (const auto& c : cases) {
    const AiError e = map_status(c.status, c.body, 30);
    EXPECT_EQ(e.code, c.code) << c.status;
    EXPECT_EQ(e.message, c.message) << c.status;
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.retryable, c.retryable) << c.status;
    EXPECT_EQ(e.detail, c.code == ErrorCode::Auth ? std::optional<std::string>("key_mismatch") : std::nullopt);
    EXPECT_EQ(e.retry_after_sec, c.status == 429 ? std::optional<std::uint32_t>(30) : std::nullopt) << c.status;
  }
  EXPECT_EQ(map_status(503, "", 30).retry_after_sec, 30u);
  EXPECT_EQ(map_status(429, "", std::nullopt).retry_after_sec, std::nullopt);
  EXPECT_EQ(en("be.ai.provider.serverProblem") + " (500)", "The provider has a problem. Try again in a moment. (500)");
}

TEST_F(ProviderErrors, StreamErrorWords) {
  struct Case {
    std::string kind;
    std::string message;
    ErrorCode code;
    std::string text;
  };
  const Case cases[] = {
      {"quota_auth", "m", ErrorCode::RateLimit, en("be.ai.provider.rateLimit") + " (quota_auth): m"},
      {"server_rate", "", ErrorCode::Server, en("be.ai.provider.busy") + " (server_rate)"},
      {"UNAUTHENTICATED", "secret text", ErrorCode::Auth, en("be.ai.provider.authFailed")},
      {"permission_denied", "", ErrorCode::Auth, en("be.ai.provider.authFailed")},
      {"model_NotFound", "x", ErrorCode::ModelNotFound, en("be.ai.provider.modelNotFound") + " (model_NotFound): x"},
      {"ValidationException", "bad", ErrorCode::BadRequest, en("be.ai.provider.badRequest") + " (ValidationException): bad"},
      {"", "what", ErrorCode::Failed, en("be.ai.provider.errorReported") + ": what"},
      {"", "", ErrorCode::Failed, en("be.ai.provider.errorReported")},
  };
  for (const auto& c : cases) {
    const auto e = std::get<AiError>(stream_error(c.kind, c.message));
    EXPECT_EQ(e.code, c.code) << c.kind;
    EXPECT_EQ(e.message, c.text) << c.kind;
    EXPECT_EQ(e.status, std::nullopt);
    EXPECT_EQ(e.retry_after_sec, std::nullopt);
    EXPECT_EQ(e.retryable, c.code == ErrorCode::Server || c.code == ErrorCode::RateLimit ? std::optional<bool>(true)
                                                                                        : std::nullopt);
  }
  // The label is the first 60 characters; the words are looked for in all of it.
  const std::string long_kind = std::string(70, 'x') + "Quota";
  const auto e = std::get<AiError>(stream_error(long_kind, ""));
  EXPECT_EQ(e.code, ErrorCode::RateLimit);
  EXPECT_EQ(e.message, en("be.ai.provider.rateLimit") + " (" + std::string(60, 'x') + ")");
}

TEST_F(ProviderErrors, DetailIsMaskedWholeThenCut) {
  // A token that runs past the 200th character is masked whole; its short
  // mark is shown when it fits in the first 200 characters and left out
  // whole when it would be cut.
  const std::string token = "sk-ant-api03-" + std::string(40, 'Q') + "x9Zk2Lm8Np4Rt6Vw1Yb3";
  const std::string fits = safe_detail(std::string(190, 'a') + " " + token + " tail");
  EXPECT_EQ(fits.find("sk-ant"), std::string::npos) << fits;
  EXPECT_NE(fits.find(" [가림:"), std::string::npos) << fits;
  EXPECT_EQ(orv_core::utf8::count_chars(fits), 200u);
  const std::string straddles = safe_detail(std::string(196, 'a') + " " + token + " tail");
  EXPECT_EQ(straddles, std::string(196, 'a') + " ");

  const std::string near_start = "key " + token + " " + std::string(300, 'b');
  const std::string masked = safe_detail(near_start);
  EXPECT_EQ(masked.find("sk-ant"), std::string::npos);
  EXPECT_TRUE(masked.starts_with("key [가림:")) << masked;  // Korean marks whatever the interface language
  EXPECT_EQ(orv_core::utf8::count_chars(masked), 200u);

  EXPECT_EQ(safe_detail("plain words"), "plain words");
  EXPECT_EQ(orv_core::utf8::count_chars(safe_detail(std::string(300, 'z') + "")), 200u);
  // A 400 that echoes the key never shows it.
  const AiError echoed = map_status(400, R"({"error":{"message":"bad key )" + token + R"("}})", std::nullopt);
  EXPECT_EQ(echoed.message.find("sk-ant"), std::string::npos) << echoed.message;
}

}  // namespace
}  // namespace orv_ai::provider
