// Sending previews to the fake provider behind TLS: the body is the preview,
// the answer streams to the window in order, four requests run at once and
// the others queue, stops end requests, and transcripts prove what was sent.
#include <sys/stat.h>

#include <map>
#include <set>

#include "fixture.hpp"
#include "orv_ai/context.hpp"
#include "orv_store/jsx.hpp"
#include "test_support/fake_provider.hpp"
#include "test_support/wait.hpp"
#include "test_support/web_peers.hpp"

namespace aitest {
namespace {

namespace fake = test_support::fake;
using test_support::HttpReply;
using test_support::HttpRequest;

constexpr std::string_view kKey = "sk-live-5c3e1f";

class AiSend : public AiApi {
 protected:
  static void SetUpTestSuite() {
    certs_ = new test_support::Certs();
    ASSERT_TRUE(certs_->make());
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  void TearDown() override {
    if (api) {
      api->shutdown();
      // Every worker has said its last word before the peers go.
      test_support::eventually([&] { return ai().state()->requests.empty(); });
    }
    api.reset();
  }

  struct Peer {
    explicit Peer(fake::Answer answer) : provider(std::move(answer)), tls(*certs_, "good", provider.port()) {}
    explicit Peer(test_support::HttpServer::Script script) : provider(std::move(script)), tls(*certs_, "good", provider.port()) {}
    std::string base() const { return "https://127.0.0.1:" + std::to_string(tls.port()) + "/v1"; }
    fake::Provider provider;
    test_support::TlsFront tls;
  };

  // An enabled assistant with one keyed profile for the peer.
  void start(const Peer& peer, Json ai = Json::object(), const Json& servers = Json::array()) {
    ai["enabled"] = true;
    open(Json{{"ui", {{"language", "en"}}}, {"ai", ai}}, servers);
    if (HasFatalFailure()) return;
    set_master();
    profile_id = save(Json{{"provider", "openai"}, {"baseUrl", peer.base()}, {"model", "m-test"},
                           {"caFile", (*certs_ / "ca.pem").string()}});
    ASSERT_EQ(ok("ai:setKey", {profile_id, "apiKey", std::string(kKey)})["ok"], true);
  }
  Json preview(std::string conversation, std::string question) {
    Json r = ok("ai:preview", {Json{{"conversationId", conversation}, {"purpose", "chat"}, {"question", question}}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["preview"];
  }
  std::string send(const Json& p) {
    Json r = ok("ai:send", {p["previewId"], p["sha256"]});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("requestId", std::string());
  }
  std::vector<Json> stream(const std::string& request) const {
    std::vector<Json> out;
    for (const auto& e : sink->named("ai:stream")) {
      if (e.args.at(0)["requestId"] == request) out.push_back(e.args.at(0));
    }
    return out;
  }
  Json done(const std::string& request) {
    Json found;
    test_support::eventually([&] {
      for (auto& e : stream(request)) {
        if (e["kind"] == "done") found = e;
      }
      return !found.is_null();
    });
    EXPECT_FALSE(found.is_null()) << request;
    return found;
  }
  bool has_kind(const std::string& request, std::string_view kind) const {
    for (auto& e : stream(request)) {
      if (e["kind"] == kind) return true;
    }
    return false;
  }
  Json queued_at(const std::string& request, int position) {
    Json found;
    test_support::eventually([&] {
      for (auto& e : stream(request)) {
        if (e["kind"] == "queued" && e["position"] == position) found = e;
      }
      return !found.is_null();
    });
    return found;
  }

  static inline test_support::Certs* certs_ = nullptr;
  std::string profile_id;
};

TEST_F(AiSend, TheAnswerStreamsInOrderAndTheBodyIsThePreview) {
  fake::Answer answer;
  answer.text = {"Try this:\n", "```bash\nsystemctl ", "restart nginx\n```\n", "Done."};
  answer.input_tokens = 11;
  answer.output_tokens = 7;
  Peer peer(answer);
  start(peer, Json::object(), j(R"([{"id":"srv1","name":"web","host":"web.test","port":22}])"));
  ok("vault:save", {j(R"({"serverId":"srv1","username":"root","kind":"password","secret":"Vault-Only-Pw-91"})")});

  Json p = preview("c1", "Why does nginx fail? export TOKEN=ghp_R4nd0mT0k3nV4lu3F0rT3st1ngPurp0s3s");
  EXPECT_EQ(ok("ai:send", {p["previewId"], std::string(64, '0')})["error"]["code"], "previewMismatch");
  std::string upper = p["sha256"];
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ok("ai:send", {p["previewId"], upper})["error"]["message"],
            "The content to send differs from the preview. Create the preview again.");
  const std::string id = send(p);
  EXPECT_TRUE(id.starts_with("rq_"));
  EXPECT_EQ(id.size(), 35u);
  EXPECT_EQ(ok("ai:send", {p["previewId"], p["sha256"]})["error"]["code"], "previewExpired");

  const Json end = done(id);
  EXPECT_EQ(end["status"], "ok") << end.dump();
  EXPECT_EQ(end["usage"], j(R"({"in":11,"out":7})"));
  ASSERT_EQ(end["blocks"].size(), 1u);
  EXPECT_EQ(end["blocks"][0]["text"], "systemctl restart nginx");
  EXPECT_FALSE(end.contains("truncatedByLimit"));

  // Every event went to the sending window, numbered from 0 without gaps.
  const auto events = stream(id);
  std::string text;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["seq"], i);
    EXPECT_EQ(events[i]["conversationId"], "c1");
    if (events[i]["kind"] == "text") text += events[i]["text"].get<std::string>();
  }
  EXPECT_EQ(events.front()["kind"], "start");
  EXPECT_EQ(text, "Try this:\n```bash\nsystemctl restart nginx\n```\nDone.");
  for (const auto& e : sink->named("ai:stream")) EXPECT_EQ(e.window, "main");

