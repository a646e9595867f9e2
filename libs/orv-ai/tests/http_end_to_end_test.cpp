// Each provider kind end to end: its request built, sent by the session to
// the fake provider, and its streamed answer decoded, through the same calls
// the assistant and the agent make.
#include <gtest/gtest.h>

#include "orv_ai/context.hpp"
#include "orv_ai/provider.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "session_support.hpp"

namespace orv_ai::http::testing {
namespace {

namespace fake = test_support::fake;

const fake::Answer kAnswer{{"Hel", "lo \"wor", "ld\"\n"}, "think", {{"call_1", "run", R"({"cmd":"ls -l"})"}}, 12, 34};

struct Decoded {
  std::string end;
  std::string text;
  std::string thinking;
  std::vector<event::Usage> usage;
  std::vector<ToolCall> calls;
  std::vector<std::string> stops;
  std::vector<AiError> errors;
};

// Sends `req` and decodes the answer as the callers do: raw frames for
// Bedrock, event data for the others, and `finish` after a normal end.
Decoded exchange(ProviderKind kind, const Request& req) {
  Decoded d;
  const auto take = [&](std::vector<StreamEvent> events) {
    for (auto& e : events) {
      if (auto* t = std::get_if<event::Text>(&e)) d.text += t->text;
      if (auto* t = std::get_if<event::Thinking>(&e)) d.thinking += t->text;
      if (auto* u = std::get_if<event::Usage>(&e)) d.usage.push_back(*u);
      if (auto* c = std::get_if<ToolCall>(&e)) d.calls.push_back(*c);
      if (auto* s = std::get_if<event::Stop>(&e)) d.stops.push_back(s->reason);
      if (auto* a = std::get_if<AiError>(&e)) d.errors.push_back(*a);
    }
  };
  auto s = Session::make(roomy(), req.url);
  if (!s) {
    d.end = "failed:" + std::string(code_name(s.error().code));
    return d;
  }
  const bool raw = kind == ProviderKind::Bedrock;
  provider::Decoder events(kind);
  provider::RawDecoder frames(kind);
  const auto end = s->run(req, raw, [&](const Frame& f) {
    if (raw) {
      take(frames.push(std::get<frame::Bytes>(f).bytes));
    } else {
      take(events.event(std::get<frame::Data>(f).text));
    }
  });
  d.end = said(end);
  if (std::holds_alternative<end::Finished>(end)) take(raw ? frames.finish() : events.finish());
  return d;
}

provider::Secrets key(std::string_view k) {
  provider::Secrets s;
  s.api_key = orv_http::Secret(k);
  return s;
}

TEST(EndToEnd, EveryProviderKindStreamsTextReasoningUsageAndToolCalls) {
  fake::Provider service(kAnswer);
  struct Case {
    const char* name;
    provider::ProviderCfg cfg;
    provider::Secrets secrets;
    std::string path;
    std::string key_header;
  };
  const auto base = service.url("/v1");
  provider::ProviderCfg azure_v1{service.url(""), "gpt", provider::AzureCfg{"res", "dep", "2024-10-21", false},
                                 std::nullopt, 256, ProviderKind::AzureOpenAi};
  provider::ProviderCfg azure_dep = azure_v1;
  azure_dep.azure->deployment_style = true;
  provider::Secrets aws;
  aws.access_key = orv_http::Secret("AKIDEXAMPLE");
  aws.secret_key = orv_http::Secret("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
  aws.session_token = orv_http::Secret("token-1");
  const std::vector<Case> cases = {
      {"anthropic", {base, "claude", {}, {}, 256, ProviderKind::Anthropic}, key("sk-ant-1"), "/v1/messages",
       "x-api-key"},
      {"openai", {base, "gpt", {}, {}, 256, ProviderKind::OpenAi}, key("sk-oa-1"), "/v1/chat/completions",
       "authorization"},
      {"compatible", {base, "local", {}, {}, 256, ProviderKind::OpenAiCompatible}, {}, "/v1/chat/completions", ""},
      {"gemini", {service.url("/v1beta"), "gemini-pro", {}, {}, 256, ProviderKind::Gemini}, key("AIza-1"),
       "/v1beta/models/gemini-pro:streamGenerateContent?alt=sse", "x-goog-api-key"},
      {"azure v1", azure_v1, key("az-1"), "/openai/v1/chat/completions", "api-key"},
      {"azure deployment", azure_dep, key("az-1"), "/openai/deployments/dep/chat/completions?api-version=2024-10-21",
       "api-key"},
      {"bedrock key", {service.url(""), "anthropic.claude:1", {}, provider::BedrockCfg{"us-east-1", true}, 256,
                       ProviderKind::Bedrock},
       key("br-1"), "/model/anthropic.claude%3A1/converse-stream", "authorization"},
      {"bedrock sigv4", {service.url(""), "m", {}, provider::BedrockCfg{"eu-west-1", false}, 256, ProviderKind::Bedrock},
       aws, "/model/m/converse-stream", "authorization"},
  };
  const std::vector<Message> chat = {Message::plain(Role::System, "Be brief."), Message::plain(Role::User, "hi")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto req = provider::build_chat(c.cfg, chat, c.secrets);
    ASSERT_TRUE(req) << req.error().message;
    const auto before = service.requests().size();
    const auto d = exchange(c.cfg.kind, *req);
    EXPECT_EQ(d.end, "finished");
    EXPECT_EQ(d.text, "Hello \"world\"\n");
    EXPECT_EQ(d.thinking, "think");
    ASSERT_FALSE(d.usage.empty());
    EXPECT_EQ(d.usage.back(), (event::Usage{12, 34}));
    ASSERT_EQ(d.calls.size(), 1u);
    EXPECT_EQ(d.calls[0].name, "run");
    EXPECT_EQ(d.calls[0].args, orv_core::json::parse(R"({"cmd":"ls -l"})").value());
    EXPECT_EQ(d.stops.size(), 1u);
    EXPECT_TRUE(d.errors.empty()) << d.errors[0].message;

    const auto reqs = service.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    const auto& got = reqs.back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, c.path);
    EXPECT_EQ(got.header("user-agent"), "Varnhelm");
    if (!c.key_header.empty()) {
      EXPECT_TRUE(got.header(c.key_header)) << c.key_header;
    }
    const auto body = orv_core::json::parse(got.body);
    ASSERT_TRUE(body) << got.body;
    EXPECT_NE(got.body.find("hi"), std::string::npos);
  }
}

TEST(EndToEnd, ModelListsAreFetchedAndRead) {
  fake::Provider service(kAnswer, {"m-b", "m-a", "m-b"});
  for (const auto kind : {ProviderKind::Anthropic, ProviderKind::OpenAi, ProviderKind::Gemini}) {
    SCOPED_TRACE(kind_name(kind));
    const provider::ProviderCfg cfg{service.url("/v1"), "m", {}, {}, 256, kind};
    const auto req = provider::build_models(cfg, key("k-1"));
    ASSERT_TRUE(req && *req);
    auto s = session();
    const auto r = run(s, **req, true);
    ASSERT_EQ(said(r.end), "finished");
    EXPECT_EQ(provider::parse_models(kind, r.bytes), (std::vector<std::string>{"m-a", "m-b"}));
  }
}

TEST(EndToEnd, ErrorStatusesAreMappedAndAnEchoedKeyIsNeverShown) {
  const std::string secret = "sk-proj-Zq8vR2mN5tY7uW1xK4pL9sD3fG6hJ0aB";
  fake::Provider service([&](const HttpRequest& r) {
    if (r.target.ends_with("/limited")) return fake::error(429, R"({"error":{"message":"slow down"}})", "30");
    return fake::error(400, R"({"error":{"message":"Incorrect API key provided: )" + secret +
                                R"(. You can find your API key at the dashboard."}})");
  });
  for (const auto* path : {"/v1/echo", "/v1/limited"}) {
    SCOPED_TRACE(path);
    auto req = post(service.url(path));
    req.headers.push_back({"authorization", orv_http::Secret("Bearer " + secret)});
    auto s = session();
    const auto r = run(s, req);
    ASSERT_TRUE(std::holds_alternative<end::Status>(r.end)) << said(r.end);
    const auto& st = std::get<end::Status>(r.end);
    const auto e = provider::map_status(st.status, st.body, st.retry_after);
    const auto json = orv_core::json::to_ordered(e.to_json());
    EXPECT_EQ(json.find(secret.substr(8)), std::string::npos) << json;
    EXPECT_EQ(e.status, st.status);
    if (st.status == 429) {
      EXPECT_EQ(e.code, ErrorCode::RateLimit);
      EXPECT_EQ(e.retry_after_sec, 30u);
    } else {
      // The provider's sentence is shown, with the key masked.
      EXPECT_EQ(e.code, ErrorCode::BadRequest);
      EXPECT_NE(e.message.find("Incorrect API key provided: ["), std::string::npos) << e.message;
    }
  }
}

