// Requests as the server sees them, answers as the sink sees them, caps, and
// the failures of a transfer to a plain HTTP server.
#include <gtest/gtest.h>

#include "peers.hpp"

namespace orv_http::testing {
namespace {

TEST(Transfer, SendsMethodHeadersInOrderAndBodyAndHandsBackTheHead) {
  HttpServer server([](const HttpRequest&) {
    return HttpReply::full(201, "made", {{"X-Second", "2"}, {"x-first", " 1 "}, {"X-Second", "again"}});
  });
  Request r;
  r.method = Method::Post;
  r.url = server.url("/v1/chat?x=1");
  r.headers = {{"Authorization", Secret("Bearer k-123")}, {"Content-Type", Secret("application/json")},
               {"X-Empty", Secret("")}, {"Accept", Secret("text/event-stream")}};
  r.body = R"({"a":1})";
  Collect sink;
  auto c = client();
  auto done = c.perform(r, sink);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->status, 201);
  EXPECT_FALSE(done->stopped);
  EXPECT_EQ(sink.got.status, 201);
  EXPECT_EQ(sink.data, "made");
  EXPECT_EQ(find_header(sink.got, "X-FIRST"), "1");
  EXPECT_EQ(find_header(sink.got, "x-second"), "2");
  EXPECT_FALSE(find_header(sink.got, "X-Absent"));

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/chat?x=1");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  std::vector<std::string> ours;
  for (const auto& [n, v] : reqs[0].headers) {
    if (n == "Authorization" || n == "Content-Type" || n == "X-Empty" || n == "Accept") ours.push_back(n + "=" + v);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Authorization=Bearer k-123", "Content-Type=application/json",
                                            "X-Empty=", "Accept=text/event-stream"}));
  EXPECT_FALSE(reqs[0].header("Proxy-Authorization"));
  EXPECT_FALSE(reqs[0].header("Expect"));
}

TEST(Transfer, GetSendsNoBodyAndAnInterimAnswerIsNotTheHead) {
  HttpServer server([](const HttpRequest&) {
    return HttpReply::head(100, {{"X-Interim", "1"}})
        .send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  Request r = get(server.url("/models"));
  r.body = "ignored";
  Collect sink;
  auto c = client();
  auto done = c.perform(r, sink);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(sink.got.status, 200);
  EXPECT_FALSE(find_header(sink.got, "X-Interim"));
  EXPECT_EQ(sink.data, "ok");
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_FALSE(reqs[0].header("Content-Length"));
}

TEST(Transfer, ChunksReachTheSinkAsTheyArriveAndStopEndsWithoutError) {
  // The server stalls after its first event: only a streamed body shows it.
  HttpServer server([](const HttpRequest&) {
    return HttpReply::head(200, {{"Content-Type", "text/event-stream"}}).send("data: a\n\n").stall();
  });
  Collect sink;
  sink.on_chunk = [](std::string_view) { return Flow::Stop; };
  auto c = client();
  const auto t0 = Clock::now();
  auto done = c.perform(get(server.url()), sink);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_TRUE(done->stopped);
  EXPECT_EQ(done->status, 200);
  EXPECT_EQ(sink.data, "data: a\n\n");
  EXPECT_LT(since(t0), 5s);

  // Stopping at the head reads no body.
  Collect at_head;
  at_head.on_head = [](const Head&) { return Flow::Stop; };
  auto c2 = client();
  auto done2 = c2.perform(get(server.url()), at_head);
  ASSERT_TRUE(done2);
  EXPECT_TRUE(done2->stopped);
  EXPECT_TRUE(at_head.chunks.empty());
}

TEST(Transfer, RedirectsComeBackAsAnswers) {
  HttpServer server([](const HttpRequest& r) {
    if (r.target == "/old") return HttpReply::full(301, "moved", {{"Location", "/new"}});
    return HttpReply::full(200, "new");
  });
  Collect sink;
  auto c = client();
  auto done = c.perform(get(server.url("/old")), sink);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->status, 301);
  EXPECT_EQ(find_header(sink.got, "location"), "/new");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Transfer, BodyCapEndsAsTooLarge) {
  const std::string body(4096, 'b');
  struct Case {
    const char* name;
    HttpReply reply;
    std::uint64_t cap;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"announced, exactly the cap", HttpReply::full(200, body), 4096, true},
      {"announced, one past", HttpReply::full(200, body), 4095, false},
      {"unannounced, exactly the cap", HttpReply::head(200, {{"Connection", "close"}}).send(body), 4096, true},
      {"unannounced, one past", HttpReply::head(200, {{"Connection", "close"}}).send(body), 4095, false},
      {"past the cap, then a stall", HttpReply::head(200).send(body).stall(), 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&](const HttpRequest&) { return c.reply; });
    Request r = get(server.url());
    r.max_body = c.cap;
    Collect sink;
    auto cl = client();
    auto done = cl.perform(r, sink);
    if (c.fits) {
      ASSERT_TRUE(done) << done.error().text;
      EXPECT_EQ(sink.data.size(), 4096u);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().kind, Kind::TooLarge) << done.error().text;
      EXPECT_LE(sink.data.size(), c.cap);
    }
  }
}

