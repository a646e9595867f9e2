// MCP over the real socket: the handshake, the session's answers and the
// request filter's raw-line cases.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

using namespace mcptest;

TEST(McpSession, HandshakeThenToolsResourcesAndPing) {
  Served s;
  ASSERT_TRUE(s.handle);
  Client c(s.dir.socket());
  ASSERT_TRUE(c.start_mcp());
  EXPECT_TRUE(s.backend->saw("opened c-1"));
  EXPECT_EQ(s.handle->active_connections(), 1u);

  c.send_line(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  // The whole line is compared, so a string id has to come back as a string and no further member
  // may appear.
  EXPECT_EQ(c.json().dump(), R"({"jsonrpc":"2.0","id":"p","result":{}})");

  c.send_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  auto list = c.json();
  // This client is offered three tools, fewer than the program knows, and the list has a fixed
  // order.
  ASSERT_EQ(list["result"]["tools"].size(), 3u);
  EXPECT_EQ(list["result"]["tools"][2]["name"], "run_command");

  // Outside the client's list, then a bad shape: rejections that use no call number.
  c.send_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_file","arguments":{}}})");
  auto refused = c.json();
  // A refused call is an ordinary result with isError set, not a JSON-RPC error. The tool
  // read_file exists, but it is not on this client's list and is answered like an unknown one.
  EXPECT_EQ(refused["result"]["content"][0]["text"], "[rejected: unknownTool] No such tool.");
  EXPECT_EQ(refused["result"]["isError"], true);
  c.send_line(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"system_facts"}})");
  // The call has no arguments member at all, and the answer is the same kind of rejection, naming
  // the argument that is missing.
  EXPECT_EQ(c.json()["result"]["content"][0]["text"], "[rejected: schema] missing argument `server`");

  c.send_line(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"system_facts","arguments":{"server":"s1"}}})");
  auto ok = c.json();
  EXPECT_EQ(ok["result"]["content"][0]["text"], R"(system_facts {"server":"s1"})");
  EXPECT_EQ(ok["result"]["isError"], false);
  // The rejections used no call number.
  bool first = false;
  // The event holds the connection id, the call number and the tool, as in "call k-0123456789ab-1
  // system_facts". Had the two rejections been numbered, this call would be number 3.
  for (const auto& e : s.backend->events()) first = first || (e.ends_with("-1 system_facts") && e.starts_with("call k-"));
  EXPECT_TRUE(first);

  c.send_line(R"({"jsonrpc":"2.0","id":5,"method":"resources/read","params":{"uri":"varnhelm://servers"}})");
  auto read = c.json();
  EXPECT_EQ(read["result"]["contents"][0]["text"], R"({"servers":[{"alias":"s1"}]})");
  // The URI is matched with its case, so this spelling names no resource. Unlike a refused tool
  // call, this is a JSON-RPC error.
  c.send_line(R"({"jsonrpc":"2.0","id":6,"method":"resources/read","params":{"uri":"VARNHELM://servers"}})");
  EXPECT_EQ(c.json().dump(), R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"unknown resource"}})");

  // The return value is the number of connections that were closed for this client id.
  EXPECT_EQ(s.handle->close_client("c-1"), 1u);
  EXPECT_TRUE(c.closed());
  // The first word is the event and the second the reason; other tests see "eof", "oversize",
  // "badJson" and "backlog" there.
  EXPECT_TRUE(s.backend->saw("closed closed"));
  EXPECT_TRUE(test_support::eventually([&] { return s.handle->active_connections() == 0; }));
}