  // The provider got exactly the previewed messages, with the key and
  // without the secrets.
  ASSERT_EQ(peer.provider.requests().size(), 1u);
  const HttpRequest sent = peer.provider.requests()[0];
  EXPECT_EQ(sent.header("authorization"), "Bearer " + std::string(kKey));
  const Json body = Json::parse(sent.body);
  std::vector<orv_ai::Message> messages;
  for (const auto& m : body["messages"]) {
    messages.push_back(orv_ai::Message::plain(m["role"] == "system" ? orv_ai::Role::System : orv_ai::Role::User,
                                              m["content"]));
  }
  EXPECT_EQ(orv_ai::context::body_hash(messages), p["sha256"]);
  EXPECT_EQ(sent.body.find("ghp_R4nd0m"), std::string::npos);

  const Json request = details("ai.request").at(0);
  EXPECT_EQ(request["requestId"], id);
  EXPECT_EQ(request["turn"], 1);
  EXPECT_EQ(request["sha256"], p["sha256"]);
  EXPECT_EQ(request["redacted"], j(R"({"vault":0,"pem":0,"tok":1,"pw":0,"input":0,"random":0,"ip":0,"host":0,"mail":0})"));
  EXPECT_FALSE(request.contains("transcript"));
  test_support::eventually([&] { return !details("ai.response").empty(); });
  const Json response = details("ai.response").at(0);
  EXPECT_EQ(response["status"], "ok");
  EXPECT_EQ(response["blocks"], 1);
  EXPECT_EQ(response["sha256"], orv_ai::context::sha256_hex(text));
  test_support::eventually([&] { return ok("ai:status")["running"] == 0; });
  std::vector<int> running;
  for (const auto& e : sink->named("ai:state")) running.push_back(e.args.at(0)["running"]);
  EXPECT_NE(std::find(running.begin(), running.end(), 1), running.end());

  // The turn is history now; a copy of its block is tied to the block.
  EXPECT_EQ(preview("c1", "And then?")["historyTurns"], 1);
  ok("ai:copied", {id, 0.7});
  ok("ai:copied", {id, -3});
  ok("ai:copied", {"rq_unknown", 0});
  const auto copies = details("ai.copied");
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0], (Json{{"requestId", id}, {"block", 0}, {"sha256", orv_ai::context::sha256_hex("systemctl restart nginx")}}));
  EXPECT_EQ(copies[1]["block"], 0);
  EXPECT_EQ(copies[2]["sha256"], "");
}

