// The AI section: its lenient reader, the queries services ask, the views
// with their defaults, the document form and the strict form.
#include "orv_policy/ai.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using orv_core::Json;
using namespace orv_policy::ai;
using Strings = std::vector<std::string>;

class Ai : public policy_test::English {
 protected:
  // Takes the ai section by itself, not a whole policy document. The text must be valid JSON,
  // since only refused values become warnings; they are dropped unless the caller passes a list.
  AiPolicy parse(std::string_view text, Strings* warnings = nullptr) {
    Strings w;
    AiPolicy p = parse_ai(Json::parse(text), w);
    if (warnings) *warnings = w;
    return p;
  }
  Strings warnings(std::string_view text) {
    Strings w;
    parse(text, &w);
    return w;
  }
};

// Compares complete warning lists, so an extra, missing or reordered warning fails just as a
// changed wording does.
TEST_F(Ai, ReaderWarnsOncePerRefusedValue) {
  struct Case {
    const char* ai;
    Strings warnings;
  };
  // Shared by five cases: 1001 and -1 lie just outside the inclusive bounds, 5.5 and "10" are not
  // integers, and 10.0 is refused although its value is whole, because it is not written as an
  // integer.
  const std::string lines = "ai.maxContextLines: must be an integer from 0 to 1000, so it was ignored";
  // Some rows pin less obvious rules. Names are case-sensitive, so "OpenAI" and "Files" are
  // refused. Inside redact and serverNotes an unknown key and a non-bool share one message.
  // orgProfiles is passed over without a warning. In the row with foo and agent the warnings
  // follow document order, where sorted keys would put agent first.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"maxContextLines":0})", {}},
      {R"({"maxContextLines":1000})", {}},
      {R"({"maxContextLines":1001})", {lines}},
      {R"({"maxContextLines":-1})", {lines}},
      {R"({"maxContextLines":5.5})", {lines}},
      {R"({"maxContextLines":10.0})", {lines}},
      {R"({"maxContextLines":"10"})", {lines}},
      {R"({"allowedProviders":["OpenAI"]})",
       {"ai.allowedProviders: must be a list chosen from anthropic, openai, gemini, azureOpenai, bedrock, "
        "openaiCompatible, so it was ignored"}},
      {R"({"blockedEnvironments":["prod","local"]})",
       {"ai.blockedEnvironments: must be a list chosen from prod, stage, dev, test, so it was ignored"}},
      {R"({"allowedModels":[" "]})", {"ai.allowedModels: must be a list of text values, so it was ignored"}},
      {R"({"redact":{"emails":"yes"}})",
       {"ai.redact.emails: unknown entry or not true/false, so it was ignored"}},
      {R"({"serverNotes":{"enabled":false,"x":1}})",
       {"ai.serverNotes.x: unknown entry or not true/false, so it was ignored"}},
      {R"({"orgProfiles":{"anything":1}})", {}},
      {R"({"agent":"on"})", {"ai.agent: must be an object, so it was ignored"}},
      {R"({"mcp":{"allowedClients":["claude"]}})",
       {"ai.mcp.allowedClients: must be a list chosen from claude-code, codex, gemini, other, so it was "
        "ignored"}},
      {R"({"mcp":{"maxClients":33}})",
       {"ai.mcp.maxClients: must be an integer from 1 to 32, so it was ignored"}},
      {R"({"foo":1,"agent":{"bar":1,"maxSteps":51}})",
       {"ai.foo: unknown entry, so it was ignored", "ai.agent.bar: unknown entry, so it was ignored",
        "ai.agent.maxSteps: must be an integer from 1 to 50, so it was ignored"}},
      {R"({"allowContext":"Files","requirePreview":1})",
       {"ai.allowContext: must be one of none, selection, terminal, files, so it was ignored",
        "ai.requirePreview: must be true or false, so it was ignored"}},
  };
  for (const auto& c : cases) EXPECT_EQ(warnings(c.ai), c.warnings) << c.ai;
}