TEST(McpSession, InitializeAnswersTheClientsVersionAndOurServer) {
  Served s;
  Client c(s.dir.socket());
  // authenticate() stops before initialize, so the next request meets a session that is open but
  // not yet initialized.
  ASSERT_TRUE(c.authenticate());
  c.send_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  // The early request is refused with its own code and the session stays open, as the initialize
  // that follows shows.
  EXPECT_EQ(c.json()["error"]["code"], -32002);
  c.send_line(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  auto init = c.json();
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(init["result"]["serverInfo"].dump(), R"({"name":"varnhelm","title":"Varnhelm","version":"1.0.6"})");
  EXPECT_EQ(init["result"]["capabilities"].dump(), R"({"resources":{},"tools":{}})");
  EXPECT_EQ(init["result"]["instructions"], "Be careful.");
  // Once answered, initialize is not negotiated again.
  c.send_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
  // The second request names another revision that is spoken, so it is refused for coming twice
  // and not for its content.
  EXPECT_EQ(c.json().dump(), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Already initialized"}})");
}

TEST(McpSession, InitializeNeverOffersARevisionWeDoNotSpeak) {
  Served s;
  // The answer to a revision that is not spoken, such as 2099-01-01. A revision that is spoken is
  // answered with itself.
  const std::string kNewest = "2025-11-25";
  struct Case {
    std::string params;  // empty: none
    std::string answer;  // empty: -32602
  } cases[] = {
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2025-11-25"})", kNewest},
      {R"({"protocolVersion":"2099-01-01"})", kNewest},
      {R"({"protocolVersion":"2026-07-28"})", kNewest},
      {"", ""},
      {"{}", ""},
      {R"({"protocolVersion":20250618})", ""},
  };
  for (const auto& k : cases) {
    // Each case needs its own session because initialize is answered with success only once. The
    // client closes at the end of the round.
    Client c(s.dir.socket());
    ASSERT_TRUE(c.authenticate());
    std::string req = R"({"jsonrpc":"2.0","id":0,"method":"initialize")";
    // The conditional covers the whole concatenation: empty params close the object at once and
    // leave the member out, while "{}" gives "params":{} and tests a missing version.
    req += k.params.empty() ? "}" : R"(,"params":)" + k.params + "}";
    c.send_line(req);
    auto init = c.json();
    if (k.answer.empty()) {
      // Absent params, params without a version and a version given as a number get the same
      // answer.
      EXPECT_EQ(init.dump(), R"({"jsonrpc":"2.0","id":0,"error":{"code":-32602,"message":"Invalid params"}})") << req;
      // A refused initialize leaves the session open to a proper one.
      c.send_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
      EXPECT_EQ(c.json()["result"]["protocolVersion"], "2025-06-18") << req;
    } else {
      EXPECT_EQ(init["result"]["protocolVersion"], k.answer) << req;
    }
  }
}

TEST(McpSession, OverLongLinesWithAndWithoutId) {
  Served s;
  Client c(s.dir.socket());
  ASSERT_TRUE(c.start_mcp());
  // 2 MiB is over the 1 MiB limit for a line but under the 8 MiB used below, and the id stands
  // near the front. Such a line is answered with an error that carries its id, and the session
  // goes on.
  const std::string pad(2 * 1024 * 1024, 'x');
  c.send_line(R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"p":")" + pad + "\"}}");
  EXPECT_EQ(c.json().dump(),
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Message exceeds the 1 MiB limit"}})");
  // A line of exactly 1 MiB still passes.
  std::string exact = R"({"jsonrpc":"2.0","id":8,"method":"ping","params":{"p":")";
  // The start of the line has 55 characters and the closing quote and braces take 3, so 1,048,576
  // - 58 = 1,048,518 fill characters bring it exactly to the limit. The line end is not counted.
  exact += std::string(framing::kSessionMax - exact.size() - 3, 'y') + "\"}}";
  ASSERT_EQ(exact.size(), framing::kSessionMax);
  c.send_line(exact);
  EXPECT_EQ(c.json().dump(), R"({"jsonrpc":"2.0","id":8,"result":{}})");
  // 8 MiB without an id ends the session.
  c.send_line(R"({"jsonrpc":"2.0","method":"ping","params":{"p":")" + std::string(8 * 1024 * 1024, 'z') + "\"}}");
  // Without an id there is nothing to address an error to, so the connection is closed instead.
  EXPECT_TRUE(c.closed());
  EXPECT_TRUE(s.backend->saw("closed oversize"));
}

TEST(McpSession, AnIdPastTheFirst64KiBOfAnOverLongLineIsNotLookedFor) {
  Served s;
  Client c(s.dir.socket());
  ASSERT_TRUE(c.start_mcp());
  // The 70,000 fill characters push the id past the first 65,536 bytes, and the second fill takes
  // the line over 1 MiB. The total stays far below 8 MiB, so the session ends because no id was
  // found and not because of sheer size.
  c.send_line(R"({"jsonrpc":"2.0","method":"ping","params":{"p":")" + std::string(70'000, 'x') + R"("},"id":7,"q":")" +
              std::string(framing::kSessionMax, 'y') + "\"}");
  EXPECT_TRUE(c.closed());
  EXPECT_TRUE(s.backend->saw("closed oversize"));
}

TEST(McpSession, TenBadLinesInARowEndTheSession) {
  Served s;
  Client c(s.dir.socket());
  ASSERT_TRUE(c.start_mcp());
  // Nine bad lines are answered one by one with a parse error and leave the session open; the
  // tenth closes it.
  for (int i = 0; i < 9; ++i) {
    c.send_line("{nope");
    EXPECT_EQ(c.json()["error"]["code"], -32700);
  }
  c.send_line("{nope");
  EXPECT_TRUE(c.closed());
  EXPECT_TRUE(s.backend->saw("closed badJson"));
}