TEST(EndToEnd, HostileStreamsEndInAnErrorEventNeverAThrow) {
  const std::string frames = fake::stream_body(fake::Dialect::Bedrock, kAnswer);
  fake::Provider service([&](const HttpRequest& r) {
    if (r.target == "/cut-frame") {
      return fake::stream(frames.substr(0, frames.size() / 2), "application/vnd.amazon.eventstream");
    }
    if (r.target == "/bad-frame") {
      auto broken = frames;
      broken[30] = static_cast<char>(broken[30] ^ 1);
      return fake::stream(broken, "application/vnd.amazon.eventstream");
    }
    if (r.target == "/html") return HttpReply::full(200, "<html>sign in</html>", {{"Content-Type", "text/html"}});
    return fake::stream("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\ndata: {not json\n\n");
  });
  struct Case {
    const char* path;
    ProviderKind kind;
    const char* key;
  };
  const Case cases[] = {
      // The end marker was in the bytes that never came.
      {"/cut-frame", ProviderKind::Bedrock, "be.ai.http.truncated"},
      {"/bad-frame", ProviderKind::Bedrock, "be.ai.provider.badChunk"},
      {"/html", ProviderKind::OpenAi, "be.ai.http.truncated"},
      {"/malformed", ProviderKind::OpenAi, "be.ai.provider.badChunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto d = exchange(c.kind, post(service.url(c.path)));
    EXPECT_EQ(d.end, "finished");
    ASSERT_FALSE(d.errors.empty());
    EXPECT_EQ(d.errors[0].message, orv_i18n::Msg(c.key).render());
  }
}

TEST(EndToEnd, PlantedSecretsReachTheServiceOnlyAsMarks) {
  const std::string vault = "Vault-Secret#42/x";
  const std::string screen =
      "[sudo] password for admin: Tr0ub4dor&3\n"
      "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gt\n"
      "-----END OPENSSH PRIVATE KEY-----\n"
      "export AWS_ACCESS_KEY_ID=AKIAQ3EGUNN5XR7ZTW2P\n"
      "aws_secret_access_key = 9drTJvcXLB89EXAMPLEKEYzYv1Kf4GZpHq7wN3sR\n"
      "git clone https://ghp_R4nd0mT0k3nV4lu3F0rT3st1ngPurp0s3s@github.com/o/r\n"
      "cookie eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJhZG1pbiIsImlhdCI6MTUxNjIzOTAyMn0."
      "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c\n"
      "vault " + vault + " encoded VmF1bHQtU2VjcmV0IzQyL3g= and Vault-Secret%2342%2Fx\n";
  const std::string revealing[] = {"Tr0ub4dor", "b3BlbnNzaC1rZXkt", "AKIAQ3EGUNN5XR7ZTW2P", "9drTJvcXLB89",
                                   "ghp_R4nd0m", "SflKxwRJSMeKKF2QT4fw", "eyJzdWIiOiJhZG1p", "Vault-Secret",
                                   "VmF1bHQtU2VjcmV0"};
  context::BuildInput in;
  in.options.lang = Lang::en();
  in.options.secrets.emplace_back(vault);
  in.options.prompt_input = in.options.random_strings = true;
  in.parts.push_back({context::PartKind::TerminalLines, "Terminal", "Terminal", screen, false});
  in.question = "why did the clone fail?";
  const auto built = context::build(in);
  ASSERT_TRUE(built) << built.error().message;

  fake::Provider service(kAnswer);
  for (const auto kind : {ProviderKind::Anthropic, ProviderKind::OpenAi, ProviderKind::Gemini}) {
    SCOPED_TRACE(kind_name(kind));
    const provider::ProviderCfg cfg{service.url("/v1"), "m", {}, {}, 256, kind};
    const auto req = provider::build_chat(cfg, built->messages, key("k-1"));
    ASSERT_TRUE(req) << req.error().message;
    EXPECT_EQ(exchange(kind, *req).end, "finished");
    const auto body = service.requests().back().body;
    for (const auto& secret : revealing) EXPECT_EQ(body.find(secret), std::string::npos) << secret;
    EXPECT_NE(body.find("[redacted:"), std::string::npos);
    EXPECT_NE(body.find("why did the clone fail?"), std::string::npos);
  }
}

}  // namespace
}  // namespace orv_ai::http::testing
