// The password and certificate questions of a handshake, their pins, and
// the handshake budget that stops while a question is open.
#include "orv_api/remote/prompts.hpp"
#include "remote/service_fixture.hpp"

namespace remotetest {
namespace {

using orv_api::remote::BudgetOptions;
using orv_api::remote::Certs;
using orv_api::remote::Creds;
using orv_api::remote::Gauge;
using orv_api::remote::GaugeHold;
using orv_vnc::negotiate::Fingerprint;

// Fixture whose questions are answered from the test thread: a question is found among the sink's
// recorded events, and its answer goes in by request id through the core's prompts. The ids dealt
// with are kept, so several questions of one event are answered in turn. Creds and Certs made here
// share one gauge, which a test can also hand to a budget.
class RemotePrompts : public RemoteFixture {
 protected:
  // Answers the next question of that event with `value`; its payload.
  Json answer_next(std::string_view event, Json value) {
    // Stays null when no question opens in time. The EXPECT only records that failure, so the
    // caller goes on with a null payload.
    Json payload;
    EXPECT_TRUE(eventually([&] {
      for (const auto& e : sink->named(event)) {
        const Json& p = e.args.at(0);
        // A withdrawal comes under the same event name as the question it takes back and must not
        // be answered.
        if (p.contains("withdraw")) continue;
        const std::string rid = p["requestId"].get<std::string>();
        // The sink keeps old events, so an id that was used before or is no longer open is passed
        // over, and polling goes on until a new one turns up.
        if (answered.contains(rid) || !api->core()->prompts.is_open(rid)) continue;
        answered.insert(rid);
        payload = p;
        api->core()->prompts.answer(rid, value);
        return true;
      }
      return false;
    }));
    return payload;
  }
  // Counts every question sent so far, answered or not, but no withdrawals.
  std::size_t asked(std::string_view event) const {
    std::size_t n = 0;
    for (const auto& e : sink->named(event)) n += e.args.at(0).contains("withdraw") ? 0 : 1;
    return n;
  }
  // Runs the check on the runtime while the test answers from here.
  std::future<bool> check_async(std::shared_ptr<Certs> certs, Fingerprint digest) {
    // The handler runs on the runtime, perhaps after this call has returned, so it shares the
    // promise. It also holds `certs`, which keeps the object alive under its own coroutine when
    // the caller passed a temporary. An exception in the check reads as a refusal.
    auto done = std::make_shared<std::promise<bool>>();
    auto future = done->get_future();
    asio::co_spawn(api->core()->runtime->io(), certs->check(digest),
                   [done, certs](std::exception_ptr e, bool ok) { done->set_value(!e && ok); });
    return future;
  }
  // Host and port come from the session's entry, so the pins a check uses are those the tests read
  // and write directly under the same host and port.
  std::shared_ptr<Certs> certs_for(const std::string& id, bool rdp, bool pinned_only) {
    auto s = session(id);
    return std::make_shared<Certs>(s->entry.host(), inner(), s, gauge, 1, s->entry.port(), rdp, pinned_only);
  }

  std::set<std::string> answered;
  std::shared_ptr<Gauge> gauge = std::make_shared<Gauge>(0);
};

// All bytes are equal, so two different fill values give two different fingerprints.
Fingerprint digest(std::uint8_t fill) {
  Fingerprint d{};
  d.fill(fill);
  return d;
}

TEST_F(RemotePrompts, StoredPasswordFirstThenTheUserIsAsked) {
  const std::string id = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  Creds creds(inner(), session(id), gauge, 1, orv_vault::SecretString("saved"), false);
  auto first = run(creds.get(false));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->password.view(), "saved");
  EXPECT_FALSE(first->user);
  EXPECT_TRUE(creds.used_stored());
  EXPECT_EQ(asked("ssh:passwordPrompt"), 0u);
  EXPECT_EQ(state_of(id), State::Authenticating);

