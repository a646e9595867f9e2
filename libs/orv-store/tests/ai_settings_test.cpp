/*
 * Feeds hand-written stored JSON to sanitize_ai and sanitize_mcp_scope and pins down what comes
 * back: defaults filled in, bad values dropped or clamped, lists capped, unknown members kept or
 * removed. Input text goes through js, and ai_of unwraps the optional result so a test can index
 * straight into the section. Many expectations compare dump() output, so member order and number
 * spelling are part of what is checked. The tests share no state and can run in any order.
 */
#include "orv_store/ai_settings.hpp"

#include <gtest/gtest.h>

#include "settings_testing.hpp"

namespace orv_store::ai {
namespace {

using settings_testing::js;

// value() throws if the section is refused, so this helper suits JSON objects only; the refusals
// are tested on sanitize_ai directly.
Json ai_of(const Json& v) { return sanitize_ai(&v).value(); }
Json ai_of(const char* text) { return ai_of(js(text)); }

// Ids follow the index, so i = 31 gives p_prof131, which lets a test name the exact entry where a
// cut falls.
Json profile(int i) {
  return Json::object(
      {{"id", "p_prof" + std::to_string(100 + i)}, {"provider", "openai"}, {"name", "P"}});
}

TEST(AiSection, PresenceAndEmptySection) {
  EXPECT_FALSE(sanitize_ai(nullptr));
  for (const char* v : {"3", "[]", "null"}) {
    // sanitize_ai takes an address, so the parsed value needs a name that outlives the call.
    const Json j = js(v);
    EXPECT_FALSE(sanitize_ai(&j)) << v;
  }
  // An empty object yields the complete default section, while agent, agentProbe and mcp stay
  // absent until something is stored for them.
  EXPECT_EQ(
      ai_of("{}").dump(),
      R"({"defaultProfileId":null,"profiles":[],"context":{"terminalLines":40,"serverInfo":true},)"
      R"("redact":{"ipAddresses":false,"hostnames":false,"emails":false},"confirmEverySend":false,)"
      R"("notices":{"profiles":[],"fullText":false}})");
}

TEST(AiSection, ProfilesAndDefault) {
  // The entry with the id "bad" stands first to show that a refused profile uses up none of the 32
  // places: p_prof100 to p_prof131 all survive.
  Json many = Json::array({Json::object({{"id", "bad"}, {"provider", "openai"}})});
  for (int i = 0; i < 40; ++i) many.push_back(profile(i));
  const Json forty = ai_of(Json::object({{"profiles", many}, {"defaultProfileId", "p_prof135"}}));
  ASSERT_EQ(forty["profiles"].size(), 32u);
  EXPECT_EQ(forty["profiles"][0]["id"], "p_prof100");
  EXPECT_EQ(forty["profiles"][31]["id"], "p_prof131");
  EXPECT_TRUE(forty["defaultProfileId"].is_null());  // its profile was cut

  // Same id, different name: the first entry wins, and a default pointing at that id still holds.
  Json twice = profile(1);
  twice["name"] = "second";
  const Json dup = ai_of(Json::object(
      {{"profiles", Json::array({profile(1), twice})}, {"defaultProfileId", "p_prof101"}}));
  ASSERT_EQ(dup["profiles"].size(), 1u);
  EXPECT_EQ(dup["profiles"][0]["name"], "P");
  EXPECT_EQ(dup["defaultProfileId"], "p_prof101");

  // A default starting with pol_ is kept although no profile carries that id, whereas p_nothere,
  // which also has no profile, becomes null.
  EXPECT_EQ(ai_of(R"({"defaultProfileId": "pol_0123456789ab"})")["defaultProfileId"],
            "pol_0123456789ab");
  EXPECT_TRUE(ai_of(R"({"defaultProfileId": 5})")["defaultProfileId"].is_null());
  EXPECT_TRUE(ai_of(R"({"defaultProfileId": "p_nothere"})")["defaultProfileId"].is_null());
}

TEST(AiSection, ContextRedactNotices) {
  struct Lines {
    const char* v;
    int want;
  };
  // Values outside 10 to 200 fall back to 40 instead of moving to the nearest bound: 201 gives 40,
  // not 200. A whole number written as 10.0 is accepted, a numeric string is not.
  for (const auto& c : {Lines{"201", 40}, Lines{"10.0", 10}, Lines{"9", 40}, Lines{"200", 200},
                        Lines{"\"50\"", 40}}) {
    const Json a = ai_of(Json::object({{"context", Json::object({{"terminalLines", js(c.v)}})}}));
    // Comparing the dumped text tells 10 from 10.0, which a numeric comparison would treat as
    // equal.
    EXPECT_EQ(a["context"]["terminalLines"].dump(), std::to_string(c.want)) << c.v;
  }
  EXPECT_EQ(
      ai_of(R"({"redact": {"emails": true, "hostnames": 1, "x": true}, "confirmEverySend": true})")
          ["redact"]
              .dump(),
      R"({"ipAddresses":false,"hostnames":false,"emails":true})");

  // Each of these characters takes three bytes in UTF-8, so k13 is 39 bytes and k14 is 42. With 40
  // letters kept and 41 dropped, losing k14 shows that the limit counts bytes, not characters.
  std::string k13, k14;
  for (int i = 0; i < 13; ++i) k13 += "가";
  k14 = k13 + "가";
  const Json notices = ai_of(Json::object(
      {{"notices", Json::object({{"profiles", Json::array({std::string(41, 'a'), k14, k13, 7, "",
                                                           std::string(40, 'b')})},
                                 {"fullText", true},
                                 {"agent", 1001},
                                 {"mcp", 2},
                                 {"x", 1}})}}));
  EXPECT_EQ(notices["notices"],
            Json::object({{"profiles", Json::array({k13, std::string(40, 'b')})},
                          {"fullText", true},
                          {"mcp", 2}}));
}

TEST(AiSection, Agent) {
  EXPECT_FALSE(ai_of(R"({"agent": true})").contains("agent"));
  // Too large a number is clamped (80 to 50, 5000000 to 2000000), but a zero, a fraction or a
  // numeric string drops the member. The key text is trimmed.
  const Json a = ai_of(R"({"agent": {"maxSteps": 80, "maxMinutes": 0, "maxServers": 2.5,
      "commandTimeoutSec": "30", "outputLimitKb": 64, "usageLimit": 5000000, "enabled": true,
      "allowWrite": "yes", "emergencyKey": "  Ctrl+Shift+K  ", "extra": 1}})")["agent"];
  EXPECT_EQ(a.dump(), R"({"enabled":true,"maxSteps":50,"outputLimitKb":64,"usageLimit":2000000,)"
                      R"("emergencyKey":"Ctrl+Shift+K"})");
  // Clamping works downwards only: a usageLimit that is too small is left out, not raised.
  EXPECT_FALSE(ai_of(R"({"agent": {"usageLimit": 19999}})")["agent"].contains("usageLimit"));
  EXPECT_TRUE(ai_of(R"({"agent": {"emergencyKey": null}})")["agent"]["emergencyKey"].is_null());
  EXPECT_FALSE(ai_of(R"({"agent": {"emergencyKey": ""}})")["agent"].contains("emergencyKey"));
  const Json long_key =
      Json::object({{"agent", Json::object({{"emergencyKey", std::string(65, 'k')}})}});
  EXPECT_FALSE(ai_of(long_key)["agent"].contains("emergencyKey"));
}

