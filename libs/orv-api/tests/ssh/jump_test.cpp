// Jump-host connections against real sshd: the pool's sharing, linger and
// stale entries with an injected dial, and hop leases opened through the hops
// before them with a real login to the target through the leased hop.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "ssh/fixture.hpp"
#include "test_support/ports.hpp"
#include "test_support/sshd_chain.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace sshtest;
using namespace std::chrono_literals;
using orv_api::jump::JumpLease;
using orv_api::jump::JumpPool;
using orv_ssh::failure::OpenError;
using orv_ssh::records::Purpose;
using Conn = std::shared_ptr<orv_ssh::session::SshConnection>;

class SshJump : public SshApi {
 protected:
  // Catalogue: h0 (reached directly), h1 through h0, t through h1, one sshd
  // each; every login by key as the current user.
  void start(std::chrono::nanoseconds linger, Json extra_servers = Json::array()) {
    ASSERT_TRUE(chain.start());
    const std::string user = test_support::current_user();
    Json list = Json::array();
    const char* names[] = {"h0", "h1", "t"};
    for (std::size_t i = 0; i < 3; ++i) {
      Json extra{{"username", user}, {"authMethod", "key"}};
      if (i > 0) extra["via"] = Json{{"serverId", names[i - 1]}};
      list.push_back(server(names[i], "127.0.0.1", chain.hop(i).port(), extra));
    }
    for (auto& s : extra_servers) list.push_back(s);
    open(list, std::nullopt, linger);
    for (std::size_t i = 0; i < 3; ++i) {
      account(names[i], user, orv_vault::types::VaultKind::Key, std::nullopt, chain.key().private_path.string());
      ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", chain.hop(i).port(), chain.hop(i).host_key_blob()));
    }
  }

  // A direct login to a catalogue server, the way a first hop is dialled.
  std::expected<Conn, OpenError> dial_direct(const ServerEntry& e) {
    ++dials;
    auto plan = orv_api::ssh::secret_for(*core(), e);
    if (!plan) return std::unexpected(OpenError::failed(plan.error().message));
    auto prepared = inner->prepare(e, *plan, Purpose::Tunnel, orv_api::prompts::new_id(), std::nullopt, "main");
    if (!prepared) return std::unexpected(OpenError::failed(prepared.error()));
    auto opened = orv_ssh::connect::open_client(std::move(prepared->options), e,
                                                orv_api::ssh::credential_of(*plan), prepared->env);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return opened->connection;
  }
  JumpPool::Dial dial_h0() {
    return [this] { return dial_direct(entry("h0")); };
  }

  test_support::SshdChain chain{3};
  std::atomic<int> dials{0};
};

TEST_F(SshJump, ConcurrentAcquiresShareOneDialAndTheLastLeaseLingers) {
  start(1s);
  JumpPool pool(core()->runtime, 1500ms);
  std::atomic<bool> second_started{false};
  const auto slow = [&]() -> std::expected<Conn, OpenError> {
    EXPECT_TRUE(test_support::eventually([&] { return second_started.load(); }));
    return dial_direct(entry("h0"));
  };
  auto first = std::async(std::launch::async, [&] { return pool.acquire("h0", "id", slow); });
  auto second = std::async(std::launch::async, [&] {
    second_started = true;
    return pool.acquire("h0", "id", slow);
  });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b) << (a ? b.error().message() : a.error().message());
  EXPECT_EQ(dials, 1);
  EXPECT_EQ(a->connection(), b->connection());
  EXPECT_TRUE(a->pooled());
  EXPECT_EQ(pool.lease_count("h0"), 2u);

  // Handed back and taken again within the linger: the same connection, and
  // its linger is called off.
  const Conn conn = a->connection();
  a = std::unexpected(OpenError::cancelled());
  b = std::unexpected(OpenError::cancelled());
  EXPECT_EQ(pool.lease_count("h0"), 0u);
  auto again = pool.take_live("h0", "id");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->connection(), conn);
  EXPECT_FALSE(test_support::eventually([&] { return conn->is_closed(); }, 3s));

  // Without a lease the connection goes after the linger.
  again.reset();
  EXPECT_TRUE(test_support::eventually([&] { return !pool.lease_count("h0") && conn->is_closed(); }, 20s));
  EXPECT_FALSE(pool.take_live("h0", "id"));
}

