/*
 * Tests how AI profiles are sanitized: which ids and providers are accepted, how texts, limits and
 * provider sections are cleaned, and what is dropped. Most cases build JSON with profile, run it
 * through clean and compare either one member or the whole dump. Dumps are compared as text, so
 * they also pin the order of members. Default names depend on the message language, so tests that
 * check them set it through InLanguage.
 */
#include "orv_store/ai_profile.hpp"

#include <gtest/gtest.h>

#include "orv_i18n/message.hpp"
#include "settings_testing.hpp"

namespace orv_store::ai {
namespace {

using settings_testing::js;

// Runs a test body in a given message language and restores the previous one.
class InLanguage {
 public:
  // The current language is saved before the new one is set; the member initializer runs ahead of
  // the body.
  explicit InLanguage(std::string_view code) : saved_(orv_i18n::language()) {
    orv_i18n::set_language(code);
  }
  // Runs on any exit from the scope, so a test that returns early does not leave its language to
  // the next one.
  ~InLanguage() { orv_i18n::set_language(saved_); }

 private:
  std::string saved_;
};

// The extra members are spliced in after "provider", so the argument must be empty or start with a
// comma.
Json profile(std::string_view members) {
  return js(R"({"id": "p_abc123", "provider": "openai")" + std::string(members) + "}");
}

// value() throws when the profile is rejected, which fails the test. Rejections are therefore
// tested on sanitize_profile directly.
Json clean(const Json& p) { return sanitize_profile(p).value(); }

// The inner block ends the English setting before the Korean one begins. The same input then gives
// another name, so the default is chosen at the time of the call.
TEST(AiProfile, MinimalProfileAndDefaultName) {
  {
    const InLanguage en("en");
    EXPECT_EQ(
        clean(profile("")).dump(),
        R"({"id":"p_abc123","name":"AI provider","provider":"openai","baseUrl":"","model":"",)"
        R"("proxy":{"mode":"system"}})");
  }
  const InLanguage ko("ko");
  EXPECT_EQ(clean(profile(""))["name"], "AI 제공자");
}

TEST(AiProfile, Ids) {
  // The accepted ids have 6 and 32 characters after "p_", the two ends of the range. The rejected
  // ones below have 5 and 33.
  for (const char* ok : {"p_abcdef", "p_ABC123",
                         "p_"
                         "0123456789abcdef0123456789abcdef"}) {
    EXPECT_TRUE(is_valid_profile_id(ok)) << ok;
  }
  for (const char* bad : {"p_abcde", "p_0123456789abcdef0123456789abcdefg", "p_abc-def", "P_abcdef",
                          "pol_0123456789ab", ""}) {
    EXPECT_FALSE(is_valid_profile_id(bad)) << bad;
  }
  for (const char* ok : {"pol_0123456789ab", "pol_ABCDEF012345"})
    EXPECT_TRUE(is_policy_profile_id(ok));
  // Policy ids need exactly 12 hex digits after "pol_": these have 11 digits, 13 digits, a "g" in
  // last place and a prefix in capitals.
  for (const char* bad :
       {"pol_0123456789a", "pol_0123456789abc", "pol_0123456789ag", "POL_0123456789ab"}) {
    EXPECT_FALSE(is_policy_profile_id(bad)) << bad;
  }

  // The last id is a valid policy id, yet an ordinary profile may not use it.
  for (const char* id : {"p_abcde", "P_abcdef", "pol_0123456789ab"}) {
    Json p = profile("");
    p["id"] = id;
    EXPECT_FALSE(sanitize_profile(p)) << id;
  }
  // Providers must match exactly, without case folding or trimming. "ollama" is a preset and not a
  // provider.
  for (const char* provider : {"OpenAI", " openai", "ollama"}) {
    Json p = profile("");
    p["provider"] = provider;
    EXPECT_FALSE(sanitize_profile(p)) << provider;
  }
  EXPECT_FALSE(sanitize_profile(js("[]")));
  EXPECT_FALSE(sanitize_profile(js(R"({"id": 5, "provider": "openai"})")));
}

TEST(AiProfile, Texts) {
  const InLanguage en("en");
  struct Case {
    Json name;
    std::string want;
  };
  // Eighty Korean syllables take 240 bytes in UTF-8, so keeping this name shows that the limit of
  // 80 does not count bytes.
  const std::string korean80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "가";
    return s;
  }();
  // A name that is too long or holds a tab is replaced by the default, not cut or repaired. A
  // no-break space inside a name is allowed.
  for (const auto& c : {Case{"   ", "AI provider"}, Case{std::string(81, 'n'), "AI provider"},
                        Case{"a\tb", "AI provider"}, Case{korean80, korean80},
                        Case{"  Work  ", "Work"}, Case{"a\u00a0b", "a\u00a0b"}}) {
    Json p = profile("");
    p["name"] = c.name;
    EXPECT_EQ(clean(p)["name"], c.want) << c.name.dump();
  }

