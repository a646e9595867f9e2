// Previews, attachments and unhiding: what a question would send, checked
// against the switch, the policy and the servers, with the servers' vault
// secrets and other planted secrets masked.
#include <sys/stat.h>

#include <chrono>
#include <map>

#include "fixture.hpp"
#include "orv_ai/context.hpp"

namespace aitest {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRandom = "q8ZkT2vLw9XeR4pNb7YcJ1sHf6MdG3uAo5KiV0nE";

class AiPreview : public AiApi {
 protected:
  // A service on the same core whose terminal sessions are given here.
  void open_with(std::optional<Json> settings, std::map<std::string, std::optional<std::string>> sessions) {
    Json servers = j(R"([
      {"id":"srv1","name":"web","host":"web.corp.test","port":22,"environment":"staging",
       "lastOs":{"name":" Ubuntu ","version":"24.04"},"aiNotes":"Use sudo only with care."},
      {"id":"srv2","name":"db","host":"db.corp.test","port":22,"aiNotes":"Backups run at 02:00."},
      {"id":"srv3","name":"nope","host":"no.test","port":22,"ai":{"blocked":true}},
      {"id":"srv4","name":"prod","host":"p.test","port":22,"environment":"prod"}])");
    open(std::move(settings), servers);
    if (HasFatalFailure()) return;
    service = orv_api::ai::AiService::create(
        api->core(), [sessions = std::move(sessions)](std::string_view id) -> std::optional<std::optional<std::string>> {
          auto it = sessions.find(std::string(id));
          if (it == sessions.end()) return std::nullopt;
          return it->second;
        });
    service->state()->clock = [this] { return clock_now; };
  }
  Json svc(std::string_view channel, std::vector<Json> args = {}) {
    const orv_api::Args a(channel, args);
    auto r = service->call("main", channel, a);
    EXPECT_TRUE(r && *r) << channel;
    return r && *r ? **r : Json();
  }
  Json preview(Json request) { return svc("ai:preview", {std::move(request)}); }
  static Json request(Json context = Json::array(), std::string question = "Why?") {
    return Json{{"conversationId", "c1"}, {"purpose", "chat"}, {"question", std::move(question)},
                {"context", std::move(context)}};
  }
  Json on_settings() { return j(R"({"ai":{"enabled":true}})"); }
  std::string profile() { return save(j(R"({"provider":"openai","baseUrl":"https://llm.test/v1","model":"m1"})")); }

  std::shared_ptr<orv_api::ai::AiService> service;
  orv_api::ai::preview::Clock::time_point clock_now = orv_api::ai::preview::Clock::now();
};

TEST_F(AiPreview, RequestsAreCheckedBeforeAnythingIsBuilt) {
  open_with(std::nullopt, {});
  Json nine = Json::array();
  for (int i = 0; i < 9; ++i) nine.push_back(j(R"({"kind":"selection"})"));
  Json r = request(nine);
  EXPECT_EQ(preview(r)["error"]["message"], "There are too many context items.");
  r = request();
  r["conversationId"] = std::string(101, 'c');
  EXPECT_EQ(preview(r)["error"]["message"], "The conversation ID is missing.");
  r["conversationId"] = std::string(100, 'c');
  r["purpose"] = "Chat";
  EXPECT_EQ(preview(r)["error"]["message"], "The request type is not valid.");
  r["purpose"] = "chat";
  EXPECT_EQ(preview(r)["error"], j(R"({"code":"disabled",
      "message":"The AI assistant is turned off. Turn it on in Settings > AI.","rule":"disabled"})"));
  EXPECT_EQ(details("ai.blocked").at(0), j(R"({"rule":"disabled","profileId":"","provider":"","endpointHost":""})"));
  EXPECT_EQ(error_of("ai:preview"), "Invalid call (ai:preview): Argument 1 must be an object");
}

TEST_F(AiPreview, TheProfileIsTheNamedOneTheDefaultOrTheOnlyOne) {
  open_with(j(R"({"ai":{"enabled":true,"profiles":[
      {"id":"p_first1","provider":"openai","baseUrl":"https://a.test/v1","model":"m"},
      {"id":"p_second","provider":"openai","baseUrl":"https://b.test/v1","model":"m"}]}})"), {});
  EXPECT_EQ(preview(request())["error"]["code"], "noProfile");
  EXPECT_EQ(details("ai.blocked").at(0)["rule"], "noprofile");
  Json r = request();
  r["profileId"] = "p_second";
  EXPECT_EQ(preview(r)["preview"]["endpointHost"], "b.test");
  r["profileId"] = "p_third1";
  EXPECT_EQ(preview(r)["error"]["message"], "There is no AI provider. Add one in Settings > AI.");
  ok("ai:removeProfile", {"p_first1"});
  Json only = preview(request())["preview"];
  EXPECT_EQ(only["profileId"], "p_second");
  EXPECT_EQ(only["model"], "m");
}

TEST_F(AiPreview, ContextLevelsAndServerSettingsRefuseWhatMayNotGo) {
  write_policy(j(R"({"allowContext":"selection","blockedEnvironments":["prod"]})"));
  open_with(on_settings(), {{"t1", "srv1"}, {"t3", "srv3"}, {"t4", "srv4"}, {"local", std::nullopt}});
  profile();
  Json sel = Json::array({Json{{"kind", "selection"}, {"sessionId", "t1"}, {"text", "ls -la"}}});
  EXPECT_EQ(preview(request(sel))["ok"], true);
  Json lines = Json::array({Json{{"kind", "terminalLines"}, {"sessionId", "t1"}, {"text", "x"}}});
  EXPECT_EQ(preview(request(lines))["error"], j(R"({"code":"policy",
      "message":"Admin policy does not allow sending this type of context.","rule":"context"})"));
  auto blocked = audit->named("ai.blocked");
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0].fields.server.value_or(Json())["id"], "srv1");
  EXPECT_EQ((*blocked[0].fields.detail)["rule"], "context");
  EXPECT_EQ(preview(request(Json::array({j(R"({"kind":"batchResult"})")})))["error"]["rule"], "context");

  struct Case {
    const char* session;
    const char* rule;
  };
  for (const Case& c : {Case{"t3", "server"}, Case{"t4", "environment"}}) {
    Json e = preview(request(Json::array({Json{{"kind", "selection"}, {"sessionId", c.session}, {"text", "x"}}})));
    EXPECT_EQ(e["error"]["code"], "serverBlocked");
    EXPECT_EQ(e["error"]["rule"], c.rule);
  }
  EXPECT_EQ(preview(request(Json::array({j(R"({"kind":"selection","sessionId":"gone"})")})))["error"]["message"],
            "This terminal was not found. Open it again.");
  EXPECT_EQ(preview(request(Json::array({j(R"({"kind":"selection"})")})))["error"]["message"],
            "The terminal ID is missing.");
  EXPECT_EQ(preview(request(Json::array({j(R"({"kind":"screen"})")})))["error"]["message"], "Unknown context type.");
  // A terminal of no catalogue server is fine.
  EXPECT_EQ(preview(request(Json::array({j(R"({"kind":"selection","sessionId":"local","text":"x"})")})))["ok"], true);
}

