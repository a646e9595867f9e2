// A live terminal session whose network breaks, through a relay in front of
// the real sshd: what the tab, the terminal and the audit row are told, and
// that nothing waits for a network that has stopped answering.
#include <gtest/gtest.h>

#include "ssh/service_fixture.hpp"
#include "test_support/fault_relay.hpp"

namespace sshtest {
namespace {

using namespace std::chrono_literals;

class RelayedSessionFault : public SshServiceFx {
 protected:
  // Server "r" is server "s" reached through the relay; `fields` go to both.
  void start_relayed(Json fields = Json::object()) {
    start({}, fields, {}, [&] {
      relay = std::make_unique<test_support::FaultRelay>(sshd->port());
      Json extra{{"username", user}, {"authMethod", "key"}};
      for (auto& [k, v] : fields.items()) extra[k] = v;
      return Json::array({server("r", "127.0.0.1", relay->port(), extra)});
    });
    account("r", user, orv_vault::types::VaultKind::Key, std::nullopt, key.private_path.string());
    ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", relay->port(), sshd->host_key_blob()));
  }
  void TearDown() override {
    if (relay) relay->stall(false);
    SshServiceFx::TearDown();
    relay.reset();
  }
  std::string live_relayed() {
    const std::string id = open_session("main", "r");
    EXPECT_TRUE(reached(id, "connected")) << Json(states(id)).dump();
    EXPECT_TRUE(run(id, "echo up-$((2*21))\n", "up-42"));
    return id;
  }
  std::string close_reason(const std::string& id) {
    auto closed = audited("ssh.close", id);
    if (closed.size() != 1) return "(" + std::to_string(closed.size()) + " ssh.close records)";
    return (*closed[0].fields.detail)["reason"].get<std::string>();
  }

  std::unique_ptr<test_support::FaultRelay> relay;
};

// The connection is cut under a live session without the server's goodbye:
// the session is lost, said in the program's language (a reset or a close
// by the far end, whichever the cut looks like), and the audit row keeps the
// same words in its fixed language.
TEST_F(RelayedSessionFault, ACutConnectionIsLostInBothLanguages) {
  start_relayed();
  for (const char* lang : {"en", "ko"}) {
    SCOPED_TRACE(lang);
    orv_i18n::set_language(lang);
    const std::string id = live_relayed();
    relay->cut();
    ASSERT_TRUE(gone(id));
    const Json last = states(id).back();
    ASSERT_EQ(last.size(), 3u) << last.dump();
    EXPECT_EQ(last[0], "error");
    const bool reset = last[2] == "network";
    EXPECT_EQ(last[2], reset ? "network" : "server");
    const orv_i18n::Msg lost(reset ? "be.ssh.session.lostReset" : "be.ssh.session.lostClosed");
    EXPECT_EQ(last[1], lost.render_in(lang));
    EXPECT_EQ(close_reason(id), lost.render_in("ko"));
  }
  orv_i18n::set_language("en");
  // The program still connects through the relay once the cut is over.
  EXPECT_FALSE(live_relayed().empty());
}

// The server's end of the network stops answering with the sockets open:
// keep-alives declare the session lost within interval × (count + 1), and
// the session leaves the registry on its own.
TEST_F(RelayedSessionFault, AStalledConnectionIsLostByItsKeepAlives) {
  start_relayed(Json{{"terminal", Json{{"keepaliveSec", 1}, {"keepaliveCountMax", 2}}}});
  const std::string id = live_relayed();
  const auto stalled_at = std::chrono::steady_clock::now();
  relay->stall(true);
  ASSERT_TRUE(gone(id));
  const auto took = std::chrono::steady_clock::now() - stalled_at;
  // Three intervals, with room for a busy machine but far below any
  // connection or socket time-out.
  EXPECT_LT(took, 12s);
  EXPECT_EQ(states(id).back(),
            Json::array({"error", orv_i18n::Msg("be.ssh.session.lostTimeout").render_in("en"), "keepalive"}));
  EXPECT_EQ(close_reason(id), orv_i18n::Msg("be.ssh.session.lostTimeout").render_in("ko"));
}

// Without keep-alives nothing can tell a stall from a quiet shell; what the
// user does meanwhile still answers, and closing the tab ends it at once.
TEST_F(RelayedSessionFault, AStalledSessionWithoutKeepAlivesStillClosesAtOnce) {
  start_relayed(Json{{"terminal", Json{{"keepaliveSec", 0}}}});
  const std::string id = live_relayed();
  relay->stall(true);
  type(id, "echo never-seen\n");
  ASSERT_TRUE(call("ssh:resize", {id, 100, 30}));
  const auto closing = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("ssh:close", {id}));
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s);
  EXPECT_EQ(service->state()->session(id), nullptr);
  EXPECT_EQ(close_reason(id), "closed by user");
}

}  // namespace
}  // namespace sshtest