// A list with one bad entry is left unset instead of being shortened, so a policy never runs on
// part of a list.
TEST_F(Ai, ListsAreTakenWholeOrNotAtAll) {
  // Entries are trimmed before they are checked and stored.
  EXPECT_EQ(parse(R"({"allowedProviders":["openai"," anthropic "]})").allowed_providers,
            (Strings{"openai", "anthropic"}));
  EXPECT_FALSE(parse(R"({"allowedProviders":[)" +
                     [] {
                       std::string s;
                       // Joins 33 copies of a known name, with a comma before all but the first.
                       // As each entry is a valid name, the refusal must come from the list as a
                       // whole.
                       for (int i = 0; i < 33; ++i) s += (i ? "," : "") + std::string("\"openai\"");
                       return s;
                     }() +
                     "]}")
                   .allowed_providers);
  // Nine valid names are refused for their number: the next check shows that a repeated name is
  // fine in itself and is kept twice.
  EXPECT_FALSE(parse(R"({"blockedEnvironments":["prod","dev","dev","dev","dev","dev","dev","dev","dev"]})")
                   .blocked_environments);
  EXPECT_EQ(parse(R"({"blockedEnvironments":["prod","prod"]})").blocked_environments,
            (Strings{"prod", "prod"}));
  // A single entry of 513 characters is enough to lose the list.
  EXPECT_FALSE(parse(R"({"allowedEndpoints":[")" + std::string(513, 'e') + "\"]}").allowed_endpoints);

  // The padded name " n " comes back as "n", so profile fields are trimmed too.
  const std::string ok = R"({"name":" n ","provider":"openai","baseUrl":"https://x","model":"m"})";
  EXPECT_EQ(parse(R"({"presetProfiles":[)" + ok + "]}").preset_profiles,
            (std::vector<AiPresetProfile>{{"n", "openai", "https://x", "m"}}));
  // Each bad profile follows a good one, so an unset result shows that the good one is dropped
  // with it. The faults are a space in the URL, a blank name, a provider in the wrong case and a
  // missing model. An empty baseUrl is not a fault, as DocumentFormReadsBack keeps a profile that
  // has one.
  for (const char* bad : {R"({"name":"n","provider":"openai","baseUrl":"https://x y","model":"m"})",
                          R"({"name":"  ","provider":"openai","baseUrl":"","model":"m"})",
                          R"({"name":"n","provider":"OpenAI","baseUrl":"","model":"m"})",
                          R"({"name":"n","provider":"openai","baseUrl":""})"}) {
    EXPECT_FALSE(parse(R"({"presetProfiles":[)" + ok + "," + bad + "]}").preset_profiles) << bad;
  }
}

TEST_F(Ai, Queries) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // The star matches any run of characters, even none, and is the only wildcard: "a?" matches just
  // the text "a?". The pattern has to cover the whole text, so "my-gpt-4" fails against "gpt-4*",
  // and case is ignored.
  const Case cases[] = {{"", "", true},        {"", "a", false},           {"*", "", true},
                        {"a*b*", "ab", true},  {"a*b*", "axxb", true},     {"a*b*", "abzz", true},
                        {"a*b*", "ba", false}, {"gpt-4*", "GPT-4o", true}, {"gpt-4*", "my-gpt-4", false},
                        {"a?", "a?", true},    {"a?", "ab", false}};
  for (const auto& c : cases)
    EXPECT_EQ(pattern_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;

  const AiPolicy p =
      parse(R"({"allowedModels":["gpt-4*"],"blockedEnvironments":["prod"],"allowedProviders":["openai"]})");
  EXPECT_TRUE(p.model_allowed("GPT-4o"));
  EXPECT_FALSE(p.model_allowed("my-gpt-4"));
  EXPECT_TRUE(p.environment_blocked("prod"));
  // Environments are compared exactly, unlike model names, where "GPT-4o" matches a lower-case
  // pattern.
  EXPECT_FALSE(p.environment_blocked("Prod"));
  EXPECT_FALSE(p.provider_allowed("anthropic"));
  // An empty model list means no restriction, not that every model is refused.
  EXPECT_TRUE(parse(R"({"allowedModels":[]})").model_allowed("anything"));
  EXPECT_EQ(context_rank("none"), 0);
  EXPECT_EQ(context_rank("terminal"), 2);
  // The reader refuses this spelling, yet the rank is still 3, one above terminal.
  EXPECT_EQ(context_rank("Files"), 3);
}