TEST(AiSection, AgentProbe) {
  // Three entries must go: one for its key, one for the result "auto", one for not being an
  // object. In the survivors a negative time becomes 0, 12.9 is truncated to 12, the URL loses its
  // final slash, and absent texts become empty strings.
  Json probe = js(R"({
      "notanid": {"result": "text"},
      "p_abc123": {"result": "auto"},
      "p_abc124": {"result": "native", "model": " m ", "baseUrl": "https://x/", "at": -3, "k": 1},
      "pol_0123456789ab": {"result": "off", "at": 12.9},
      "p_abc125": "text"})");
  const Json out = ai_of(Json::object({{"agentProbe", probe}}))["agentProbe"];
  EXPECT_EQ(out.dump(),
            R"({"p_abc124":{"result":"native","model":"m","baseUrl":"https://x","at":0},)"
            R"("pol_0123456789ab":{"result":"off","model":"","baseUrl":"","at":12}})");
  Json forty = Json::object();
  for (int i = 0; i < 40; ++i)
    forty["p_probe" + std::to_string(100 + i)] = js(R"({"result": "text"})");
  EXPECT_EQ(ai_of(Json::object({{"agentProbe", forty}}))["agentProbe"].size(), 32u);
}

TEST(AiSection, Mcp) {
  EXPECT_EQ(ai_of(R"({"mcp": {"cliPaths": "x", "enabled": true, "y": 1}})")["mcp"].dump(),
            R"({"enabled":true})");
  EXPECT_EQ(ai_of(R"({"mcp": {"tabScope": {}}})")["mcp"]["tabScope"].dump(),
            R"({"servers":"picked","serverIds":[],"showNameFor":[],"maxGrade":"stage",)"
            R"("tools":{"read":true,"run":false,"screen":false},"allowSkip":false})");
  // The paths come out with claude-code ahead of codex although codex was stored first, so the
  // order is not the stored one. Blank paths and unknown tool names vanish.
  EXPECT_EQ(
      ai_of(
          R"({"mcp": {"cliPaths": {"codex": " /usr/bin/codex ", "gemini": "", "claude-code": "/c", "x": "/x"}}})")
          ["mcp"]["cliPaths"]
              .dump(),
      R"({"claude-code":"/c","codex":"/usr/bin/codex"})");

  // The grade "prod" is not accepted here and turns into "stage". An id containing a newline is
  // dropped whole, while one with outer spaces is trimmed and kept.
  const Json stored =
      js(R"({"servers": "openTabs", "maxGrade": "prod", "tools": {"run": true, "x": true},
                            "allowSkip": true, "serverIds": ["a\nb", 5, " s1 "], "showNameFor": "x"})");
  const Json scope = sanitize_mcp_scope(&stored);
  EXPECT_EQ(scope.dump(),
            R"({"servers":"openTabs","serverIds":["s1"],"showNameFor":[],"maxGrade":"stage",)"
            R"("tools":{"read":true,"run":true,"screen":false},"allowSkip":true})");
  const Json all = js(R"({"servers": "all"})");
  EXPECT_EQ(sanitize_mcp_scope(&all)["servers"], "picked");

  // The 81-character id comes first, so finding s0 at the front of the 512 kept shows that it was
  // skipped without using a place.
  Json ids = Json::array({std::string(81, 'x')});
  for (int i = 0; i < 600; ++i) ids.push_back("s" + std::to_string(i));
  const Json big = Json::object({{"serverIds", ids}});
  const Json kept = sanitize_mcp_scope(&big)["serverIds"];
  ASSERT_EQ(kept.size(), 512u);
  EXPECT_EQ(kept[0], "s0");
}

TEST(AiSection, UnknownKeysFollowInStoredOrder) {
  // "enabled" holds a string and is dropped, not passed through as unknown; "enabled2" shows that
  // the match is on the whole name.
  const Json a = ai_of(R"({"zeta": 1, "enabled": "x", "alpha": {"k": 2}, "enabled2": true})");
  EXPECT_FALSE(a.contains("enabled"));
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  // Unknown members come after the known ones. The defaults alone supply more than three keys, so
  // stepping back three from the end is valid.
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
            (std::vector<std::string>{"zeta", "alpha", "enabled2"}));
}

}  // namespace
}  // namespace orv_store::ai