TEST_F(AiSend, ChangesAfterThePreviewAreCaught) {
  Peer peer(fake::Answer{{"ok"}});
  start(peer, Json::object(), j(R"([{"id":"srv1","name":"web","host":"web.test","port":22}])"));
  Json p = preview("c1", "hello");
  // Only the key changed: sent with the new key.
  ok("ai:setKey", {profile_id, "apiKey", "sk-new-key"});
  const std::string id = send(p);
  EXPECT_EQ(done(id)["status"], "ok");
  EXPECT_EQ(peer.provider.requests().at(0).header("authorization"), "Bearer sk-new-key");

  Json q = preview("c1", "again");
  Json profile = ok("ai:profiles")[0];
  profile["model"] = "m-other";
  ok("ai:saveProfile", {profile});
  EXPECT_EQ(ok("ai:send", {q["previewId"], q["sha256"]})["error"],
            j(R"({"code":"previewMismatch","message":"The provider settings changed. Create the preview again."})"));
  Json r = preview("c1", "third");
  reload_policy(j(R"({"allowedModels":["m-test"]})"));
  EXPECT_EQ(ok("ai:send", {r["previewId"], r["sha256"]})["error"]["rule"], "model");
  EXPECT_EQ(details("ai.blocked").back()["rule"], "model");
  reload_policy(j("{}"));
  ok("ai:removeProfile", {profile_id});
  EXPECT_EQ(ok("ai:send", {r["previewId"], r["sha256"]})["error"]["code"], "noProfile");
}

TEST_F(AiSend, FourRunAtOnceTheRestQueueAndStopsEndThem) {
  // Every answer waits until the client goes.
  Peer peer([](const HttpRequest&) { return HttpReply::head(200, {{"Content-Type", "text/event-stream"}}).stall(); });
  start(peer);
  std::vector<std::string> running;
  for (int i = 0; i < 4; ++i) {
    running.push_back(send(preview("c" + std::to_string(i), "q")));
  }
  for (const auto& id : running) {
    ASSERT_TRUE(test_support::eventually([&] { return has_kind(id, "start"); })) << id;
  }
  Json busy = preview("c0", "while busy");
  EXPECT_EQ(ok("ai:send", {busy["previewId"], busy["sha256"]})["error"]["code"], "busy");
  const std::string fifth = send(preview("c4", "q"));
  const std::string sixth = send(preview("c5", "q"));
  auto events_of = [&](const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
      for (const auto& e : stream(id)) out += e.dump() + "\n";
    }
    return out;
  };
  EXPECT_FALSE(queued_at(fifth, 1).is_null()) << events_of(running) << events_of({fifth});
  EXPECT_FALSE(queued_at(sixth, 2).is_null()) << events_of({sixth});
  EXPECT_EQ(ok("ai:status")["running"], 6);

  ok("ai:cancel", {fifth});
  Json cancelled = done(fifth);
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_EQ(cancelled["blocks"], Json::array());
  EXPECT_FALSE(has_kind(fifth, "start"));
  EXPECT_FALSE(queued_at(sixth, 1).is_null());

  ok("ai:cancel", {running[0]});
  EXPECT_EQ(done(running[0])["status"], "cancelled");
  EXPECT_TRUE(test_support::eventually([&] { return has_kind(sixth, "start"); }));
  EXPECT_GE(done(running[0])["durationMs"], 0);

  // The same preview can go once the conversation's answer ended.
  EXPECT_EQ(ok("ai:send", {busy["previewId"], busy["sha256"]})["ok"], true);

  // A policy that forbids the profile stops what runs with it.
  reload_policy(j(R"({"allowedProviders":["anthropic"]})"));
  Json stopped = done(running[1]);
  EXPECT_EQ(stopped["status"], "policy");
  EXPECT_EQ(stopped["error"]["code"], "policy");
  EXPECT_EQ(stopped["error"]["message"], "Admin policy changed, so the request was stopped.");
  EXPECT_TRUE(test_support::eventually([&] { return ok("ai:status")["running"] == 0; }));
  EXPECT_TRUE(ai().state()->slots.queue.empty());
  EXPECT_EQ(ai().state()->slots.active, 0u);
}

TEST_F(AiSend, ErrorStatusesEndAsErrors) {
  Peer peer([](const HttpRequest&) { return fake::error(429, R"({"error":{"message":"slow down"}})", "17"); });
  start(peer);
  const std::string id = send(preview("c1", "q"));
  Json end = done(id);
  EXPECT_EQ(end["status"], "error");
  EXPECT_EQ(end["error"]["code"], "rateLimit");
  EXPECT_EQ(end["error"]["retryAfterSec"], 17);
  EXPECT_EQ(end["blocks"], Json::array());
  EXPECT_EQ(preview("c1", "again")["historyTurns"], 0);
}