  struct Url {
    std::string input;
    std::string want;
  };
  // Outer spaces and all trailing slashes go, so "///" leaves nothing. Inner whitespace, here
  // including a no-break space, or a length of 2049 empties the whole address.
  for (const auto& c : {Url{"  https://api.example.com/v1///  ", "https://api.example.com/v1"},
                        Url{"https://api.example .com", ""}, Url{"https://a\tb", ""},
                        Url{"https://x\u00a0y", ""}, Url{std::string(2049, 'a'), ""},
                        Url{std::string(2048, 'a'), std::string(2048, 'a')}, Url{"///", ""}}) {
    const Json v = c.input;
    EXPECT_EQ(clean_base_url(&v), c.want) << c.input;
  }
  const Json n = 3;
  EXPECT_EQ(clean_base_url(&n), "");
  EXPECT_EQ(clean_str(nullptr, 5), std::nullopt);
}

TEST(AiProfile, ProviderParts) {
  Json bedrock = profile(R"(, "bedrock": {"authMode": "SigV4"}, "preset": "ollama")");
  bedrock["provider"] = "bedrock";
  // "SigV4" differs in case from the known "sigv4", so the mode falls back to "apiKey", and the
  // missing region gets its default.
  EXPECT_EQ(clean(bedrock)["bedrock"].dump(), R"({"region":"us-east-1","authMode":"apiKey"})");
  EXPECT_FALSE(clean(bedrock).contains("preset"));
  bedrock["bedrock"] = js(R"({"region": " eu-west-1 ", "authMode": "sigv4", "x": 1})");
  EXPECT_EQ(clean(bedrock)["bedrock"].dump(), R"({"region":"eu-west-1","authMode":"sigv4"})");
  // Even without the section, a bedrock profile gets one filled with defaults.
  bedrock.erase("bedrock");
  EXPECT_EQ(clean(bedrock)["bedrock"].dump(), R"({"region":"us-east-1","authMode":"apiKey"})");

  Json azure = profile(
      R"(, "azure": {"urlStyle": " deployment ", "resource": "r", "apiVersion": "2024-06-01"})");
  azure["provider"] = "azureOpenai";
  EXPECT_EQ(clean(azure)["azure"].dump(),
            R"({"urlStyle":"deployment","resource":"r","apiVersion":"2024-06-01"})");
  azure["azure"]["urlStyle"] = "Deployment";
  EXPECT_EQ(clean(azure)["azure"]["urlStyle"], "v1");
  // A section of the wrong type is treated as empty and still gets the default style.
  azure["azure"] = "x";
  EXPECT_EQ(clean(azure)["azure"].dump(), R"({"urlStyle":"v1"})");

  EXPECT_FALSE(clean(profile(R"(, "preset": "ollama")")).contains("preset"));
  // Presets are kept for this provider, while sections that belong to other providers are removed
  // even when they are objects.
  Json compatible = profile(R"(, "preset": "lmstudio", "bedrock": {}, "azure": {})");
  compatible["provider"] = "openaiCompatible";
  EXPECT_EQ(clean(compatible)["preset"], "lmstudio");
  EXPECT_FALSE(clean(compatible).contains("bedrock"));
  EXPECT_FALSE(clean(compatible).contains("azure"));
  compatible["preset"] = "Ollama";
  EXPECT_FALSE(clean(compatible).contains("preset"));
}

TEST(AiProfile, ProxyTimeoutsAndLimits) {
  // The password is dropped from the proxy settings, the user name is trimmed and the address
  // loses its trailing slash.
  EXPECT_EQ(
      clean(profile(
          R"(, "proxy": {"mode": "url", "url": "http://proxy:3128/", "username": "  bob  ", "password": "pw"})"))
          ["proxy"]
              .dump(),
      R"({"mode":"url","url":"http://proxy:3128","username":"bob"})");
  // The address and user name are kept only in "url" mode. An unknown mode, as in the next case,
  // falls back to "system".
  EXPECT_EQ(clean(profile(
                R"(, "proxy": {"mode": "direct", "url": "http://p", "username": "u"})"))["proxy"]
                .dump(),
            R"({"mode":"direct"})");
  EXPECT_EQ(clean(profile(R"(, "proxy": {"mode": "URL", "url": "http://p"})"))["proxy"].dump(),
            R"({"mode":"system"})");
  EXPECT_EQ(clean(profile(R"(, "proxy": {"mode": "url", "url": " "})"))["proxy"].dump(),
            R"({"mode":"url"})");

  // The one value is out of range, so the whole "timeouts" member disappears instead of staying as
  // an empty object.
  EXPECT_FALSE(clean(profile(R"(, "timeouts": {"connectSec": 121})")).contains("timeouts"));
  // Values are judged separately: 5 and 4 are dropped, while 30.0 counts as a whole number and is
  // stored as 30.
  EXPECT_EQ(
      clean(profile(
          R"(, "timeouts": {"totalSec": 5, "connectSec": 30.0, "idleSec": 600, "firstByteSec": 4})"))
          ["timeouts"]
              .dump(),
      R"({"connectSec":30,"idleSec":600})");

  struct Limit {
    const char* value;
    bool kept;
  };
  // Pins both ends of the range 256 to 65536, and shows that fractions and numbers given as text
  // are dropped.
  for (const auto& c : {Limit{"255", false}, Limit{"65537", false}, Limit{"256", true},
                        Limit{"65536", true}, Limit{"1024.5", false}, Limit{"\"1024\"", false}}) {
    EXPECT_EQ(clean(profile(std::string(R"(, "replyLimit": )") + c.value)).contains("replyLimit"),
              c.kept)
        << c.value;
  }
  EXPECT_FALSE(clean(profile(R"(, "agentTools": "auto")")).contains("agentTools"));
  EXPECT_EQ(clean(profile(R"(, "agentTools": "native")"))["agentTools"], "native");
  // An explicit false is dropped, so only a changed setting is stored.
  EXPECT_FALSE(
      clean(profile(R"(, "agentSendParallelOff": false)")).contains("agentSendParallelOff"));
  EXPECT_EQ(clean(profile(R"(, "agentSendParallelOff": true)"))["agentSendParallelOff"], true);
  EXPECT_EQ(clean(profile(R"(, "caFile": " /etc/ssl/corp.pem ")"))["caFile"], "/etc/ssl/corp.pem");
}

TEST(AiProfile, SecretsAndUnknownKeysAreDropped) {
  const Json p = clean(profile(R"(, "apiKey": "sk-secret", "password": "x", "note": "n",
                                  "model": " gpt-x ", "timeouts": {"connectSec": 10, "extra": 1})"));
  const std::string text = p.dump();
  EXPECT_EQ(text.find("sk-secret"), std::string::npos);
  EXPECT_FALSE(p.contains("note"));
  EXPECT_EQ(p["model"], "gpt-x");
  EXPECT_EQ(p["timeouts"].dump(), R"({"connectSec":10})");
  std::vector<std::string> keys;
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  // Comparing the full key list catches any unexpected member as well as a change of order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "provider", "baseUrl", "model", "proxy",
                                            "timeouts"}));
}

}  // namespace
}  // namespace orv_store::ai
