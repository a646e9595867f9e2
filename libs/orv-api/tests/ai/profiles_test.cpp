// Provider profiles: how a record resolves, the managed ids of the policy's
// presets, and the channels that list, save, remove and choose them.
#include <regex>

#include "fixture.hpp"

namespace aitest {
namespace {

using orv_api::ai::profiles::resolve_value;
using orv_ai::ProviderKind;

TEST(AiProfileValues, RecordsResolveWithPresetsAndDefaults) {
  auto p = resolve_value(j(R"({"id":"p_aaaaaa","provider":"anthropic","model":"   "})"), false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->model, "claude-sonnet-5-5");
  EXPECT_EQ(p->base_url, "https://api.anthropic.com/v1");
  EXPECT_EQ(p->reply_limit, 4096u);
  EXPECT_EQ(resolve_value(j(R"({"id":"x","provider":"openai"})"), false)->model, "");

  struct Case {
    const char* record;
    const char* base;
  };
  for (const Case& c : {
           Case{R"({"id":"x","provider":"openai","baseUrl":"  https://h.test/v1/// "})", "https://h.test/v1"},
           Case{R"({"id":"x","provider":"openai","baseUrl":"///"})", "https://api.openai.com/v1"},
           Case{R"({"id":"x","provider":"openaiCompatible","preset":"ollama"})", "http://127.0.0.1:11434/v1"},
           Case{R"({"id":"x","provider":"openaiCompatible","preset":"vllm"})", ""},
       }) {
    EXPECT_EQ(resolve_value(j(c.record), false)->base_url, c.base) << c.record;
  }

  auto bedrock = resolve_value(j(R"({"id":"x","provider":"bedrock","azure":{"resource":"r"}})"), false);
  ASSERT_TRUE(bedrock->bedrock);
  EXPECT_EQ(bedrock->bedrock->region, "us-east-1");
  EXPECT_TRUE(bedrock->bedrock->api_key_auth);
  EXPECT_FALSE(bedrock->azure);
  EXPECT_FALSE(resolve_value(j(R"({"id":"x","provider":"bedrock","bedrock":{"authMode":"sigv4"}})"), false)
                   ->bedrock->api_key_auth);
  auto azure = resolve_value(j(R"({"id":"x","provider":"azureOpenai"})"), false);
  ASSERT_TRUE(azure->azure);
  EXPECT_EQ(azure->azure->resource, "");
  EXPECT_FALSE(azure->azure->deployment_style);
  EXPECT_EQ(azure->endpoint(), "");
  EXPECT_EQ(resolve_value(j(R"({"id":"x","provider":"azureOpenai","azure":{"resource":"corp"}})"), false)->endpoint(),
            "https://corp.openai.azure.com");

  auto limits = resolve_value(j(R"({"id":"x","provider":"openai","timeouts":{"connectSec":30,"idleSec":2.5}})"), false)
                    ->limits;
  EXPECT_EQ(limits.connect.count(), 30);
  EXPECT_EQ(limits.first_byte.count(), 120);
  EXPECT_EQ(limits.idle.count(), 60);
  EXPECT_EQ(limits.total.count(), 600);

  EXPECT_FALSE(resolve_value(j(R"({"id":"x","provider":"Anthropic"})"), false));
  EXPECT_FALSE(resolve_value(j(R"({"id":7,"provider":"openai"})"), false));
  EXPECT_FALSE(resolve_value(j(R"(["x"])"), false));
}

TEST(AiProfileValues, ManagedIdsHashNameProviderAndAddress) {
  orv_policy::ai::AiPresetProfile preset{"Corp", "openai", "https://llm.corp.test/v1", "m1"};
  // SHA-256 of "Corp\nopenai\nhttps://llm.corp.test/v1".
  const std::string id = orv_api::ai::profiles::managed_id(preset);
  EXPECT_EQ(id, "pol_7bb34f50fab1");
  preset.model = "m2";
  EXPECT_EQ(orv_api::ai::profiles::managed_id(preset), id);
  preset.name = "Corp 2";
  EXPECT_NE(orv_api::ai::profiles::managed_id(preset), id);
}

using AiProfiles = AiApi;

TEST_F(AiProfiles, SavingCreatesCleanRecordsAndTheDefault) {
  open();
  Json saved = ok("ai:saveProfile", {j(R"({"provider":"openai","name":"Mine","apiKey":"sk-leak","extra":1})")});
  const std::string id = saved["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("p_[0-9a-f]{12}")));
  EXPECT_FALSE(saved.contains("apiKey"));
  EXPECT_FALSE(saved.contains("extra"));
  EXPECT_EQ(saved["keys"], Json::object());
  EXPECT_EQ(saved["isDefault"], true);
  EXPECT_FALSE(saved.contains("managed"));
  EXPECT_EQ(settings_ai()["defaultProfileId"], id);
  EXPECT_EQ(apitest::read_file(data.path() / "settings.json").find("sk-leak"), std::string::npos);
  EXPECT_EQ(details("ai.profile.save").at(0),
            (Json{{"profileId", id}, {"provider", "openai"}, {"endpointHost", "api.openai.com"}, {"model", ""}}));
  EXPECT_EQ(sink->named("settings:changed").size(), 1u);

  // Invalid ids never overwrite a record: they make new ones.
  for (const char* bad : {"p_abc", "p_-abcdef", ""}) {
    Json again = ok("ai:saveProfile", {Json{{"id", bad}, {"provider", "gemini"}}});
    EXPECT_NE(again["id"], id);
    EXPECT_NE(again["id"], bad);
    EXPECT_FALSE(again.contains("isDefault"));
  }
  EXPECT_EQ(settings_ai()["profiles"].size(), 4u);

  // Saving an existing id replaces the record in its place.
  ok("ai:saveProfile", {Json{{"id", id}, {"provider", "openai"}, {"name", "Renamed"}}});
  EXPECT_EQ(settings_ai()["profiles"][0]["name"], "Renamed");
  EXPECT_EQ(settings_ai()["profiles"].size(), 4u);
}

TEST_F(AiProfiles, SavingRefusals) {
  write_policy(j(R"({"allowInsecureHttp":false})"));
  open();
  struct Case {
    const char* profile;
    const char* message;
  };
  for (const Case& c : {
           Case{R"({"id":"pol_0123456789ab","provider":"openai"})",
                "A provider deployed by the administrator can't be edited. You can only save its key."},
           Case{R"({"provider":"OpenAI"})", "The provider type is not valid."},
           Case{R"({"provider":"openaiCompatible","preset":"corp"})", "Enter the server address."},
           Case{R"({"provider":"openaiCompatible","baseUrl":"http://10.0.0.5:8000/v1"})",
                "Admin policy does not allow http addresses. Use an https address."},
       }) {
    EXPECT_EQ(error_of("ai:saveProfile", {j(c.profile)}), c.message) << c.profile;
  }
  EXPECT_FALSE(fs::exists(data.path() / "settings.json"));
  EXPECT_EQ(error_of("ai:saveProfile"), "Invalid call (ai:saveProfile): Argument 1 must be an object");
  EXPECT_EQ(error_of("ai:saveProfile", {"x"}), "Invalid call (ai:saveProfile): Argument 1 must be an object");
}

TEST_F(AiProfiles, PresetsAndPrivateHttpAreAcceptedWhenThePolicyIsSilent) {
  open();
  Json ollama = ok("ai:saveProfile", {j(R"({"provider":"openaiCompatible","preset":"ollama"})")});
  EXPECT_EQ(ollama["insecureHttp"], true);
  ok("ai:saveProfile", {j(R"({"provider":"openaiCompatible","baseUrl":"http://192.168.1.9:8000/v1"})")});
  EXPECT_EQ(error_of("ai:saveProfile", {j(R"({"provider":"openaiCompatible","baseUrl":"http://8.8.8.8/v1"})")}),
            orv_i18n::Msg("be.ai.net.httpPrivateOnly").render());
}

TEST_F(AiProfiles, ThirtyTwoProfilesAtMost) {
  Json profiles = Json::array();
  for (int i = 0; i < 32; ++i) profiles.push_back(Json{{"id", "p_limit" + std::to_string(100 + i)}, {"provider", "openai"}});
  open(Json{{"ai", Json{{"profiles", profiles}}}});
  EXPECT_EQ(error_of("ai:saveProfile", {j(R"({"provider":"openai"})")}), "You can save at most 32 providers.");
  ok("ai:saveProfile", {j(R"({"id":"p_limit131","provider":"gemini"})")});
  EXPECT_EQ(settings_ai()["profiles"].size(), 32u);
  EXPECT_EQ(settings_ai()["profiles"][31]["provider"], "gemini");
}

TEST_F(AiProfiles, RemovingMovesTheDefaultAndTakesTheKeys) {
  open();
  set_master();
  const std::string a = save(j(R"({"provider":"openai"})"));
  const std::string b = save(j(R"({"provider":"gemini"})"));
  const std::string c = save(j(R"({"provider":"anthropic"})"));
  EXPECT_EQ(ok("ai:setKey", {a, "apiKey", "sk-a"})["ok"], true);
  EXPECT_EQ(ok("ai:setKey", {b, "apiKey", "sk-b"})["ok"], true);

  const auto events = sink->events().size();
  EXPECT_EQ(ok("ai:removeProfile", {"p_nothere1"}), Json(nullptr));
  EXPECT_EQ(sink->events().size(), events);
  EXPECT_TRUE(details("ai.profile.remove").empty());

  EXPECT_EQ(ok("ai:removeProfile", {b}), Json(nullptr));
  EXPECT_EQ(settings_ai()["defaultProfileId"], a);
  EXPECT_EQ(ok("ai:removeProfile", {a}), Json(nullptr));
  EXPECT_EQ(settings_ai()["defaultProfileId"], c);
  EXPECT_EQ(ok("ai:removeProfile", {c}), Json(nullptr));
  EXPECT_EQ(settings_ai()["defaultProfileId"], Json(nullptr));
  EXPECT_EQ(ai().state()->key_file.count(), 0u);
  EXPECT_EQ(details("ai.profile.remove").at(0),
            (Json{{"profileId", b}, {"provider", "gemini"}, {"endpointHost", "generativelanguage.googleapis.com"},
                  {"model", ""}}));
  EXPECT_EQ(error_of("ai:removeProfile", {"pol_0123456789ab"}),
            "A provider deployed by the administrator can't be deleted.");
}

TEST_F(AiProfiles, ListingShowsManagedProfilesAfterStoredOnes) {
  write_policy(j(R"({"presetProfiles":[
      {"name":"Corp","provider":"openai","baseUrl":"https://llm.corp.test/v1","model":"m1"},
      {"name":"Corp","provider":"openai","baseUrl":"https://llm.corp.test/v1","model":"m2"}],
    "allowedModels":["m1"]})"));
  open();
  const std::string mine = save(j(R"({"provider":"openai","baseUrl":"http://127.0.0.1:9/v1","model":"m1"})"));
  Json list = ok("ai:profiles");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], mine);
  EXPECT_EQ(list[0]["insecureHttp"], true);
  const std::string managed = list[1]["id"];
  EXPECT_EQ(list[2]["id"], managed);
  EXPECT_EQ(list[1]["managed"], true);
  EXPECT_FALSE(list[1].contains("blocked"));
  EXPECT_EQ(list[2]["blocked"], (Json{{"rule", "model"}, {"message", "Admin policy does not allow using this model."}}));

  EXPECT_EQ(ok("ai:setDefault", {managed}), Json(nullptr));
  EXPECT_EQ(ok("ai:profiles")[1]["isDefault"], true);
  EXPECT_EQ(error_of("ai:setDefault", {"p_unknown1"}), "There is no such provider.");
  EXPECT_EQ(error_of("ai:saveProfile", {Json{{"id", managed}, {"provider", "openai"}}}),
            "A provider deployed by the administrator can't be edited. You can only save its key.");
}

TEST_F(AiProfiles, ChannelNamesAreExact) {
  open();
  for (const char* name : {"ai:Status", "ai:status ", "AI:status", "ai:"}) {
    auto r = call(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code, "not_implemented") << name;
  }
  EXPECT_TRUE(call("ai:status"));
}

}  // namespace
}  // namespace aitest