TEST_F(AiSend, EndingTheConversationStopsItsRequest) {
  Peer peer([](const HttpRequest&) { return HttpReply::head(200, {{"Content-Type", "text/event-stream"}}).stall(); });
  start(peer);
  const std::string id = send(preview("c1", "q"));
  Json later = preview("c1", "later");
  ASSERT_TRUE(test_support::eventually([&] { return has_kind(id, "start"); }));
  ok("ai:endConversation", {"c1"});
  EXPECT_EQ(done(id)["status"], "cancelled");
  EXPECT_EQ(ok("ai:send", {later["previewId"], later["sha256"]})["error"]["code"], "previewExpired");
  EXPECT_EQ(ok("ai:endConversation", {"c-unknown"}), Json(nullptr));
  EXPECT_EQ(ok("ai:cancel", {"rq_unknown"}), Json(nullptr));
}

TEST_F(AiSend, TranscriptsAreWrittenVerifiedAndCaughtWhenEdited) {
  write_policy(j(R"({"auditFullText":true})"));
  Peer peer(fake::Answer{{"The disk is full."}});
  start(peer);
  Json p = preview("c1", "Why?");
  const std::string id = send(p);
  EXPECT_EQ(done(id)["status"], "ok");
  test_support::eventually([&] { return !details("ai.response").empty(); });
  const fs::path dir = data.path() / "logs" / "ai";
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Json t = ok("ai:transcript", {id});
  EXPECT_EQ(t["verified"], true) << t.dump();
  EXPECT_EQ(t["received"], "The disk is full.");
  EXPECT_EQ(t["status"], "ok");
  EXPECT_EQ(t["sent"], p["messages"]);
  EXPECT_EQ(t["hashes"]["sent"], details("ai.request").at(0)["transcript"]);
  EXPECT_EQ(t["hashes"]["received"], details("ai.response").at(0)["transcript"]);
  EXPECT_EQ(ok("ai:status")["fullTextAudit"], true);

  std::string text = apitest::read_file(files[0]);
  text.replace(text.find("The disk is full."), 3, "AAA");
  apitest::write_file(files[0], text);
  EXPECT_EQ(ok("ai:transcript", {id})["verified"], false);
  for (const std::string& bad : std::vector<std::string>{"", "../x", "a.b", std::string(81, 'a')}) {
    EXPECT_EQ(ok("ai:transcript", {bad}), Json(nullptr)) << bad;
  }
  EXPECT_EQ(apitest::read_file(files[0]).find(kKey), std::string::npos);
}

TEST_F(AiSend, AfterARestartTranscriptsAreCheckedAgainstTheAuditLog) {
  write_policy(j(R"({"auditFullText":true})"));
  Peer peer(fake::Answer{{"fine"}});
  // The real audit log of the data folder, not the test's memory.
  apitest::write_file(data.path() / "servers.json", R"({"groups":[],"servers":[]})");
  apitest::write_file(data.path() / "settings.json", R"({"ui":{"language":"en"},"ai":{"enabled":true}})");
  auto open_real = [&] {
    orv_api::ApiOptions options = apitest::test_options(nullptr);
    options.policy_path = etc / "policy.json";
    options.policy_owner = ::getuid();
    auto opened = orv_api::Api::open_with(data.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  };
  open_real();
  set_master();
  profile_id = save(Json{{"provider", "openai"}, {"baseUrl", peer.base()}, {"model", "m-test"},
                         {"caFile", (*certs_ / "ca.pem").string()}});
  ok("ai:setKey", {profile_id, "apiKey", std::string(kKey)});
  const std::string id = send(preview("c1", "q"));
  EXPECT_EQ(done(id)["status"], "ok");
  TearDown();
  open_real();
  EXPECT_EQ(ok("ai:transcript", {id})["verified"], true);
  // The key is in no file of the data folder but the sealed key file.
  for (const auto& e : fs::recursive_directory_iterator(data.path())) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(apitest::read_file(e.path()).find(kKey), std::string::npos) << e.path();
  }
}

