// The assistant status, the policy gates, the hooks that stop running
// requests and the settings section the neighbouring services update.
#include "fixture.hpp"

namespace aitest {
namespace {

using orv_api::ai::Req;

using AiStatus = AiApi;

// The session passes through the policy and the setting both off, the policy alone off, the
// assistant available, and the setting alone off. While both are off, ai:status names the policy
// as the reason, because turning the setting on would not help then.
TEST_F(AiStatus, StatusAndGatesSayWhoSwitchedTheAssistantOff) {
  // The blank second argument adds nothing to the message, whereas "Ask IT" further down is
  // appended after one space.
  write_policy(j(R"({"enabled":false,"requirePreview":true})"), "   ");
  open(j(R"({"ai":{"enabled":false,"defaultProfileId":"pol_0123456789ab"}})"));
  EXPECT_EQ(ok("ai:status"), j(R"({"available":false,"defaultProfileId":"pol_0123456789ab","running":0,
      "fullTextAudit":false,"confirmEverySend":true,"reason":"policy",
      "message":"Admin policy does not allow using the AI assistant."})"));
  // With the setting and the policy both off, the gate's code is Disabled. Once the policy alone
  // is to blame, its JSON below carries the code "policy". The rule reads "disabled" both times,
  // so the rule by itself does not tell the two apart.
  EXPECT_EQ(ai().global_gate().error().code, orv_ai::ErrorCode::Disabled);
  EXPECT_EQ(ai().global_gate().error().rule, "disabled");
  EXPECT_TRUE(ai().probe_gate().error().message == "Admin policy does not allow using the AI assistant.");

  reload_policy(j(R"({"enabled":false,"auditFullText":true})"), "Ask IT");
  // Switching the setting on leaves the policy as the one remaining cause of the closed gate.
  ok("settings:save", {j(R"({"ai":{"enabled":true,"confirmEverySend":true}})")});
  auto gate = ai().global_gate();
  ASSERT_FALSE(gate);
  EXPECT_EQ(gate.error().to_json(), j(R"({"code":"policy","message":"Admin policy does not allow using the AI assistant. Ask IT","rule":"disabled"})"));
  Json status = ok("ai:status");
  EXPECT_EQ(status["fullTextAudit"], true);
  EXPECT_EQ(status["confirmEverySend"], true);
  EXPECT_EQ(status["message"], "Admin policy does not allow using the AI assistant. Ask IT");

  // An empty policy lifts the block. The whole reply is compared below, so this also checks that
  // reason and message are absent while the assistant is available.
  reload_policy(j("{}"));
  // A whole-settings save keeps the stored default.
  EXPECT_EQ(ok("ai:status"), j(R"({"available":true,"defaultProfileId":"pol_0123456789ab","running":0,"fullTextAudit":false,
      "confirmEverySend":true})"));
  EXPECT_TRUE(ai().global_gate());
  // The text "true" is not the boolean true and counts as off, so a malformed value leaves the
  // assistant closed.
  ok("settings:save", {j(R"({"ai":{"enabled":"true"}})")});
  EXPECT_FALSE(ai().user_enabled());
  EXPECT_EQ(ok("ai:status")["reason"], "disabled");
  EXPECT_EQ(ok("ai:status")["message"], "The AI assistant is turned off. Turn it on in Settings > AI.");
}

TEST_F(AiStatus, ThePolicyBlockJudgesProviderAddressModelAndPlainHttp) {
  open();
  struct Case {
    const char* rules;
    const char* profile;
    std::optional<std::string> rule;  // none: allowed
    std::string message;
  };
  const std::string http_policy = orv_i18n::Msg("be.ai.net.httpPolicy").render();
  const std::string http_private = orv_i18n::Msg("be.ai.net.httpPrivateOnly").render();
  const Case cases[] = {
      {R"({"allowedProviders":["openai"]})", R"({"provider":"openaiCompatible","baseUrl":"https://x.test"})", "provider",
       "Admin policy does not allow using this provider."},
      {R"({"allowedProviders":["openai"]})", R"({"provider":"azureOpenai"})", "provider", ""},
      {R"({"allowedProviders":[]})", R"({"provider":"gemini"})", std::nullopt, ""},
      {R"({"allowedEndpoints":["https://LLM.corp.test/*"]})", R"({"provider":"openai","baseUrl":"https://llm.corp.test/v1"})",
       std::nullopt, ""},
      {R"({"allowedEndpoints":["https://llm.corp.test"]})", R"({"provider":"openai","baseUrl":"https://llm.corp.test/v1"})",
       "endpoint", "Admin policy does not allow sending to this address."},
      {R"({"allowedModels":["gpt-*"]})", R"({"provider":"openai","model":"o9"})", "model",
       "Admin policy does not allow using this model."},
      {R"({"allowedModels":["gpt-*"]})", R"({"provider":"openai"})", std::nullopt, ""},
      {R"({"allowedModels":[]})", R"({"provider":"openai","model":"o9"})", std::nullopt, ""},
      {R"({})", R"({"provider":"openaiCompatible","baseUrl":"http://10.1.2.3/v1"})", std::nullopt, ""},
      {R"({"allowInsecureHttp":false})", R"({"provider":"openaiCompatible","baseUrl":"http://10.1.2.3/v1"})",
       "insecureHttp", http_policy},
      {R"({})", R"({"provider":"openaiCompatible","baseUrl":"http://8.8.8.8/v1"})", "insecureHttp", http_private},
      {R"({"allowInsecureHttp":false})", R"({"provider":"openaiCompatible","baseUrl":"http://8.8.8.8/v1"})",
       "insecureHttp", http_policy},
  };
  for (const Case& c : cases) {
    orv_policy::Warnings w;
    const auto rules = orv_policy::ai::parse_ai(j(c.rules), w);
    Json record = j(c.profile);
    // The table's profiles have no id, so one is added before resolving. The result is
    // dereferenced at once, so a new case must hold a profile that resolves.
    record["id"] = "p_casexx";
    auto blocked = ai().policy_block(rules, *orv_api::ai::profiles::resolve_value(record, false));
    if (!c.rule) {
      EXPECT_FALSE(blocked) << c.rules << " " << c.profile;
      continue;
    }
    ASSERT_TRUE(blocked) << c.rules << " " << c.profile;
    EXPECT_EQ(blocked->rule, c.rule) << c.rules << " " << c.profile;
    if (!c.message.empty()) {
      EXPECT_EQ(blocked->message, c.message) << c.rules;
    }
  }
}

// An event goes out when the state differs from the last one known. The first saved profile
// becomes the default and so changes the state; the second leaves the default alone, and the count
// stays at one.
TEST_F(AiStatus, StateEventsGoOutOnlyOnChange) {
  open(j(R"({"ai":{"enabled":true}})"));
  ai().emit_state();
  ai().emit_state();
  EXPECT_TRUE(sink->named("ai:state").empty());
  ok("ai:saveProfile", {j(R"({"provider":"openai"})")});  // becomes the default
  ASSERT_EQ(sink->named("ai:state").size(), 1u);
  EXPECT_TRUE(sink->named("ai:state")[0].args.at(0)["defaultProfileId"].is_string());
  ok("ai:saveProfile", {j(R"({"provider":"gemini"})")});
  EXPECT_EQ(sink->named("ai:state").size(), 1u);
}

TEST_F(AiStatus, HooksStopTheRequestsTheyConcern) {
  open();
  // Puts a request straight into the shared map, under the mutex that guards it, without sending
  // anything. The map and the caller share the object, so the test sees the flags the hooks set.
  // The id is copied, not moved, because it is needed again as the map key.
  auto add = [&](std::string id, std::string window, std::string endpoint) {
    auto req = std::make_shared<Req>();
    req->id = id;
    req->window = std::move(window);
    req->provider = "openaiCompatible";
    req->endpoint = std::move(endpoint);
    req->model = "m";
    std::lock_guard lock(ai().state()->requests_mu);
    ai().state()->requests[id] = req;
    return req;
  };
  auto plain = add("rq_1", "main", "http://10.0.0.1/v1");
  auto tls = add("rq_2", "other", "https://llm.test/v1");
  EXPECT_EQ(ok("ai:status")["running"], 2);

  // An empty provider list forbids nothing, so a policy reload by itself must not stop running
  // requests.
  reload_policy(j(R"({"allowedProviders":[]})"));
  EXPECT_FALSE(plain->cancel || tls->cancel);
  reload_policy(j(R"({"allowInsecureHttp":false})"));
  // Forbidding plain HTTP hits rq_1 with its http address and spares rq_2, which uses https. The
  // flag policy_stop records that the policy was the cause.
  EXPECT_TRUE(plain->cancel && plain->policy_stop);
  EXPECT_FALSE(tls->cancel);

  api->on_page_reload("main");
  EXPECT_FALSE(tls->cancel);
  // A reload stops the requests of its own window, and without policy_stop, since no rule was
  // broken.
  api->on_page_reload("other");
  EXPECT_TRUE(tls->cancel);
  EXPECT_FALSE(tls->policy_stop);

  auto late = add("rq_3", "main", "https://llm.test/v1");
  ai().shutdown();
  EXPECT_TRUE(late->cancel);
}

TEST_F(AiStatus, SectionUpdatesAlwaysSaveAndAnnounce) {
  open();
  // The callback edits the section in place. Indexing into a missing "notices" creates the object,
  // so it need not exist beforehand.
  ASSERT_TRUE(ai().update_ai_settings([](Json& ai) { ai["notices"]["mcp"] = 1; }));
  EXPECT_EQ(settings_ai()["notices"]["mcp"], 1);
  EXPECT_EQ(sink->named("settings:changed").size(), 1u);
  ASSERT_TRUE(ai().update_ai_settings([](Json& ai) { ai["notices"] = "x"; }));
  EXPECT_EQ(sink->named("settings:changed").size(), 2u);

  // A settings file that cannot be read is never replaced.
  const fs::path file = data.path() / "settings.json";
  const std::string before = "{broken";
  apitest::write_file(file, before);
  // The update fails before anything is written: the broken text stays byte for byte, no further
  // event goes out, and readers get an empty object for the section.
  auto failed = ai().update_ai_settings([](Json& ai) { ai["notices"]["agent"] = 1; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "failed");
  EXPECT_EQ(apitest::read_file(file), before);
  EXPECT_EQ(sink->named("settings:changed").size(), 2u);
  EXPECT_EQ(ai().ai_settings(), Json::object());
}

TEST(AiReaders, AgentContextLevels) {
  EXPECT_TRUE(orv_api::ai::agent_context_blocked("selection"));
  EXPECT_TRUE(orv_api::ai::agent_context_blocked("none"));
  // The comparison is exact, so a level in a different case is not blocked.
  EXPECT_FALSE(orv_api::ai::agent_context_blocked("Selection"));
  EXPECT_FALSE(orv_api::ai::agent_context_blocked("terminal"));
}

TEST(AiReaders, KeyArgumentsAreWipedAfterUse) {
  Json args = j(R"(["p_aaaaaa","apiKey",{"secrets":{"apiKey":"sk-1","n":[1,"pw"]}}])");
  // Strings are blanked at any depth, the harmless profile id included, while object keys, numbers
  // and the nesting stay as they were.
  orv_api::ai::wipe_strings(args);
  EXPECT_EQ(args, j(R"(["","",{"secrets":{"apiKey":"","n":[1,""]}}])"));
  EXPECT_TRUE(orv_api::ai::carries_keys("ai:setKey"));
  EXPECT_TRUE(orv_api::ai::carries_keys("ai:test"));
  EXPECT_TRUE(orv_api::ai::carries_keys("ai:models"));
  EXPECT_FALSE(orv_api::ai::carries_keys("ai:clearKey"));
}

TEST(AiReaders, ErrorRepliesKeepTheirMemberOrder) {
  orv_ai::AiError e(orv_ai::ErrorCode::RateLimit, "slow down");
  e.status = 429;
  e.retry_after_sec = 7;
  e.detail = "d";
  // The reply is compared as text so that the order of its members counts; sorted by name,
  // "detail" would come second instead of last.
  EXPECT_EQ(orv_api::ai::fail(e).dump(),
            R"({"ok":false,"error":{"code":"rateLimit","message":"slow down","status":429,"retryAfterSec":7,"detail":"d"}})");
}

}  // namespace
}  // namespace aitest
