#include <gtest/gtest.h>

#include "orv_ai/provider.hpp"
#include "orv_ai/sigv4.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"

namespace orv_ai::provider {
namespace {

Secrets key(std::string_view k) {
  Secrets s;
  s.api_key.emplace(k);
  return s;
}

std::string en(std::string_view key) { return orv_i18n::Msg(key).render_in("en"); }

std::vector<std::pair<std::string, std::string>> headers_of(const http::Request& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : r.headers) out.emplace_back(h.name, std::string(h.value.view()));
  return out;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

ProviderCfg cfg(ProviderKind kind, std::string base = "https://api.test/v1", std::string model = "m") {
  ProviderCfg c;
  c.kind = kind;
  c.base_url = std::move(base);
  c.model = std::move(model);
  c.max_tokens = 100;
  return c;
}

const std::vector<Message> kChat = {Message::plain(Role::System, "A"), Message::plain(Role::User, "q"),
                                    Message::plain(Role::System, "B")};

class ProviderRequests : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
};

TEST_F(ProviderRequests, EachKindsUrlHeadersAndBody) {
  struct Case {
    ProviderCfg cfg;
    std::string url;
    Headers headers;
    std::string body;
  };
  auto azure_v1 = cfg(ProviderKind::AzureOpenAi, "", "gpt-x");
  azure_v1.azure = AzureCfg{"res-1", " ", "", false};
  auto azure_dep = cfg(ProviderKind::AzureOpenAi, "https://proxy.test", "ignored");
  azure_dep.azure = AzureCfg{"bad_name", " my dep ", " 2024-10-21 ", true};
  auto bedrock_key = cfg(ProviderKind::Bedrock, "", "anthropic.claude:0");
  bedrock_key.bedrock = BedrockCfg{"us-west-2", true};
  const Case cases[] = {
      {cfg(ProviderKind::Anthropic), "https://api.test/v1/messages",
       {{"content-type", "application/json"}, {"x-api-key", "K"}, {"anthropic-version", "2023-06-01"}},
       R"({"model":"m","max_tokens":100,"stream":true,"system":"A\n\nB","messages":[{"role":"user","content":"q"}]})"},
      {cfg(ProviderKind::OpenAi), "https://api.test/v1/chat/completions",
       {{"content-type", "application/json"}, {"authorization", "Bearer K"}},
       R"({"model":"m","stream":true,"stream_options":{"include_usage":true},"messages":[{"role":"system","content":"A\n\nB"},)"
       R"({"role":"user","content":"q"}],"max_completion_tokens":100})"},
      {cfg(ProviderKind::OpenAiCompatible, "http://127.0.0.1:11434/v1"), "http://127.0.0.1:11434/v1/chat/completions",
       {{"content-type", "application/json"}, {"authorization", "Bearer K"}},
       R"({"model":"m","stream":true,"stream_options":{"include_usage":true},"messages":[{"role":"system","content":"A\n\nB"},)"
       R"({"role":"user","content":"q"}],"max_tokens":100})"},
      {cfg(ProviderKind::Gemini, "https://g.test/v1beta", " models/gemini-x "),
       "https://g.test/v1beta/models/gemini-x:streamGenerateContent?alt=sse",
       {{"content-type", "application/json"}, {"x-goog-api-key", "K"}},
       R"({"contents":[{"role":"user","parts":[{"text":"q"}]}],"generationConfig":{"maxOutputTokens":100},)"
       R"("systemInstruction":{"parts":[{"text":"A\n\nB"}]}})"},
      {azure_v1, "https://res-1.openai.azure.com/openai/v1/chat/completions",
       {{"content-type", "application/json"}, {"api-key", "K"}},
       R"({"stream":true,"stream_options":{"include_usage":true},"messages":[{"role":"system","content":"A\n\nB"},)"
       R"({"role":"user","content":"q"}],"max_completion_tokens":100,"model":"gpt-x"})"},
      {azure_dep, "https://proxy.test/openai/deployments/my%20dep/chat/completions?api-version=2024-10-21",
       {{"content-type", "application/json"}, {"api-key", "K"}},
       R"({"stream":true,"stream_options":{"include_usage":true},"messages":[{"role":"system","content":"A\n\nB"},)"
       R"({"role":"user","content":"q"}],"max_completion_tokens":100})"},
      {bedrock_key, "https://bedrock-runtime.us-west-2.amazonaws.com/model/anthropic.claude%3A0/converse-stream",
       {{"content-type", "application/json"}, {"authorization", "Bearer K"}},
       R"({"messages":[{"role":"user","content":[{"text":"q"}]}],"inferenceConfig":{"maxTokens":100},"system":[{"text":"A\n\nB"}]})"},
  };
  for (const auto& c : cases) {
    const auto r = build_chat(c.cfg, kChat, key("K"));
    ASSERT_TRUE(r) << kind_name(c.cfg.kind) << ": " << r.error().message;
    EXPECT_EQ(r->method, http::Method::Post);
    EXPECT_EQ(r->url, c.url);
    EXPECT_EQ(headers_of(*r), c.headers) << kind_name(c.cfg.kind);
    EXPECT_EQ(r->body, c.body) << kind_name(c.cfg.kind);
  }
}

TEST_F(ProviderRequests, WithoutSystemMessages) {
  const std::vector<Message> chat = {Message::plain(Role::System, ""), Message::plain(Role::User, "q")};
  EXPECT_NE(build_chat(cfg(ProviderKind::Anthropic), chat, key("K"))->body->find(R"("system":"")"), std::string::npos);
  EXPECT_EQ(build_chat(cfg(ProviderKind::Gemini), chat, key("K"))->body->find("systemInstruction"), std::string::npos);
  auto b = cfg(ProviderKind::Bedrock);
  b.bedrock = BedrockCfg{};
  EXPECT_EQ(build_chat(b, chat, key("K"))->body->find("system"), std::string::npos);
  EXPECT_EQ(build_chat(cfg(ProviderKind::OpenAi), chat, key("K"))->body->find("system"), std::string::npos);
}

TEST_F(ProviderRequests, ToolsAndTheParallelSwitch) {
  const std::vector<ToolSpec> tools = {{"ls", "list", Json::object()}};
  const auto body = [&](ProviderKind kind, bool off, bool with_tools) {
    auto c = cfg(kind, "https://h", "dep");
    if (kind == ProviderKind::AzureOpenAi) c.azure = AzureCfg{"r", "", "", false};
    if (kind == ProviderKind::Bedrock) c.bedrock = BedrockCfg{};
    ChatRequest request({Message::plain(Role::User, "q")});
    request.send_parallel_off = off;
    if (with_tools) request = std::move(request).with_tools(tools);
    return *build_chat_req(c, request, key("K"))->body;
  };
  EXPECT_NE(body(ProviderKind::OpenAi, false, true).find(R"("tools":[{"type":"function")"), std::string::npos);
  EXPECT_NE(body(ProviderKind::OpenAi, false, true).find(R"(,"parallel_tool_calls":false})"), std::string::npos);
  EXPECT_NE(body(ProviderKind::AzureOpenAi, false, true).find(R"("parallel_tool_calls":false,"model":"dep"})"),
            std::string::npos);
  EXPECT_EQ(body(ProviderKind::OpenAiCompatible, false, true).find("parallel_tool_calls"), std::string::npos);
  EXPECT_NE(body(ProviderKind::OpenAiCompatible, true, true).find("parallel_tool_calls"), std::string::npos);
  EXPECT_NE(body(ProviderKind::Anthropic, false, true).find(R"("tools":[{"name":"ls")"), std::string::npos);
  EXPECT_NE(body(ProviderKind::Anthropic, false, true).find(R"("tool_choice":{"type":"auto")"), std::string::npos);
  EXPECT_NE(body(ProviderKind::Gemini, false, true).find(R"("toolConfig":{"functionCallingConfig")"), std::string::npos);
  EXPECT_NE(body(ProviderKind::Bedrock, false, true).find(R"("toolConfig":{"tools":[{"toolSpec")"), std::string::npos);
  for (const auto kind : {ProviderKind::OpenAi, ProviderKind::AzureOpenAi, ProviderKind::OpenAiCompatible,
                          ProviderKind::Anthropic, ProviderKind::Gemini, ProviderKind::Bedrock}) {
    const std::string plain = body(kind, true, false);
    for (const auto* word : {"\"tools\"", "tool_choice", "toolConfig", "parallel_tool_calls"}) {
      EXPECT_EQ(plain.find(word), std::string::npos) << kind_name(kind) << " " << word;
    }
  }
}

TEST_F(ProviderRequests, ConfigurationErrorsInTheirOrder) {
  struct Case {
    ProviderCfg cfg;
    Secrets secrets;
    ErrorCode code;
    std::string_view key;
  };
  const auto with = [](ProviderCfg c, auto edit) {
    edit(c);
    return c;
  };
  const auto bedrock = [&](std::string region, std::string model, bool api_key, std::string base = "") {
    return with(cfg(ProviderKind::Bedrock, base, model), [&](ProviderCfg& c) { c.bedrock = BedrockCfg{region, api_key}; });
  };
  Secrets access_only;
  access_only.access_key.emplace("AK");
  access_only.secret_key.emplace("");
  const Case cases[] = {
      {cfg(ProviderKind::Anthropic), {}, ErrorCode::NoKey, "be.ai.provider.noKey"},
      {cfg(ProviderKind::OpenAi), key(""), ErrorCode::NoKey, "be.ai.provider.noKey"},
      {cfg(ProviderKind::Gemini, "https://g", "models/"), key("K"), ErrorCode::Invalid, "be.ai.provider.modelRequired"},
      {cfg(ProviderKind::Gemini, "https://g", "   "), key("K"), ErrorCode::Invalid, "be.ai.provider.modelRequired"},
      {cfg(ProviderKind::Gemini, "https://g", "models/"), {}, ErrorCode::NoKey, "be.ai.provider.noKey"},
      {cfg(ProviderKind::AzureOpenAi), {}, ErrorCode::Invalid, "be.ai.provider.azureMissing"},
      {with(cfg(ProviderKind::AzureOpenAi, ""), [](ProviderCfg& c) { c.azure = AzureCfg{"r", "d", "v", true}; }), {},
       ErrorCode::NoKey, "be.ai.provider.noKey"},
      {with(cfg(ProviderKind::AzureOpenAi, ""), [](ProviderCfg& c) { c.azure = AzureCfg{"my_res", "d", "v", true}; }),
       key("K"), ErrorCode::Invalid, "be.ai.provider.azureResource"},
      {with(cfg(ProviderKind::AzureOpenAi, ""), [](ProviderCfg& c) { c.azure = AzureCfg{"a.b", "d", "v", true}; }),
       key("K"), ErrorCode::Invalid, "be.ai.provider.azureResource"},
      {with(cfg(ProviderKind::AzureOpenAi, ""), [](ProviderCfg& c) { c.azure = AzureCfg{"", "d", "v", true}; }),
       key("K"), ErrorCode::Invalid, "be.ai.provider.azureResource"},
      {with(cfg(ProviderKind::AzureOpenAi, "https://h", " "), [](ProviderCfg& c) { c.azure = AzureCfg{"", " ", "v", true}; }),
       key("K"), ErrorCode::Invalid, "be.ai.provider.azureDeployment"},
      {with(cfg(ProviderKind::AzureOpenAi, "https://h"), [](ProviderCfg& c) { c.azure = AzureCfg{"", "d", " ", true}; }),
       key("K"), ErrorCode::Invalid, "be.ai.provider.azureApiVersion"},
      {cfg(ProviderKind::Bedrock), key("K"), ErrorCode::Invalid, "be.ai.provider.bedrockMissing"},
      {bedrock("us-East-1", "m", true), key("K"), ErrorCode::Invalid, "be.ai.provider.awsRegion"},
      {bedrock("us east", "m", true), key("K"), ErrorCode::Invalid, "be.ai.provider.awsRegion"},
      {bedrock(std::string(33, 'a'), "m", true), key("K"), ErrorCode::Invalid, "be.ai.provider.awsRegion"},
      {bedrock("", "m", true), key("K"), ErrorCode::Invalid, "be.ai.provider.awsRegion"},
      {bedrock("us-east-1", " ", true), key("K"), ErrorCode::Invalid, "be.ai.provider.bedrockModelId"},
      {bedrock("us-east-1", "m", true, "bedrock.test"), key("K"), ErrorCode::Invalid, "be.ai.net.addressFormat"},
      {bedrock("us-east-1", "m", true, "x:1"), key("K"), ErrorCode::Invalid, "be.ai.net.addressNoHost"},
      {bedrock("us-east-1", "m", true), {}, ErrorCode::NoKey, "be.ai.provider.noKey"},
      {bedrock("us-east-1", "m", false), key("K"), ErrorCode::NoKey, "be.ai.provider.awsKeys"},
      {bedrock("us-east-1", "m", false), access_only, ErrorCode::NoKey, "be.ai.provider.awsKeys"},
  };
  for (const auto& c : cases) {
    const auto r = build_chat(c.cfg, kChat, c.secrets);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error().code, c.code) << c.key;
    EXPECT_EQ(r.error().message, en(c.key));
  }
  // 32 characters is still a region; an empty model of the other kinds is sent.
  EXPECT_TRUE(build_chat(bedrock(std::string(32, 'a'), "m", true), kChat, key("K")));
  EXPECT_TRUE(build_chat(cfg(ProviderKind::OpenAi, "https://h", ""), kChat, key("K")));
  EXPECT_TRUE(build_chat(cfg(ProviderKind::OpenAiCompatible), kChat, {}));
  EXPECT_EQ(build_chat(cfg(ProviderKind::OpenAiCompatible), kChat, {})->header("authorization"), std::nullopt);
}