TEST_F(AiPreview, KeyValueSecretsOnTheScreenAreMaskedInCommandLinesAsInOutput) {
  open_with(j(R"({"ui":{"language":"en"},"ai":{"enabled":true}})"), {{"t1", "srv1"}});
  profile();
  // The command line holds the key after an escape and after a letter; the
  // output under it holds it alone.
  const std::string screen =
      "me@web:~$ printf 'a\\npassword=Hunter2Secret!\\n'; export dbpassword=Dbl3Secret\n"
      "a\npassword=Hunter2Secret!\n"
      "me@web:~$ ";
  Json r = preview(request(Json::array({Json{{"kind", "terminalLines"}, {"sessionId", "t1"}, {"text", screen}}})));
  ASSERT_EQ(r["ok"], true) << r.dump();
  std::string all;
  for (const auto& m : r["preview"]["messages"]) all += m["text"].get<std::string>();
  EXPECT_NE(all.find("printf"), std::string::npos);
  EXPECT_EQ(all.find("Hunter2Secret"), std::string::npos) << all;
  EXPECT_EQ(all.find("Dbl3Secret"), std::string::npos) << all;
  EXPECT_EQ(r["preview"]["redacted"]["pw"], 3);
}

TEST_F(AiPreview, PartsNotesAndPlantedSecretsAreBuiltAsTheySend) {
  open_with(j(R"({"ui":{"language":"en"},"ai":{"enabled":true,"context":{"terminalLines":10}}})"), {{"t1", "srv1"}, {"t2", "srv2"}});
  set_master();
  ok("vault:save", {j(R"({"serverId":"srv1","username":"deploy","kind":"password","secret":"Plain-Vault-Pass-77"})")});
  profile();
  const std::string pem =
      "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
      "-----END OPENSSH PRIVATE KEY-----\n";
  std::string screen_lines;
  for (int i = 0; i < 10; ++i) screen_lines += "line " + std::to_string(i) + "\n";
  screen_lines += "Plain-Vault-Pass-77\nid " + std::string(kRandom) + "\n";
  Json context = Json::array({
      Json{{"kind", "serverInfo"}, {"sessionId", "t1"}, {"promptLine", "deploy@web:~$ "}},
      Json{{"kind", "selection"}, {"sessionId", "t1"}, {"text", "export TOKEN=ghp_R4nd0mT0k3nV4lu3F0rT3st1ngPurp0s3s\n" + pem}},
      Json{{"kind", "terminalLines"}, {"sessionId", "t2"}, {"text", screen_lines}},
  });
  Json r = preview(request(context, "What went wrong? 🙂 " + std::string(kRandom)));
  ASSERT_EQ(r["ok"], true) << r.dump();
  const Json p = r["preview"];
  EXPECT_TRUE(p["previewId"].get<std::string>().starts_with("pv_"));
  EXPECT_EQ(p["previewId"].get<std::string>().size(), 35u);
  std::string all;
  for (const auto& m : p["messages"]) all += m["text"].get<std::string>();
  for (const char* secret : {"Plain-Vault-Pass-77", "ghp_R4nd0mT0k3nV4lu3F0rT3st1ngPurp0s3s", "b3BlbnNzaC1rZXkt"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(all.find("Ubuntu 24.04, bash"), std::string::npos);
  EXPECT_TRUE(p["redacted"].contains("vault"));
  EXPECT_TRUE(p["redacted"].contains("tok"));
  EXPECT_TRUE(p["redacted"].contains("random"));
  EXPECT_TRUE(p["redacted"].contains("pem"));
  EXPECT_EQ(p["vaultChecked"], true);
  EXPECT_EQ(p["noticeCodes"], Json::array());

  // The notes of both servers come first, numbered.
  std::vector<std::string> kinds;
  for (const auto& part : p["parts"]) kinds.push_back(part["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"question", "aiNotes", "aiNotes", "selection", "terminalLines"}));
  EXPECT_NE(all.find("AI notes (server 2, guidance written by the user)"), std::string::npos);
  EXPECT_TRUE(p["parts"][4]["label"].get<std::string>().starts_with("db screen, ")) << p["parts"][4];
  EXPECT_EQ(p["parts"][4]["truncated"], true);
  EXPECT_EQ(all.find("line 1\n"), std::string::npos);
  EXPECT_NE(all.find("line 2\n"), std::string::npos);

  // The hash is of exactly the messages shown; spans count UTF-16 units.
  std::vector<orv_ai::Message> messages;
  for (const auto& m : p["messages"]) {
    messages.push_back(orv_ai::Message::plain(m["role"] == "system" ? orv_ai::Role::System : orv_ai::Role::User, m["text"]));
  }
  EXPECT_EQ(p["sha256"], orv_ai::context::body_hash(messages));
  for (const auto& span : p["spans"]) {
    EXPECT_EQ(span["canUnhide"], span["rule"] == "random") << span.dump();
  }

  // Locked, the vault's password can no longer be checked and the notice says so.
  ok("vault:lock");
  Json locked = preview(request(context))["preview"];
  EXPECT_EQ(locked["vaultChecked"], false);
  EXPECT_EQ(locked["noticeCodes"], j(R"(["vault_locked"])"));
  EXPECT_EQ(locked["notices"].back(), "The vault is locked, so the text couldn't be checked against saved passwords.");
}

TEST_F(AiPreview, TheAnswerLanguageIsFixedByTheFirstPreview) {
  open_with(j(R"({"ui":{"language":"ko"},"ai":{"enabled":true}})"), {{"t1", "srv2"}});
  profile();
  Json sel = Json::array({Json{{"kind", "selection"}, {"sessionId", "t1"}, {"text", "df -h"}}});
  auto text_of = [](const Json& p) { return p["messages"].back()["text"].get<std::string>(); };
  EXPECT_NE(text_of(preview(request(sel))["preview"]).find("선택한 글"), std::string::npos);
  ok("settings:save", {j(R"({"ui":{"language":"en"},"ai":{"enabled":true}})")});
  EXPECT_NE(text_of(preview(request(sel))["preview"]).find("선택한 글"), std::string::npos);
  Json other = request(sel);
  other["conversationId"] = "c2";
  EXPECT_NE(text_of(preview(other)["preview"]).find("Selected text"), std::string::npos);
}

TEST_F(AiPreview, AttachmentsAreSmallTextFilesOfOneConversation) {
  open_with(on_settings(), {});
  profile();
  const fs::path dir = scratch.path();
  struct Case {
    std::string name;
    std::string content;
    std::optional<std::string> error;  // the code
    std::size_t lines = 0;
  };
  std::string late_nul(9000, 'a');
  late_nul[8193] = '\0';
  std::string early_nul(100, 'a');
  early_nul[50] = '\0';
  const Case cases[] = {
      {"empty.txt", "", std::nullopt, 0},
      {"two.txt", "a\nb", std::nullopt, 2},
      {"three.txt", "a\nb\n", std::nullopt, 3},
      {"feed.txt", "\n", std::nullopt, 2},
      {"exact.txt", std::string(204800, 'x'), std::nullopt, 1},
      {"big.txt", std::string(204801, 'x'), "attachTooLarge"},
      {"late.txt", late_nul, std::nullopt, 1},
      {"nul.bin", early_nul, "attachNotText"},
      {"latin1.txt", "caf\xe9", "attachNotText"},
  };
  int attached = 0;
  for (const Case& c : cases) {
    apitest::write_file(dir / c.name, c.content);
    Json r = svc("ai:attach", {Json{{"conversationId", "c9"}, {"source", "local"}, {"path", (dir / c.name).string()}}});
    if (c.error) {
      EXPECT_EQ(r["error"]["code"], *c.error) << c.name;
      continue;
    }
    ASSERT_EQ(r["ok"], true) << c.name << r.dump();
    ++attached;
    EXPECT_EQ(r["name"], c.name);
    EXPECT_EQ(r["bytes"], c.content.size());
    EXPECT_EQ(r["lines"], c.lines) << c.name;
    EXPECT_TRUE(r["attachId"].get<std::string>().starts_with("at_"));
  }
  EXPECT_EQ(details("ai.attach").at(1), (Json{{"attachId", details("ai.attach")[1]["attachId"]},
                                               {"nameHash", orv_ai::context::sha256_hex("two.txt")},
                                               {"bytes", 3}}));
  // Pipes, devices and folders are no files: nothing is read from them.
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero"), dir.string()}) {
    EXPECT_EQ(svc("ai:attach", {Json{{"conversationId", "c9"}, {"source", "local"}, {"path", path}}})["error"]["message"],
              "This is not a file.")
        << path;
  }
  EXPECT_EQ(svc("ai:attach", {j(R"({"conversationId":"c9","source":"sftp","path":"/x"})")})["error"]["message"],
            "Attaching SFTP files is not available yet.");
  EXPECT_EQ(svc("ai:attach", {j(R"({"conversationId":"c9","path":"/x"})")})["error"]["message"],
            "The attachment type is not valid.");
  EXPECT_EQ(svc("ai:attach", {j(R"({"conversationId":"c9","source":"local"})")})["error"]["message"],
            "Couldn't read the file.");
  for (; attached < 8; ++attached) {
    EXPECT_EQ(svc("ai:attach", {Json{{"conversationId", "c9"}, {"source", "local"}, {"path", (dir / "two.txt").string()}}})["ok"], true);
  }
  EXPECT_EQ(svc("ai:attach", {Json{{"conversationId", "c9"}, {"source", "local"}, {"path", (dir / "two.txt").string()}}})["error"]["message"],
            "A conversation can have at most 8 attachments.");

  // A file part only in its own conversation; gone once the conversation ends.
  const std::string id = details("ai.attach").at(1)["attachId"];
  Json file = Json::array({Json{{"kind", "file"}, {"attachId", id}}});
  Json in_c9 = request(file);
  in_c9["conversationId"] = "c9";
  Json built = preview(in_c9)["preview"];
  EXPECT_EQ(built["parts"][1], j(R"({"kind":"file","label":"Attached: two.txt","lines":2,"chars":3})"));
  EXPECT_EQ(preview(request(file))["error"]["message"], "The attached file was not found. Attach it again.");
  svc("ai:endConversation", {"c9"});
  EXPECT_EQ(preview(in_c9)["error"]["message"], "The attached file was not found. Attach it again.");
  EXPECT_TRUE(service->state()->previews.empty());
  EXPECT_EQ(svc("ai:attach", {Json{{"conversationId", "c9"}, {"source", "local"}, {"path", (dir / "two.txt").string()}}})["ok"], true);
}

TEST_F(AiPreview, FilesFollowTheContextLevel) {
  write_policy(j(R"({"allowContext":"terminal"})"));
  open_with(on_settings(), {});
  apitest::write_file(scratch.path() / "a.txt", "a");
  Json r = svc("ai:attach", {Json{{"conversationId", "c1"}, {"source", "local"}, {"path", (scratch.path() / "a.txt").string()}}});
  EXPECT_EQ(r["error"], j(R"({"code":"policy","message":"Admin policy does not allow sending files to AI.","rule":"context"})"));
  EXPECT_EQ(details("ai.blocked").at(0)["rule"], "context");
}

TEST_F(AiPreview, UnhideRevealsOnlyRandomValuesAndRenewsThePreview) {
  open_with(on_settings(), {});
  profile();
  Json first = preview(request(Json::array(), "id " + std::string(kRandom) + " password=hunter2"))["preview"];
  ASSERT_EQ(first["spans"].size(), 2u) << first.dump();
  const std::string old_id = first["previewId"];
  std::string pw_span, random_span;
  for (const auto& s : first["spans"]) (s["rule"] == "random" ? random_span : pw_span) = s["id"];
  Json again = svc("ai:unhide", {old_id, Json::array({pw_span, "x", "s", "s-1", "s99"})});
  ASSERT_EQ(again["ok"], true);
  EXPECT_EQ(again["preview"]["unhidden"], 0);
  const std::string second = again["preview"]["previewId"];
  EXPECT_NE(second, old_id);
  EXPECT_EQ(svc("ai:unhide", {old_id, Json::array()})["error"]["code"], "previewExpired");

  Json shown = svc("ai:unhide", {second, Json::array({"s+" + random_span.substr(1)})});
  ASSERT_EQ(shown["ok"], true) << shown.dump();
  EXPECT_EQ(shown["preview"]["unhidden"], 1);
  EXPECT_NE(shown["preview"]["messages"].back()["text"].get<std::string>().find(kRandom), std::string::npos);
  EXPECT_EQ(shown["preview"]["messages"].back()["text"].get<std::string>().find("hunter2"), std::string::npos);
  EXPECT_NE(shown["preview"]["sha256"], first["sha256"]);

  // Lifetimes: 300 seconds from the last unhide.
  const std::string third = shown["preview"]["previewId"];
  clock_now += 299s;
  Json fourth = svc("ai:unhide", {third, Json::array()});
  ASSERT_EQ(fourth["ok"], true);
  clock_now += 300s;
  EXPECT_EQ(svc("ai:unhide", {fourth["preview"]["previewId"], Json::array()})["error"]["code"], "previewExpired");
  EXPECT_TRUE(service->state()->previews.empty());
}

TEST_F(AiPreview, ForcedRedactionForbidsRevealing) {
  write_policy(j(R"({"requireRedaction":true})"));
  open_with(on_settings(), {});
  profile();
  Json p = preview(request(Json::array(), "id " + std::string(kRandom)))["preview"];
  EXPECT_EQ(p["spans"][0]["canUnhide"], false);
  EXPECT_EQ(svc("ai:unhide", {p["previewId"], Json::array({"s0"})})["error"],
            j(R"({"code":"policy","message":"Admin policy does not allow revealing masked values."})"));
}

TEST(AiPreviewParts, SystemTextsAndLineCounts) {
  using orv_api::ai::AiService;
  const Json ubuntu = j(R"({"lastOs":{"name":" Ubuntu ","version":"24.04"}})");
  const Json unknown = j(R"({"lastOs":{"unknown":true,"name":"x"}})");
  const Json sys = j(R"({"lastOs":{"name":"","version":"","sys":"Linux"}})");
  EXPECT_EQ(AiService::os_text(&ubuntu, "user@web:~$ "), "Ubuntu 24.04, bash");
  EXPECT_EQ(AiService::os_text(&unknown, "no prompt here"), std::nullopt);
  EXPECT_EQ(AiService::os_text(&sys, std::nullopt), "Linux");
  EXPECT_EQ(AiService::os_text(nullptr, "PS C:\\Users\\me> "), "PowerShell");
  using orv_api::ai::preview::line_count;
  EXPECT_EQ(line_count(""), 0u);
  EXPECT_EQ(line_count("a"), 1u);
  EXPECT_EQ(line_count("a\nb"), 2u);
  EXPECT_EQ(line_count("a\n"), 2u);
}

TEST(AiPreviewParts, ServerBlocks) {
  using orv_api::ai::AiService;
  orv_policy::Warnings w;
  const auto rules = orv_policy::ai::parse_ai(j(R"({"blockedEnvironments":["prod"]})"), w);
  EXPECT_EQ(AiService::server_block(j(R"({"ai":{"blocked":true},"environment":"prod"})"), rules)->rule, "server");
  EXPECT_FALSE(AiService::server_block(j(R"({"ai":{"blocked":"true"}})"), rules));
  EXPECT_FALSE(AiService::server_block(j(R"({"environment":"Prod"})"), rules));
  EXPECT_EQ(AiService::server_block(j(R"({"environment":"prod"})"), rules)->rule, "environment");
}

}  // namespace
}  // namespace aitest