TEST(Transfer, EndlessHeadersEndAsTooLarge) {
  HttpServer server([](const HttpRequest&) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; head.size() < 200 * 1024; ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(200, 'f') + "\r\n";
    return HttpReply().send(head).stall();
  });
  Collect sink;
  auto c = client();
  auto done = c.perform(get(server.url()), sink);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, Kind::TooLarge) << done.error().text;
  EXPECT_FALSE(sink.head_seen);
}

TEST(Transfer, FailuresOfThePeer) {
  const std::uint16_t nobody = test_support::free_port();
  struct Case {
    const char* name;
    std::optional<HttpReply> reply;  // none: nothing listens
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"closed mid-body", HttpReply::head(200, {{"Content-Length", "100"}}).send("0123456789"), Kind::Network},
      {"not HTTP", HttpReply().send("SSH-2.0-OpenSSH_9.2\r\n"), Kind::Protocol},
      {"closed at once", HttpReply(), Kind::Protocol},
      {"nothing listens", std::nullopt, Kind::Connect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<HttpServer> server;
    if (c.reply) server.emplace([&](const HttpRequest&) { return *c.reply; });
    const auto url = server ? server->url() : "http://127.0.0.1:" + std::to_string(nobody) + "/";
    Collect sink;
    auto cl = client();
    auto done = cl.perform(get(url), sink);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, c.kind) << done.error().text;
    EXPECT_FALSE(done.error().text.empty());
  }
}

TEST(Transfer, BadRequestsAreRefusedBeforeConnecting) {
  HttpServer server([](const HttpRequest&) { return HttpReply::full(200, "x"); });
  const auto port = std::to_string(server.port());
  const std::vector<std::string> urls = {
      "http://user:pw@127.0.0.1:" + port + "/",
      "http://user@127.0.0.1:" + port + "/",
      "https://:pw@127.0.0.1:" + port + "/",
      "ftp://127.0.0.1:" + port + "/",
      "127.0.0.1:" + port,
      "http://:" + port + "/",
      "http://127.0.0.1:" + port + "/\r\nX-Injected: 1",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    Collect sink;
    auto c = client();
    auto done = c.perform(get(url), sink);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, Kind::Invalid) << done.error().text;
    EXPECT_EQ(done.error().text.find("pw"), std::string::npos);
  }
  const std::vector<Header> bad_headers[] = {
      {{"X-Split", Secret("a\r\nX-Injected: 1")}},
      {{"Bad Name", Secret("v")}},
      {{"", Secret("v")}},
      {{"X:Colon", Secret("v")}},
  };
  for (const auto& headers : bad_headers) {
    Request r = get(server.url());
    r.headers = headers;
    Collect sink;
    auto c = client();
    auto done = c.perform(r, sink);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, Kind::Invalid);
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(Transfer, AThrowingSinkThrowsFromPerformAndTheClientGoesOn) {
  HttpServer server([](const HttpRequest&) { return HttpReply::full(200, "body"); });
  auto c = client();
  Collect sink;
  sink.on_chunk = [](std::string_view) -> Flow { throw std::runtime_error("sink broke"); };
  EXPECT_THROW((void)c.perform(get(server.url()), sink), std::runtime_error);
  Collect again;
  auto done = c.perform(get(server.url()), again);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(again.data, "body");
}

}  // namespace
}  // namespace orv_http::testing