  // The stored password is offered once; an empty answer is a typed password.
  auto second = std::async(std::launch::async, [&] { return run(creds.get(false)); });
  const Json q = answer_next("ssh:passwordPrompt", Json(""));
  // The whole payload is compared, so an extra key fails as well. The request id is not known
  // beforehand and is spliced in. There is no "reason", as this Creds was not made as a retry.
  EXPECT_EQ(q, Json::parse(R"({"requestId":")" + q["requestId"].get<std::string>() +
                           R"(","host":"vnc.test","port":5900,"serverName":"Desk","username":"","prompt":"VNC password","kind":"vnc"})"));
  auto typed = second.get();
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->password.view(), "");
  EXPECT_FALSE(creds.used_stored());
  auto success = creds.take_success();
  ASSERT_TRUE(success);
  // The second of the pair is true after a typed password. Taking it empties it, so the next call
  // gives nothing.
  EXPECT_TRUE(success->second);
  EXPECT_FALSE(creds.take_success());
  EXPECT_EQ(gauge->load(), 0u);
}

TEST_F(RemotePrompts, RetriesSayRejectedAndCancelledQuestionsGiveNothing) {
  const std::string id = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  // With nothing stored the user is asked at once, and the last argument makes that first question
  // carry the reason "rejected".
  Creds retry(inner(), session(id), gauge, 1, std::nullopt, true);
  auto pending = std::async(std::launch::async, [&] { return run(retry.get(false)); });
  ASSERT_TRUE(eventually([&] { return gauge->load() == 1; }));
  // A null answer is a cancel and yields no credentials, unlike the empty string in the test
  // above, which is a password.
  const Json q = answer_next("ssh:passwordPrompt", nullptr);
  EXPECT_EQ(q["reason"], "rejected");
  EXPECT_FALSE(pending.get());
  EXPECT_EQ(gauge->load(), 0u);
  // The question went to the owning window.
  EXPECT_EQ(sink->named("ssh:passwordPrompt")[0].window, "w1");

  // A user name is wanted and the entry has none: nobody is asked.
  Creds user(inner(), session(id), gauge, 1, orv_vault::SecretString("kept"), false);
  EXPECT_FALSE(run(user.get(true)));
  EXPECT_EQ(asked("ssh:passwordPrompt"), 1u);
  // The refused get(true) did not use up the stored password: it is still there to be offered.
  auto kept = run(user.get(false));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->password.view(), "kept");
}

TEST_F(RemotePrompts, AnAbortedQuestionIsWithdrawn) {
  const std::string id = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  auto creds = std::make_shared<Creds>(inner(), session(id), gauge, 1, std::nullopt, false);
  auto task = orv_api::remote::Task::spawn(api->core()->runtime->io().get_executor(),
                                           [creds]() -> asio::awaitable<void> { co_await creds->get(false); });
  // Abort only once the question is open, or there would be nothing to withdraw.
  ASSERT_TRUE(eventually([&] { return gauge->load() == 1; }));
  task->abort();
  ASSERT_TRUE(eventually([&] { return task->done(); }));
  // The count must be given back on abort too: a gauge left at 1 would pause a budget sharing it
  // for good.
  EXPECT_EQ(gauge->load(), 0u);
  const auto events = sink->named("ssh:passwordPrompt");
  // The question itself, then its withdrawal.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].args.at(0)["withdraw"], true);
}

