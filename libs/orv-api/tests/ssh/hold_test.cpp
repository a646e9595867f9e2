// Lending a terminal's live connection to another service: which terminal is
// chosen, the holder count, and who closes the connection at the end.
#include <gtest/gtest.h>

#include "ssh/live_fixture.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace sshtest;
using namespace std::chrono_literals;

class SshHold : public SshLive {
 protected:
  std::optional<std::uint64_t> holders(const std::shared_ptr<orv_api::ssh::Connection>& conn) {
    std::lock_guard lock(state->held_mu);
    for (const auto& [c, n] : state->held) {
      if (c == conn) return n;
    }
    return std::nullopt;
  }
};

TEST_F(SshHold, LendsTheFirstLiveTerminalOfTheServer) {
  start({}, Json::object(), std::nullopt, Json::array({server("other", "127.0.0.1", 1)}));
  // "a" is still connecting, "b" lost its connection, "c" and "d" are live.
  add_session("a", nullptr);
  auto dropped = connect();
  add_session("b", dropped);
  dropped->close();
  auto conn_c = connect();
  auto c = add_session("c", conn_c);
  add_session("d", connect());

  auto lent = state->hold_tab_connection("s");
  ASSERT_TRUE(lent);
  EXPECT_EQ(lent->session_id, "c");
  EXPECT_EQ(lent->opened.conn, conn_c);
  EXPECT_EQ(lent->opened.conn_id, "c");
  EXPECT_EQ(lent->opened.entry.at("id"), "s");
  EXPECT_EQ(lent->opened.server_ref, c->server_ref);
  EXPECT_EQ(lent->opened.user_ref, c->user_ref);
  EXPECT_EQ(lent->hold.connection(), conn_c);
  EXPECT_FALSE(state->hold_tab_connection("other"));
  EXPECT_FALSE(state->hold_tab_connection("missing"));
}

TEST_F(SshHold, HoldsAreCountedAndTheLastOneOutClosesTheConnection) {
  start();
  auto conn = connect();
  add_session("a", conn);

  auto first = state->hold_tab_connection("s");
  auto second = state->hold_tab_connection("s");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(holders(conn), 2u);
  first.reset();
  EXPECT_EQ(holders(conn), 1u);
  second.reset();
  EXPECT_EQ(holders(conn), std::nullopt);
  // The terminal still uses it.
  EXPECT_FALSE(test_support::eventually([&] { return conn->is_closed(); }, 1s));

  // Closing the terminal while a hold lasts keeps the connection for the
  // holder; the hold's end closes it.
  auto held = state->hold_tab_connection("s");
  ASSERT_TRUE(held);
  state->drop_session("a", "closed by user");
  EXPECT_FALSE(state->session("a"));
  EXPECT_FALSE(test_support::eventually([&] { return conn->is_closed(); }, 1s));
  auto echoed = held->opened.conn->exec_capture("echo still-here", 4096, 20s);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_NE(echoed->find("still-here"), std::string::npos);
  held.reset();
  EXPECT_TRUE(test_support::eventually([&] { return conn->is_closed(); }, 20s));
}

}  // namespace