TEST(McpSession, BatchesHugeParamsAndCarriageReturns) {
  Served s;
  Client c(s.dir.socket());
  ASSERT_TRUE(c.start_mcp());
  c.send_line(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])");
  // A batch gets one error with a null id, not an answer for each of its members. The next line
  // read belongs to id 3, which shows that nothing else was sent.
  EXPECT_EQ(c.json().dump(), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})");
  // send() writes the bytes as they are, so the carriage return really reaches the server, which
  // must accept it before the line end.
  c.send("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\r\n");
  EXPECT_EQ(c.json().dump(), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  Json huge = Json::object();
  huge["server"] = "s1";
  // 900,000 characters stay below the 1,048,576 of the line limit, so the request passes the
  // length filter and is refused by the shape check. The message names the argument and does not
  // repeat its value.
  huge["extra"] = std::string(900'000, 'h');
  Json call = Json::parse(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"system_facts"}})");
  call["params"]["arguments"] = huge;
  c.send_line(call.dump());
  EXPECT_EQ(c.json()["result"]["content"][0]["text"], "[rejected: schema] unexpected argument `extra`");
}

TEST(McpSession, DuplicateIdsAndTheTwoHundredFiftySeventhInFlight) {
  Served s;
  // Held calls stay unanswered, which keeps their ids in flight until release_all().
  s.backend->hold = true;
  Client c(s.dir.socket());
  ASSERT_TRUE(c.start_mcp());
  auto call = [](int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"system_facts","arguments":{"server":"s1"}}})";
  };
  for (int i = 1; i <= 256; ++i) ASSERT_TRUE(c.send_line(call(i)));
  // The next two requests must meet a full set, so the test waits until the back end really holds
  // 256 calls.
  ASSERT_TRUE(test_support::eventually([&] { return s.backend->held() == 256; }));
  c.send_line(call(5));
  // The limit is reached as well at this moment, yet the duplicate is what gets reported: that
  // check comes before the one for the number in flight.
  EXPECT_EQ(c.json().dump(), R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Duplicate request id"}})");
  c.send_line(call(257));
  EXPECT_EQ(c.json().dump(),
            R"({"jsonrpc":"2.0","id":257,"error":{"code":-32600,"message":"Too many requests in flight"}})");
  s.backend->release_all();
  // The answers are only counted, as their order is not fixed. The loop ends at the first message
  // without a result, and the count then falls short of 256.
  int answered = 0;
  while (answered < 256 && c.json().contains("result")) ++answered;
  EXPECT_EQ(answered, 256);
  c.send_line(call(5));  // answered, so free again
  ASSERT_TRUE(test_support::eventually([&] { return s.backend->held() == 1; }));
  // The bridge going away cancels the running call.
  ::shutdown(c.fd(), SHUT_RDWR);
  // Shutting down both directions looks to the server like the end of its input, hence the reason
  // "eof".
  EXPECT_TRUE(s.backend->saw("closed eof"));
  EXPECT_TRUE(test_support::eventually([&] { return s.backend->last_cancelled(); }));
  s.backend->release_all();
}

// Requests written by a client that reads none of the answers.
std::string unread_requests(int n) {
  std::string out;
  // The line end is a separate literal because a raw string would keep the backslash and the n as
  // two characters.
  for (int i = 1; i <= n; ++i) out += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/list"})" "\n";
  return out;
}

TEST(McpSession, AClientThatStopsReadingStillEndsAndGivesItsSlotBack) {
  enum class End { Disconnect, Revoke, CloseAll };
  for (End end : {End::Disconnect, End::Revoke, End::CloseAll}) {
    SCOPED_TRACE(static_cast<int>(end));
    // With a single slot, one that is not given back would keep the next client out for good.
    Served s([](listener::ListenerOptions& o) { o.max_connections = 1; });
    {
      // The inner block decides when the client goes away. For Disconnect its destructor is the
      // event under test; for the other two it runs only after the server's close has been seen.
      Client c(s.dir.socket());
      ASSERT_TRUE(c.start_mcp());
      const std::string requests = unread_requests(2000);
      // The server has to keep reading although nobody takes its answers; otherwise the sending
      // would stall and return fewer bytes.
      ASSERT_EQ(c.send_unless_stalled(requests), requests.size());
      // Every request read and answered; the answers wait for a reader.
      EXPECT_TRUE(test_support::eventually([&] { return c.unread_by_server() == 0; }, 30s));
      if (end == End::Revoke) {
        EXPECT_EQ(s.handle->close_client("c-1"), 1u);
      } else if (end == End::CloseAll) {
        EXPECT_EQ(s.handle->close_all(), 1u);
      }
      if (end != End::Disconnect) {
        // The client is still connected and has read nothing, so the close must not wait for the
        // pending answers to be taken.
        EXPECT_TRUE(s.backend->saw("closed closed"));
      }
    }
    EXPECT_TRUE(test_support::eventually([&] { return s.handle->active_connections() == 0; }));
    // The only slot serves the next client.
    EXPECT_TRUE(test_support::eventually([&] {
      Client next(s.dir.socket());
      return next.start_mcp();
    }));
  }
}