TEST_F(RemotePrompts, VncCertificateIsPinnedOnceAcceptedAndTrustedAfter) {
  const std::string id = connect("v1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  auto certs = certs_for(id, false, false);

  auto first = check_async(certs, digest(1));
  const Json q = answer_next("ssh:hostKeyPrompt", Json(true));
  EXPECT_TRUE(first.get());
  EXPECT_EQ(q["kind"], "tls");
  EXPECT_EQ(q["algorithm"], "x509-sha256");
  EXPECT_FALSE(q.contains("protocol"));
  EXPECT_FALSE(q.contains("previousFingerprint"));
  {
    // The lock is kept to this block because the next check looks at the same pins.
    auto known = api->core()->known_hosts.lock();
    EXPECT_EQ(known->check_pinned("vnc-tls", "vnc.test", 5900, digest(1)).outcome,
              orv_store::known_hosts::HostKeyCheck::Outcome::Match);
  }
  // No one answers here. The pin made by the first check settles it, and the count of questions
  // stays at 1.
  EXPECT_TRUE(check_async(certs, digest(1)).get());
  EXPECT_EQ(asked("ssh:hostKeyPrompt"), 1u);
  EXPECT_EQ(state_of(id), State::Connecting);  // VNC announces at the password step

  const auto trust = audit->named("remote.cert.trust");
  ASSERT_EQ(trust.size(), 2u);
  EXPECT_EQ((*trust[0].fields.detail)["result"], "new");
  EXPECT_EQ((*trust[1].fields.detail)["result"], "trusted");
  EXPECT_EQ((*trust[1].fields.detail)["fp"], q["fingerprint"]);
  EXPECT_FALSE(trust[1].fields.detail->contains("kind"));

  // Only the JSON value true accepts.
  for (const Json& answer : {Json("true"), Json(1), Json(false)}) {
    // A refusal leaves the old pin in place: digest(2) is asked about again in each round, each
    // time with the fingerprint of digest(1) as the previous one.
    auto changed = check_async(certs, digest(2));
    const Json asked_again = answer_next("ssh:hostKeyPrompt", answer);
    EXPECT_FALSE(changed.get()) << answer.dump();
    EXPECT_EQ(asked_again["previousFingerprint"], q["fingerprint"]);
    EXPECT_EQ((*audit->named("remote.cert.trust").back().fields.detail)["result"], "rejected");
  }
}

TEST_F(RemotePrompts, RdpCertificatesAnnounceAuthenticatingAndHonourPinnedOnly) {
  const std::string id = connect("r1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  {
    // Pinned by hand, so that digest(8) below counts as a changed certificate and not as a new
    // one.
    auto known = api->core()->known_hosts.lock();
    ASSERT_TRUE(known->trust_pinned("rdp-tls", "rdp.test", 3389, digest(7)));
  }
  // Changed with "trust-pinned": refused without a question.
  EXPECT_FALSE(check_async(certs_for(id, true, true), digest(8)).get());
  EXPECT_EQ(asked("ssh:hostKeyPrompt"), 0u);
  auto rejected = *audit->named("remote.cert.trust").back().fields.detail;
  EXPECT_EQ(rejected["result"], "rejected");
  EXPECT_EQ(rejected["kind"], "rdp-tls");

  // Changed otherwise: asked, with the protocol before the old fingerprint.
  auto changed = check_async(certs_for(id, true, false), digest(8));
  const Json q = answer_next("ssh:hostKeyPrompt", Json(true));
  EXPECT_TRUE(changed.get());
  // Collected in the payload's own order, so the comparison covers the order of the keys too.
  std::vector<std::string> keys;
  for (const auto& [k, v] : q.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"requestId", "host", "port", "fingerprint", "algorithm", "kind",
                                            "protocol", "previousFingerprint"}));
  EXPECT_EQ((*audit->named("remote.cert.trust").back().fields.detail)["result"], "changed-accepted");
  EXPECT_EQ(state_of(id), State::Authenticating);
}

TEST_F(RemotePrompts, TheBudgetCountsOnlyTicksWithoutAnOpenQuestion) {
  // Work that takes 100 short ticks of its own.
  auto slow = []() -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < 100; ++i) {
      timer.expires_after(std::chrono::milliseconds(2));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return 42;
  };
  // Five ticks of 1 ms are spent after about 5 ms, while the work needs at least 100 waits of 2
  // ms, that is 200 ms.
  const BudgetOptions budget{std::chrono::milliseconds(1), 5};

  auto spent = run(orv_api::remote::with_budget(slow(), gauge, budget));
  EXPECT_FALSE(spent);

  // Holds the gauge up to the end of the test, as an open question would. The same work under the
  // same budget now runs to its end.
  GaugeHold open(gauge);
  auto paused = run(orv_api::remote::with_budget(slow(), gauge, budget));
  ASSERT_TRUE(paused);
  EXPECT_EQ(*paused, 42);
}

