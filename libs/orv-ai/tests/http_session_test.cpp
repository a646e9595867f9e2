// The session's reading of answers from a real loopback server: events and
// raw bytes, error statuses, hostile bodies and what the request carries.
#include <gtest/gtest.h>

#include "orv_i18n/message.hpp"
#include "session_support.hpp"

namespace orv_ai::http::testing {
namespace {

namespace fake = test_support::fake;

TEST(HttpSession, DeliversEventDataAndRawBytesAsTheyCame) {
  const std::string body = "event: e\ndata: one\n\n: keep-alive\ndata: two\r\ndata: 2\r\n\r\ndata: last";
  HttpServer server([&](const HttpRequest&) { return fake::stream(body).drip("data: dripped\n\n", 1ms); });
  auto events = session();
  const auto r = run(events, post(server.url("/v1/chat/completions")));
  EXPECT_EQ(said(r.end), "finished");
  EXPECT_EQ(r.data, (std::vector<std::string>{"one", "two\n2", "lastdata: dripped"}));

  auto raw = session();
  const auto b = run(raw, post(server.url("/bytes")), true);
  EXPECT_EQ(said(b.end), "finished");
  EXPECT_EQ(b.bytes, body + "data: dripped\n\n");
  EXPECT_TRUE(b.data.empty());
}

TEST(HttpSession, RawChunksAreAtMost8KiBAndInvalidUtf8PassesUnchanged) {
  std::string body(100 * 1024, 'x');
  body[5000] = '\xFF';
  HttpServer server([&](const HttpRequest&) { return HttpReply::full(200, body); });
  auto raw = session();
  const auto r = run(raw, post(server.url()), true);
  EXPECT_EQ(said(r.end), "finished");
  EXPECT_EQ(r.bytes, body);
  EXPECT_LE(r.largest_chunk, 8192u);
  EXPECT_GT(r.largest_chunk, 0u);
}

TEST(HttpSession, InvalidUtf8InAnEventStreamFails) {
  HttpServer server([](const HttpRequest&) { return fake::stream("data: fine\n\ndata: \xC0\xAF\n\ndata: no\n\n"); });
  auto s = session();
  const auto r = run(s, post(server.url()));
  EXPECT_EQ(said(r.end), "failed:connect");
  EXPECT_EQ(r.data, std::vector<std::string>{"fine"});
}

TEST(HttpSession, ErrorStatusesComeBackWithTheirBodyAndRetryTime) {
  struct Case {
    int status;
    std::optional<std::string> retry_after;
    std::optional<std::uint32_t> retry;
  };
  const Case cases[] = {
      {429, "120", 120u},
      {429, "  +7\t", 7u},
      {503, "Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {429, "-1", std::nullopt},
      {429, "1.5", std::nullopt},
      {429, "4294967295", 4294967295u},
      {429, "4294967296", std::nullopt},
      {429, "", std::nullopt},
      {500, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry_after.value_or("(none)"));
    HttpServer server([&](const HttpRequest&) {
      return fake::error(c.status, R"({"error":{"message":"slow down"}})", c.retry_after);
    });
    auto s = session();
    const auto r = run(s, post(server.url()));
    ASSERT_EQ(said(r.end), "status:" + std::to_string(c.status));
    const auto& st = std::get<end::Status>(r.end);
    EXPECT_EQ(st.body, R"({"error":{"message":"slow down"}})");
    EXPECT_EQ(st.retry_after, c.retry);
    EXPECT_TRUE(r.data.empty());
  }
}

TEST(HttpSession, ARedirectIsAStatusAndIsNotFollowed) {
  HttpServer server([&](const HttpRequest& r) {
    return r.target == "/old" ? fake::redirect(301, "/new") : fake::stream("data: moved\n\n");
  });
  auto s = session();
  const auto r = run(s, post(server.url("/old")));
  EXPECT_EQ(said(r.end), "status:301");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(redirect_error().code, ErrorCode::Redirect);
  EXPECT_EQ(redirect_error().message, orv_i18n::Msg("be.ai.http.redirected").render());
}

TEST(HttpSession, ErrorBodiesKeepTheirFirst8KiBEvenWhenCutOrInvalid) {
  std::string big(20000, 'e');
  big[100] = '\xFF';
  HttpServer server([&](const HttpRequest& r) {
    if (r.target == "/cut") return HttpReply::head(500, {{"Content-Length", "9000"}}).send("partial");
    return HttpReply::full(400, big);
  });
  auto s = session();
  const auto r = run(s, post(server.url("/big")));
  ASSERT_EQ(said(r.end), "status:400");
  const auto& body = std::get<end::Status>(r.end).body;
  EXPECT_EQ(body.substr(0, 100), big.substr(0, 100));
  EXPECT_EQ(body.substr(100, 3), "\xEF\xBF\xBD");  // U+FFFD
  EXPECT_EQ(body.size(), 8192u + 2);

  auto cut = session();
  const auto c = run(cut, post(server.url("/cut")));
  ASSERT_EQ(said(c.end), "status:500");
  EXPECT_EQ(std::get<end::Status>(c.end).body, "partial");
}

TEST(HttpSession, HostileSuccessBodies) {
  struct Case {
    const char* name;
    HttpReply reply;
    std::string end;
    std::vector<std::string> data;
  };
  const std::vector<Case> cases = {
      // A web page instead of a stream has no data lines.
      {"html", HttpReply::full(200, "<html><body>login</body></html>", {{"Content-Type", "text/html"}}), "finished",
       {}},
      // Cut mid-event by a length the body never reaches: the event is lost.
      {"cut", HttpReply::head(200, {{"Content-Length", "100"}}).send("data: whole\n\ndata: half"), "failed:connect",
       {"whole"}},
      {"malformed", fake::stream("data: {\"choices\":[\n\ndata: }}}\n\n"), "finished", {"{\"choices\":[", "}}}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&](const HttpRequest&) { return c.reply; });
    auto s = session();
    const auto r = run(s, post(server.url()));
    EXPECT_EQ(said(r.end), c.end);
    EXPECT_EQ(r.data, c.data);
  }
}

TEST(HttpSession, ABodyPast32MiBEndsTruncatedAfterTheEventsBeforeIt) {
  // Events up to the cap, then one line of 40 MiB that never ends.
  const std::string events = fake::sse({"first", "second"});
  const std::string line = "data: " + std::string(40 * 1024 * 1024, 'z');
  HttpServer server([&](const HttpRequest&) { return fake::stream(events + line); });
  auto s = session();
  const auto r = run(s, post(server.url()));
  ASSERT_EQ(said(r.end), "failed:truncated");
  EXPECT_EQ(std::get<end::Failed>(r.end).error, truncated_error());
  EXPECT_EQ(truncated_error().message, orv_i18n::Msg("be.ai.http.truncated").render());
  EXPECT_EQ(r.data, (std::vector<std::string>{"first", "second"}));

  auto raw = session();
  const auto b = run(raw, post(server.url()), true);
  ASSERT_EQ(said(b.end), "failed:truncated");
  EXPECT_EQ(b.bytes.size(), 32u * 1024 * 1024);
}

TEST(HttpSession, SendsTheRequestAsBuiltWithOurUserAgent) {
  HttpServer server([](const HttpRequest&) { return fake::stream("data: ok\n\n"); });
  auto s = session();
  auto req = post(server.url("/v1/messages?x=1"), R"({"model":"m"})");
  req.headers.push_back({"x-api-key", orv_http::Secret("sk-test-1")});
  req.headers.push_back({"anthropic-version", orv_http::Secret("2023-06-01")});
  EXPECT_EQ(said(run(s, req).end), "finished");

  auto get = session();
  Request list;
  list.url = server.url("/v1/models");
  list.method = Method::Get;
  list.body = "ignored";
  EXPECT_EQ(said(run(get, list, true).end), "finished");

  auto empty = session();
  Request nobody = post(server.url("/empty"));
  nobody.body.reset();
  EXPECT_EQ(said(run(empty, nobody).end), "finished");

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/messages?x=1");
  EXPECT_EQ(reqs[0].body, R"({"model":"m"})");
  EXPECT_EQ(reqs[0].header("user-agent"), "Varnhelm");
  std::vector<std::string> order;
  for (const auto& [n, v] : reqs[0].headers) {
    if (n == "content-type" || n == "x-api-key" || n == "anthropic-version") order.push_back(n);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"content-type", "x-api-key", "anthropic-version"}));
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[2].method, "POST");
  EXPECT_EQ(reqs[2].header("content-length"), "0");
}

}  // namespace
}  // namespace orv_ai::http::testing