TEST(McpSession, AClientThatNeverReadsIsClosedPastTheBacklog) {
  Served s;
  Client c(s.dir.socket());
  ASSERT_TRUE(c.start_mcp());
  // Each is answered at once with its 64 KiB id: 13 MiB of answers in all.
  const std::string line =
      R"({"jsonrpc":"2.0","id":")" + std::string(65'536, 'i') + R"(","method":"nothing/here"})" "\n";
  std::string all;
  for (int i = 0; i < 200; ++i) all += line;
  // The sending has to stop short. If all 200 lines went through, the server would be taking in
  // requests without end for a client that leaves the answers lying.
  EXPECT_LT(c.send_unless_stalled(all), all.size());
  // The reason tells this apart from a close on request, which would be "closed closed".
  EXPECT_TRUE(s.backend->saw("closed backlog"));
  EXPECT_TRUE(test_support::eventually([&] { return s.handle->active_connections() == 0; }));
}

TEST(McpSession, ACancelledCallIsToldAndNotAnswered) {
  Served s;
  s.backend->hold = true;
  Client c(s.dir.socket());
  ASSERT_TRUE(c.start_mcp());
  c.send_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"system_facts","arguments":{"server":"s1"}}})");
  // The cancellation should meet a call that is already running in the back end, not one still on
  // its way there.
  ASSERT_TRUE(test_support::eventually([&] { return s.backend->held() == 1; }));
  c.send_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  EXPECT_TRUE(test_support::eventually([&] { return s.backend->last_cancelled(); }));
  // The back end now finishes the cancelled call, and its late result has to be dropped.
  s.backend->release_all();
  // The id is free again and the next answer is the ping's.
  c.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  // A stray answer to the cancelled call would be read here first, with content in place of the
  // empty result.
  EXPECT_EQ(c.json().dump(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

// The bridge answered an over-long request itself and says so: the back end
// hears of it, and the session goes on.
TEST(McpSession, TheBridgesWordOfARefusedOverLongRequestReachesTheBackEnd) {
  Served s;
  Client c(s.dir.socket());
  ASSERT_TRUE(c.start_mcp());
  // A notification has no id and gets no answer, so the next line read below is the ping's.
  c.send_line(R"({"jsonrpc":"2.0","method":"notifications/varnhelm/oversize"})");
  EXPECT_TRUE(test_support::eventually([&] {
    const auto events = s.backend->events();
    // Only the start of the event is compared; what follows the blank is left open.
    return std::ranges::any_of(events, [](const std::string& e) { return e.starts_with("oversize "); });
  }));
  c.send_line(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(c.json().dump(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

TEST(McpSession, ProgressTokensGetHeartbeats) {
  // The short heartbeat lets two progress messages arrive quickly while the call is held.
  Served s([](listener::ListenerOptions& o) { o.heartbeat = 50ms; });
  s.backend->hold = true;
  Client c(s.dir.socket());
  ASSERT_TRUE(c.start_mcp());
  // The token in _meta is what asks for progress, and each heartbeat carries it back.
  c.send_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"system_facts","arguments":{"server":"s1"},"_meta":{"progressToken":"tok"}}})");
  auto first = c.json();
  EXPECT_EQ(first["method"], "notifications/progress");
  EXPECT_EQ(first["params"]["progressToken"], "tok");
  EXPECT_EQ(first["params"]["progress"], 1);
  EXPECT_EQ(first["params"]["message"], "Waiting for the user to approve in Varnhelm");
  // The value counts the heartbeats of this call, so it rises by one each time.
  EXPECT_EQ(c.json()["params"]["progress"], 2);
  s.backend->release_all();
  // Heartbeats may already be on their way when the call is released, so the answer need not be
  // the next message. Up to ten are read before the test gives up.
  for (int i = 0; i < 10; ++i) {
    auto m = c.json();
    if (m.contains("result")) {
      EXPECT_EQ(m["id"], 1);
      return;
    }
  }
  ADD_FAILURE() << "no answer";
}

}  // namespace