// info() is the view with every gap filled by a default, while to_value() writes what the policy
// itself holds.
TEST_F(Ai, DefaultViews) {
  EXPECT_EQ(AiPolicy{}.info().to_json(), Json::parse(R"({
    "enabled":true,"allowedProviders":[],"allowedEndpoints":[],"allowedModels":[],"allowContext":"files",
    "maxContextLines":200,"requireRedaction":false,"redact":{"ipAddresses":false,"hostnames":false,"emails":false},
    "blockedEnvironments":[],"requirePreview":false,"allowInsecureHttp":true,"auditFullText":false,
    "presetProfiles":[],
    "agent":{"enabled":true,"allowWrite":true,"allowSessionApproval":true,"allowTextFallback":true,
             "denySensitivePaths":false,"blockedEnvironments":[],"maxSteps":50,"maxMinutes":120,"maxServers":10,
             "commandTimeoutSec":600,"outputLimitKb":64,"usageLimit":2000000,"extraSensitivePaths":[]},
    "mcp":{"enabled":true,"allowedClients":["claude-code","codex","gemini","other"],"allowWrite":true,
           "allowTerminalContext":false,"allowSessionApproval":false,"allowCliTab":true,
           "allowedCliKinds":["claude-code","codex","gemini"],"denySensitivePaths":false,"blockedEnvironments":[],
           "maxClients":8,"maxPendingApprovals":3,"approvalWaitSec":120,"ratePerMinute":10,"commandTimeoutSec":60,
           "outputLimitKb":16,"maxReadKbPerConnection":256,"tokenMaxAgeDays":90,"notify":true,
           "extraSensitivePaths":[]},
    "serverNotesEnabled":true})"));
  // The view caps the line count at 200: 500 shows as 200 and 150 stays. Zero is a real setting,
  // not a sign for unset, so it is not replaced by the default.
  for (auto [lines, shown] : {std::pair{500u, 200u}, {150u, 150u}, {0u, 0u}}) {
    AiPolicy p;
    p.max_context_lines = lines;
    EXPECT_EQ(p.info().max_context_lines, shown);
  }
  // An explicit empty client list stays empty; only an unset one is shown as the four default
  // clients.
  EXPECT_TRUE(parse(R"({"mcp":{"allowedClients":[]}})").info().mcp.allowed_clients.empty());
  const AiPolicy emails = parse(R"({"redact":{"emails":true}})");
  EXPECT_EQ(emails.info().redact, (AiRedactForce{false, false, true}));
  // Once redact is set, the document form writes all three switches, including those the input
  // left out.
  EXPECT_EQ(emails.to_value()["redact"],
            Json::parse(R"({"ipAddresses":false,"hostnames":false,"emails":true})"));
}

TEST_F(Ai, DocumentFormReadsBack) {
  EXPECT_EQ(AiPolicy{}.to_value(), Json::object());
  // An empty agent section is remembered as present and written back, whereas an empty
  // serverNotes, checked next, reads as unset.
  EXPECT_EQ(parse(R"({"agent":{}})").to_value(), Json::parse(R"({"agent":{}})"));
  EXPECT_FALSE(parse(R"({"serverNotes":{}})").server_notes);
  const char* full = R"({"serverNotes":{"enabled":false},"enabled":true,"requireRedaction":true,
    "allowedProviders":["openai"],"allowedEndpoints":["https://*"],"allowContext":"terminal","maxContextLines":500,
    "redact":{"hostnames":true},"presetProfiles":[{"name":"n","provider":"bedrock","baseUrl":"","model":""}],
    "agent":{"enabled":false,"usageLimit":20000,"extraSensitivePaths":["/etc"]},
    "mcp":{"notify":false,"tokenMaxAgeDays":1,"allowedCliKinds":["codex"]}})";
  const AiPolicy p = parse(full);
  Strings w;
  // The policies are compared, not the texts, because the written form is fuller: redact went in
  // with hostnames alone and comes out with all three switches.
  const AiPolicy again = parse_ai(p.to_value(), w);
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(again, p);
  // The document form keeps the stored 500, although info() would show 200. Writing the capped
  // number would alter the policy on each save.
  EXPECT_EQ(p.to_value()["maxContextLines"], 500);
}

TEST_F(Ai, StrictForm) {
  // With no policy to start from, the strict form sets the switches itself but leaves limits such
  // as max_steps unset.
  const AiPolicy none = strict_ai(std::nullopt);
  EXPECT_EQ(none.enabled, false);
  EXPECT_EQ(none.require_redaction, true);
  EXPECT_EQ(none.allow_insecure_http, false);
  EXPECT_EQ(none.require_preview, false);
  EXPECT_EQ(none.allow_context, "selection");
  // An assertion that stops the test, since the lines below dereference both optionals.
  ASSERT_TRUE(none.agent && none.mcp);
  EXPECT_EQ(none.agent->enabled, false);
  EXPECT_EQ(none.agent->deny_sensitive_paths, true);
  EXPECT_EQ(none.mcp->allow_cli_tab, false);
  EXPECT_FALSE(none.agent->max_steps);

  // Strictness only lowers the context: "none" is already below "selection" and stays, while
  // "terminal" further down is reduced to "selection".
  EXPECT_EQ(strict_ai(parse(R"({"allowContext":"none"})")).allow_context, "none");
  const AiPolicy base = parse(R"({"allowContext":"terminal","allowedModels":["m*"],"maxContextLines":7,
      "requirePreview":true,"mcp":{"maxClients":2,"notify":false}})");
  // Settings the strict form has no opinion on carry over from the base. require_preview stays
  // true although the strict form without a base has it false, so merging does not loosen it.
  const AiPolicy strict = strict_ai(base);
  EXPECT_EQ(strict.allow_context, "selection");
  EXPECT_EQ(strict.allowed_models, Strings{"m*"});
  EXPECT_EQ(strict.max_context_lines, 7u);
  EXPECT_EQ(strict.require_preview, true);
  EXPECT_EQ(strict.mcp->max_clients, 2u);
  EXPECT_EQ(strict.mcp->notify, false);
}

}  // namespace