// A budget awaited on a runtime of several threads with no strand: each
// round's loser is cancelled while the winner's thread may not be the one
// the loser runs on. Busy work against two short ticks, many times over.
TEST(RemoteBudget, RacesSafelyOnARuntimeOfSeveralThreads) {
  asio::io_context io;
  // Keeps run() from returning while no work is queued, before the first round and between rounds.
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  auto busy = []() -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Never returns by itself, so a round can end only through its budget.
    for (;;) {
      timer.expires_after(std::chrono::microseconds(0));
      co_await timer.async_wait(asio::use_awaitable);
    }
  };
  auto gauge = std::make_shared<Gauge>(0);
  int spent = 0;
  for (int round = 0; round < 20000; ++round) {
    std::promise<bool> done;
    // The tick moves from 0 to 49 microseconds and round again, so the budget runs out at varying
    // points of the work: round 73 gets two ticks of 23 microseconds.
    const BudgetOptions budget{std::chrono::microseconds(round % 50), 2};
    asio::co_spawn(io, orv_api::remote::with_budget(busy(), gauge, budget),
                   [&done](std::exception_ptr e, std::expected<int, orv_api::remote::BudgetTimeout> r) {
                     // Only a plain timeout counts. An exception makes the round miss and the
                     // total below fall short of 20000.
                     done.set_value(!e && !r);
                   });
    spent += done.get_future().get() ? 1 : 0;
  }
  EXPECT_EQ(spent, 20000);
  // The guard has to go before the joins, since run() does not return while it is held.
  work.reset();
  for (auto& t : threads) t.join();
}

TEST_F(RemotePrompts, ACertificateQuestionOpenLongerThanTheBudgetDoesNotSpendIt) {
  const std::string id = connect("r1");
  ASSERT_TRUE(eventually([&] { return script.count() == 1; }));
  auto certs = certs_for(id, true, false);
  // Scaled down from 30 one-second ticks; the check's own work before and
  // after the question fits in it with room.
  const BudgetOptions budget{std::chrono::milliseconds(20), 30};
  // The captured `certs` lives in the lambda object and not in the coroutine's frame, so `checked`
  // has to stay in scope while the check runs.
  auto checked = [certs]() -> asio::awaitable<bool> { co_return co_await certs->check(digest(3)); };
  // An empty optional stands for a spent budget or an exception, which keeps both apart from the
  // plain false of a declined certificate.
  auto done = std::make_shared<std::promise<std::optional<bool>>>();
  auto ours = done->get_future();
  asio::co_spawn(api->core()->runtime->io(), orv_api::remote::with_budget(checked(), gauge, budget),
                 [done](std::exception_ptr e, std::expected<bool, orv_api::remote::BudgetTimeout> r) {
                   done->set_value(!e && r ? std::optional<bool>(*r) : std::nullopt);
                 });
  // Both are awaited because ticks stop counting only while the gauge is up, and the event alone
  // does not show that.
  ASSERT_TRUE(eventually([&] { return asked("ssh:hostKeyPrompt") == 1 && gauge->load() == 1; }));

  // A budget twice as long, started later and never paused, runs out
  // first: ours has waited through all of its own ticks by then.
  auto never = []() -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
    co_return 0;
  };
  // It has a gauge of its own at zero, so the open question does not pause it. It takes 60 ticks
  // of 20 ms, about 1.2 s, against 600 ms for ours.
  EXPECT_FALSE(run(orv_api::remote::with_budget(never(), std::make_shared<Gauge>(0),
                                                BudgetOptions{std::chrono::milliseconds(20), 60})));
  EXPECT_EQ(ours.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Declined, so that nothing but the answer is left to do.
  answer_next("ssh:hostKeyPrompt", false);
  // A bounded wait, so that a check that hangs fails the test and does not block it in get().
  ASSERT_EQ(ours.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(ours.get(), std::optional<bool>(false));
  EXPECT_EQ(gauge->load(), 0u);
}

}  // namespace
}  // namespace remotetest
