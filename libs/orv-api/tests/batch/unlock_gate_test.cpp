#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "orv_api/batch/unlock_gate.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace orv_api::batch;
using orv_ssh::records::DeferredError;
using Answer = std::expected<orv_vault::SecretString, DeferredError>;

// A password manager profile shared by several servers: a resolution while
// it is locked is an unlock attempt, which the test lets succeed or refuse.
struct Profile {
  std::atomic<bool> unlocked{false};
  std::atomic<int> unlocks{0};
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<int> fetches{0};
  std::promise<bool> decision;  // true: the unlock succeeds
  std::shared_future<bool> decided = decision.get_future().share();
};

// Answers on a thread of its own, as the password manager's does.
class FakeDeferred final : public orv_ssh::connect::DeferredSecret {
 public:
  explicit FakeDeferred(std::shared_ptr<Profile> p) : p_(std::move(p)) {}
  std::future<Answer> resolve(bool) override {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    std::thread([p = p_, promise] {
      const int now = ++p->inside;
      for (int seen = p->most_inside; now > seen && !p->most_inside.compare_exchange_weak(seen, now);) {
      }
      Answer a = orv_vault::SecretString("pw");
      if (!p->unlocked) {
        ++p->unlocks;
        if (p->decided.get()) {
          p->unlocked = true;
        } else {
          a = std::unexpected(DeferredError::cancelled());
        }
      }
      ++p->fetches;
      --p->inside;
      promise->set_value(std::move(a));
    }).detach();
    return future;
  }
  bool manual_allowed() override { return true; }

 private:
  std::shared_ptr<Profile> p_;
};

std::shared_ptr<orv_ssh::connect::DeferredSecret> server_of(const std::shared_ptr<Profile>& p,
                                                            std::shared_ptr<UnlockGate> gate,
                                                            std::stop_token stop = {}) {
  return gated_deferred(std::make_shared<FakeDeferred>(p), [p] { return p->unlocked.load(); }, std::move(gate),
                        std::move(stop));
}

// Five servers of one profile resolve their passwords at the same time.
std::vector<Answer> five_servers(const std::shared_ptr<Profile>& p, const std::shared_ptr<UnlockGate>& gate,
                                 bool unlock) {
  std::vector<std::shared_ptr<orv_ssh::connect::DeferredSecret>> secrets;
  std::vector<std::future<Answer>> pending;
  for (int i = 0; i < 5; ++i) {
    secrets.push_back(server_of(p, gate));
    pending.push_back(secrets.back()->resolve(false));
  }
  EXPECT_TRUE(test_support::eventually([&] { return p->unlocks == 1; }));
  p->decision.set_value(unlock);
  std::vector<Answer> answers;
  for (auto& f : pending) answers.push_back(f.get());
  EXPECT_FALSE(secrets[0]->manual_allowed());
  return answers;
}

TEST(BatchUnlockGate, FiveServersOfALockedProfileUnlockItOnce) {
  auto p = std::make_shared<Profile>();
  const auto answers = five_servers(p, std::make_shared<UnlockGate>(), true);
  for (const auto& a : answers) {
    ASSERT_TRUE(a);
    EXPECT_EQ(a->view(), "pw");
  }
  EXPECT_EQ(p->unlocks, 1);
  EXPECT_TRUE(test_support::eventually([&] { return p->fetches == 5; }));
  EXPECT_EQ(p->most_inside, 1);  // nobody else fetched while the unlock was open
}

TEST(BatchUnlockGate, ARefusedUnlockIsNotAskedAgainWithinTheJob) {
  auto p = std::make_shared<Profile>();
  const auto answers = five_servers(p, std::make_shared<UnlockGate>(), false);
  for (const auto& a : answers) {
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind, DeferredError::Kind::Cancelled);
  }
  EXPECT_EQ(p->unlocks, 1);
  EXPECT_EQ(p->fetches, 1);

  // Another job has gates of its own and asks again.
  auto later = std::make_shared<Profile>();
  later->decision.set_value(true);
  UnlockGates other;
  EXPECT_TRUE(server_of(later, other.gate("work"))->resolve(false).get());
  EXPECT_EQ(later->unlocks, 1);
  EXPECT_EQ(other.gate("work"), other.gate("work"));
  EXPECT_NE(other.gate("work"), other.gate("home"));
}

TEST(BatchUnlockGate, AnAbandonedAttemptLetsTheGateGo) {
  auto p = std::make_shared<Profile>();
  auto gate = std::make_shared<UnlockGate>();
  std::stop_source stop;
  auto first = server_of(p, gate, stop.get_token());
  auto abandoned = first->resolve(false);
  ASSERT_TRUE(test_support::eventually([&] { return p->unlocks == 1; }));
  auto second = server_of(p, gate);
  auto next = second->resolve(false);
  stop.request_stop();  // the first server's time ran out while its unlock was open
  const Answer gave_up = abandoned.get();
  ASSERT_FALSE(gave_up);
  EXPECT_EQ(gave_up.error().kind, DeferredError::Kind::Cancelled);
  // Not a refusal: the next server goes in and tries.
  ASSERT_TRUE(test_support::eventually([&] { return p->unlocks == 2; }));
  p->decision.set_value(true);
  EXPECT_TRUE(next.get());
}

}  // namespace