TEST_F(ProviderRequests, GeminiAndAzurePiecesAreEncoded) {
  EXPECT_EQ(build_chat(cfg(ProviderKind::Gemini, "https://g", "tuned/a b"), kChat, key("K"))->url,
            "https://g/models/tuned%2Fa%20b:streamGenerateContent?alt=sse");
  EXPECT_EQ(build_chat(cfg(ProviderKind::Gemini, "https://g", "models/x/y"), kChat, key("K"))->url,
            "https://g/models/x%2Fy:streamGenerateContent?alt=sse");
}

TEST_F(ProviderRequests, BedrockSignedWithAccessKeys) {
  auto c = cfg(ProviderKind::Bedrock, "https://bedrock.test:8443/base//", "us.anthropic.claude-v2:1");
  c.bedrock = BedrockCfg{"eu-central-1", false};
  Secrets s;
  s.access_key.emplace("AKID");
  s.secret_key.emplace("SECRET");
  s.session_token.emplace("TOKEN");
  const auto r = build_chat(c, kChat, s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->url, "https://bedrock.test:8443/base/model/us.anthropic.claude-v2%3A1/converse-stream");
  const auto h = headers_of(*r);
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0], (std::pair<std::string, std::string>{"content-type", "application/json"}));
  EXPECT_EQ(h[1].first, "x-amz-date");
  EXPECT_EQ(h[2], (std::pair<std::string, std::string>{"x-amz-security-token", "TOKEN"}));
  EXPECT_EQ(h[3].first, "authorization");
  const std::string& date = h[1].second;
  ASSERT_EQ(date.size(), 16u);
  // The same signature again from the parts the request carries: the host
  // with its port is signed, and the path's escapes are encoded once more.
  const auto again = sigv4::sign("POST", "/base/model/us.anthropic.claude-v2%3A1/converse-stream", "",
                                 {{"content-type", "application/json"}, {"host", "bedrock.test:8443"}, {"x-amz-date", date}},
                                 *r->body, {"AKID", "SECRET", "TOKEN"}, "eu-central-1", "bedrock", date);
  EXPECT_EQ(h[3].second, again.authorization);
  EXPECT_NE(again.canonical_request.find("/model/us.anthropic.claude-v2%253A1/"), std::string::npos);
  EXPECT_NE(h[3].second.find("SignedHeaders=content-type;host;x-amz-date;x-amz-security-token,"), std::string::npos);

  s.session_token.emplace("");
  const auto no_token = build_chat(c, kChat, s);
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->header("x-amz-security-token"), std::nullopt);
  EXPECT_NE(no_token->header("authorization")->find("SignedHeaders=content-type;host;x-amz-date,"), std::string::npos);

  c.base_url = "https://bedrock.test:443/?q=1#f";
  EXPECT_EQ(build_chat(c, kChat, s)->url, "https://bedrock.test/model/us.anthropic.claude-v2%3A1/converse-stream");
}