TEST_F(AiSend, TranscriptLinesNeedADatedStampAndAgeOut) {
  open(j(R"({"logging":{"retentionDays":30}})"));
  EXPECT_FALSE(ai().write_transcript_line(j(R"({"requestId":"a"})")));
  EXPECT_FALSE(ai().write_transcript_line(j(R"({"ts":"2025-1"})")));
  EXPECT_FALSE(ai().write_transcript_line(j(R"({"ts":"../../evil.txt"})")));
  EXPECT_FALSE(ai().write_transcript_line(j(R"({"ts":"abcdefghijk"})")));
  const fs::path dir = ai().transcript_dir();
  const std::string old_day = orv_store::jsx::iso_from_ms(orv_store::jsx::now_ms() - 40LL * 86400000).substr(0, 10);
  fs::create_directories(dir);
  for (const std::string& name : std::vector<std::string>{old_day + ".jsonl", "abcdefghij.jsonl", old_day + ".jsonl.bak"}) {
    apitest::write_file(dir / name, "{}\n");
  }
  const Json line = Json{{"requestId", "rq_x"}, {"ts", orv_store::jsx::now_iso()}, {"dir", "sent"}};
  auto hash = ai().write_agent_line("rq_x", line);
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, orv_ai::context::sha256_hex(line.dump()));
  EXPECT_FALSE(fs::exists(dir / (old_day + ".jsonl")));
  EXPECT_TRUE(fs::exists(dir / "abcdefghij.jsonl"));
  EXPECT_TRUE(fs::exists(dir / (old_day + ".jsonl.bak")));
  // Lines that only mention the id, or hold odd members, are passed over.
  const fs::path today = dir / (orv_store::jsx::now_iso().substr(0, 10) + ".jsonl");
  std::string text = apitest::read_file(today);
  text += "not json rq_x\n{\"requestId\":7,\"dir\":5,\"note\":\"rq_x\"}\n{\"requestId\":\"rq_x\",\"dir\":[]}\n";
  apitest::write_file(today, text);
  EXPECT_EQ(ok("ai:transcript", {"rq_x"})["verified"], true);
  EXPECT_EQ(ok("ai:transcript", {"rq_x"})["received"], Json(nullptr));
}

TEST_F(AiSend, InsertReportsKeepDigestsNotTexts) {
  open();
  struct Case {
    Json value;
    Json detail;
  };
  const std::string empty = orv_ai::context::sha256_hex("");
  Json rule_ids = Json::array();
  for (int i = 0; i < 25; ++i) rule_ids.push_back("r" + std::to_string(i));
  Json twenty = Json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back("r" + std::to_string(i));
  const Case cases[] = {
      {Json(nullptr), Json{{"requestId", ""}, {"block", 0}, {"sessionId", ""}, {"sha256", empty}, {"chars", 0},
                           {"lines", 0}, {"paste", "plain"}, {"guard", "ok"}}},
      {Json{{"text", "a\nb\n"}, {"block", 2.0}, {"paste", "bracketed"}, {"guard", {{"action", "Block"}}}},
       Json{{"requestId", ""}, {"block", 0}, {"sessionId", ""}, {"sha256", orv_ai::context::sha256_hex("a\nb\n")},
            {"chars", 4}, {"lines", 3}, {"paste", "bracketed"}, {"guard", {{"action", "allow"}, {"ruleIds", Json::array()}}}}},
      {Json{{"text", "ls"}, {"block", -1}, {"requestId", "rq_1"}, {"sessionId", "gone"},
            {"guard", {{"checkId", std::string(100, 'c')}, {"action", "warn"}, {"ruleIds", rule_ids}}}},
       Json{{"requestId", "rq_1"}, {"block", 0}, {"sessionId", "gone"}, {"sha256", orv_ai::context::sha256_hex("ls")},
            {"chars", 2}, {"lines", 1}, {"paste", "plain"},
            {"guard", {{"checkId", std::string(64, 'c')}, {"action", "warn"}, {"ruleIds", twenty}}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ok("ai:inserted", {c.value}), Json(nullptr));
    EXPECT_EQ(details("ai.inserted").back(), c.detail) << c.value.dump();
    EXPECT_FALSE(audit->named("ai.inserted").back().fields.server);
  }
  EXPECT_EQ(ok("ai:inserted"), Json(nullptr));
}

}  // namespace
}  // namespace aitest