TEST_F(SshJump, FailuresAreNotSharedAndStaleConnectionsAreNotHandedOut) {
  start(30s);
  JumpPool pool(core()->runtime);
  // A failed dial leaves nothing behind; the next acquire dials on its own.
  auto failed = pool.acquire("h0", "id", [&]() -> std::expected<Conn, OpenError> {
    ++dials;
    return std::unexpected(OpenError::failed("refused"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "refused");
  EXPECT_FALSE(pool.lease_count("h0"));
  auto lease = pool.acquire("h0", "id", dial_h0());
  ASSERT_TRUE(lease) << lease.error().message();
  EXPECT_EQ(dials, 2);

  // A hop whose host, port or user changed since it was dialled gets a new
  // connection; the lease on the old one is dropped without touching it.
  auto changed = pool.acquire("h0", "id-after-edit", dial_h0());
  ASSERT_TRUE(changed);
  EXPECT_EQ(dials, 3);
  EXPECT_NE(changed->connection(), lease->connection());
  const Conn old = lease->connection();
  lease = std::unexpected(OpenError::cancelled());
  EXPECT_EQ(pool.lease_count("h0"), 1u);
  EXPECT_FALSE(pool.take_live("h0", "id"));  // the edit back is stale too
  EXPECT_FALSE(pool.lease_count("h0"));
  EXPECT_FALSE(old->is_closed());  // the lease holder closed nothing

  // A connection that ended is removed at the next look.
  auto fresh = pool.acquire("h0", "id", dial_h0());
  ASSERT_TRUE(fresh);
  fresh->connection()->close();
  EXPECT_FALSE(pool.take_live("h0", "id"));
  EXPECT_FALSE(pool.lease_count("h0"));

  // A borrowed lease leaves its owner's connection open and the pool alone.
  {
    JumpLease borrowed = JumpPool::borrow("h0", old);
    EXPECT_FALSE(borrowed.pooled());
  }
  EXPECT_FALSE(old->is_closed());
  EXPECT_FALSE(pool.lease_count("h0"));
}

TEST_F(SshJump, AnAbandonedWaiterLeavesTheQueueWorking) {
  start(30s);
  JumpPool pool(core()->runtime);
  std::atomic<bool> dialling{false};
  std::atomic<bool> release{false};
  auto dialler = std::async(std::launch::async, [&] {
    return pool.acquire("h0", "id", [&]() -> std::expected<Conn, OpenError> {
      dialling = true;
      EXPECT_TRUE(test_support::eventually([&] { return release.load(); }, 30s));
      return dial_direct(entry("h0"));
    });
  });
  ASSERT_TRUE(test_support::eventually([&] { return dialling.load(); }));
  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] { return pool.acquire("h0", "id", dial_h0(), stop.get_token()); });
  stop.request_stop();
  auto abandoned = waiter.get();
  ASSERT_FALSE(abandoned);
  EXPECT_TRUE(abandoned.error().is_cancelled());
  release = true;
  auto dialled = dialler.get();
  ASSERT_TRUE(dialled) << dialled.error().message();
  auto later = pool.acquire("h0", "id", dial_h0());
  ASSERT_TRUE(later);
  EXPECT_EQ(later->connection(), dialled->connection());
  EXPECT_EQ(dials, 1);
}

TEST_F(SshJump, LeasedHopCarriesALoginToTheTarget) {
  start(30s);
  const auto target = entry("t");
  auto hops = inner->hops_for(target, "req");
  ASSERT_TRUE(hops && hops->size() == 2u);

  // Two connections through the same last hop at once: one login per hop.
  auto first = std::async(std::launch::async,
                          [&] { return inner->lease_hop(*hops, 1, 3, "req-1", "main", nullptr, Purpose::Tunnel); });
  auto second = std::async(std::launch::async,
                           [&] { return inner->lease_hop(*hops, 1, 3, "req-2", "main", nullptr, Purpose::Tunnel); });
  auto lease = first.get();
  auto other = second.get();
  ASSERT_TRUE(lease && other) << (lease ? other.error().message() : lease.error().message());
  EXPECT_EQ(lease->connection(), other->connection());
  EXPECT_EQ(inner->pool().lease_count("h1"), 2u);
  EXPECT_EQ(inner->pool().lease_count("h0"), 1u);  // held by h1's parent link
  EXPECT_EQ(lease->connection()->lost_jump(), std::nullopt);
  EXPECT_TRUE(sink->named("ssh:hostKeyPrompt").empty());

  auto plan = orv_api::ssh::secret_for(*core(), target);
  ASSERT_TRUE(plan);
  auto prepared = inner->prepare(target, *plan, Purpose::Shell, "conn-t", std::nullopt, "main");
  ASSERT_TRUE(prepared);
  prepared->options.chain.hops = orv_api::ssh::via_refs(*hops);
  prepared->options.chain.step = 3;
  prepared->options.chain.total = 3;
  prepared->options.parent = lease->connection();
  auto opened = orv_ssh::connect::open_client(std::move(prepared->options), target,
                                              orv_api::ssh::credential_of(*plan), prepared->env);
  ASSERT_TRUE(opened) << opened.error().message();
  auto echoed = opened->connection->exec_capture("echo through-the-chain", 4096, 30s);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_NE(echoed->find("through-the-chain"), std::string::npos);
  EXPECT_TRUE(chain.hop(1).wait_for_log(chain.forwarded(1)));

  // A live terminal to the hop itself is reused without the pool.
  const Conn tab = lease->connection();
  orv_api::ssh::Inner with_tab(core(), JumpPool(core()->runtime),
                               [&](std::string_view id) { return id == "h1" ? tab : nullptr; });
  auto borrowed = with_tab.lease_hop(*hops, 1, 3, "req-3", "main", nullptr, Purpose::Tunnel);
  ASSERT_TRUE(borrowed);
  EXPECT_FALSE(borrowed->pooled());
  EXPECT_EQ(borrowed->connection(), tab);
  EXPECT_FALSE(with_tab.pool().lease_count("h1"));
}

TEST_F(SshJump, AFailingHopReportsItselfAndKeepsTheHopsBefore) {
  const std::uint16_t closed = test_support::free_port();
  start(30s);
  std::vector<ServerEntry> hops{entry("h0"), entry("h1")};
  hops[1].json()["port"] = closed;
  // A tunnel's chain ends at its last hop: two logins in all.
  auto lease = inner->lease_hop(hops, 1, 2, "req", "main", nullptr, Purpose::Shell);
  ASSERT_FALSE(lease);
  EXPECT_FALSE(lease.error().is_cancelled());
  EXPECT_NE(lease.error().message().find("n-h1"), std::string_view::npos) << lease.error().message();
  EXPECT_NE(lease.error().message().find("step 2 of 2"), std::string_view::npos) << lease.error().message();
  EXPECT_FALSE(inner->pool().lease_count("h1"));
  EXPECT_EQ(inner->pool().lease_count("h0"), 0u);  // lingering for the next try

  // The first hop of a chain whose proxy command is switched off fails before
  // any connection is made.
  std::vector<ServerEntry> proxied{entry("h0")};
  proxied[0].json()["id"] = "p0";
  proxied[0].json()["proxyCommand"] = Json{{"command", "nc %h %p"}, {"reviewed", true}};
  auto refused = inner->lease_hop(proxied, 0, 1, "req", "main", nullptr, Purpose::Tunnel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), orv_i18n::Msg("be.api.ssh.proxyCommandOff").render());
  EXPECT_FALSE(inner->pool().lease_count("p0"));
}

}  // namespace