TEST_F(ProviderRequests, ModelLists) {
  struct Case {
    ProviderKind kind;
    Secrets secrets;
    std::string url;
    Headers headers;
  };
  const Case cases[] = {
      {ProviderKind::Anthropic, key("K"), "https://api.test/v1/models?limit=100",
       {{"x-api-key", "K"}, {"anthropic-version", "2023-06-01"}}},
      {ProviderKind::OpenAi, key("K"), "https://api.test/v1/models", {{"authorization", "Bearer K"}}},
      {ProviderKind::Gemini, key("K"), "https://api.test/v1/models?pageSize=1000", {{"x-goog-api-key", "K"}}},
      {ProviderKind::OpenAiCompatible, key("K"), "https://api.test/v1/models", {{"authorization", "Bearer K"}}},
      {ProviderKind::OpenAiCompatible, {}, "https://api.test/v1/models", {}},
  };
  for (const auto& c : cases) {
    const auto r = build_models(cfg(c.kind), c.secrets);
    ASSERT_TRUE(r && *r) << kind_name(c.kind);
    EXPECT_EQ((*r)->method, http::Method::Get);
    EXPECT_EQ((*r)->url, c.url);
    EXPECT_EQ(headers_of(**r), c.headers);
    EXPECT_EQ((*r)->body, std::nullopt);
  }
  for (const auto kind : {ProviderKind::Anthropic, ProviderKind::OpenAi, ProviderKind::Gemini}) {
    EXPECT_EQ(build_models(cfg(kind), {}).error().code, ErrorCode::NoKey);
  }
  for (const auto kind : {ProviderKind::AzureOpenAi, ProviderKind::Bedrock}) {
    const auto r = build_models(cfg(kind), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::nullopt);
  }
}

TEST(ProviderModels, ParseModelLists) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(parse_models(ProviderKind::OpenAi,
                         R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"},{"name":"c"},"d",{"id":7}]})"),
            (Names{"a", "b", "c"}));
  EXPECT_EQ(parse_models(ProviderKind::Anthropic, R"({"data":[{"id":""},{"id":"z"},{"id":""}]})"), (Names{"", "z"}));
  EXPECT_EQ(parse_models(ProviderKind::OpenAi, "<html>"), Names{});
  EXPECT_EQ(parse_models(ProviderKind::OpenAi, R"({"data":{"id":"a"}})"), Names{});
  EXPECT_EQ(parse_models(ProviderKind::Gemini,
                         R"({"models":[)"
                         R"({"name":"models/keep","supportedGenerationMethods":["embedContent","generateContent"]},)"
                         R"({"name":"models/stream","supportedGenerationMethods":["streamGenerateContent"]},)"
                         R"({"name":"models/no-list"},{"name":"odd","supportedGenerationMethods":"x"},)"
                         R"({"name":"models/embed","supportedGenerationMethods":["embedContent"]},)"
                         R"({"name":"models/empty","supportedGenerationMethods":[]},{"id":"no-name"}]})"),
            (Names{"keep", "no-list", "odd", "stream"}));
}

}  // namespace
}  // namespace orv_ai::provider
