// The watcher: one reload after a burst of changes has settled, the marker
// and a change of mode count as changes, and stopping is prompt and final.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "orv_policy/manager.hpp"
#include "support.hpp"
#include "test_support/scratch.hpp"
#include "test_support/threads.hpp"
#include "test_support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv_policy::manager::PolicyManager;
using orv_policy::model::PolicyInfo;
using Clock = std::chrono::steady_clock;
using test_support::eventually;

// The name as the kernel keeps it.
const std::string kThread = std::string("orv-policy-watch").substr(0, 15);

class Watch : public policy_test::English {
 protected:
  void SetUp() override {
    English::SetUp();
    ::chmod(dir_.path().c_str(), 0755);
    manager_ = PolicyManager::create({policy_, std::nullopt, std::nullopt, {}});
    manager_->load();
  }
  void TearDown() override { manager_->stop_watch(); }

  void put(std::string_view text) {
    test_support::write_file(policy_, text);
    ::chmod(policy_.c_str(), 0644);
  }
  void start() {
    manager_->watch([this](const PolicyInfo& info) {
      std::lock_guard lock(mutex_);
      reloads_.push_back({Clock::now(), info});
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return reloads_.size();
  }
  std::pair<Clock::time_point, PolicyInfo> last() {
    std::lock_guard lock(mutex_);
    return reloads_.back();
  }

  test_support::ScratchDir dir_{"policy-watch"};
  fs::path policy_ = dir_ / "policy.json";
  std::shared_ptr<PolicyManager> manager_;
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, PolicyInfo>> reloads_;
};

TEST_F(Watch, ABurstOfWritesGivesOneReloadAfterItSettles) {
  // Writes 100 ms apart never leave the files unchanged for the 300 ms settle
  // time. A burst that a busy machine spread wider proves nothing and is made
  // again.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 10) GTEST_SKIP() << "the machine never let three writes come within the settle time";
    start();
    bool tight = true;
    Clock::time_point last_begin;
    for (int i = 0; i < 3; ++i) {
      if (i) std::this_thread::sleep_for(100ms);
      const auto begin = Clock::now();
      put(R"({"version":1,"message":")" + std::string(static_cast<std::size_t>(i + 1), 'm') + "\"}");
      // From the start of the previous write to the end of this one.
      if (i && Clock::now() - last_begin >= 300ms) tight = false;
      last_begin = begin;
    }
    // How long this process went unrun while it waited, as its own polls saw:
    // the watcher may be late by as much.
    Clock::duration unrun{};
    auto polled = Clock::now();
    ASSERT_TRUE(eventually([&] {
      const auto now = Clock::now();
      if (now - polled > 20ms) unrun += now - polled;
      polled = now;
      return count() >= 1;
    }));
    if (!tight) {
      manager_->stop_watch();
      std::lock_guard lock(mutex_);
      reloads_.clear();
      continue;
    }
    const auto [at, info] = last();
    EXPECT_EQ(info.message, "mmm");
    EXPECT_GE(at - last_begin, 300ms);
    EXPECT_LT(at - last_begin, 1500ms + unrun);  // about 400 ms on an idle machine
    // Nothing further once settled: another settle time passes without a reload.
    const auto settled = Clock::now() + 500ms;
    EXPECT_FALSE(eventually([&] { return count() > 1; }, 500ms));
    EXPECT_GE(Clock::now(), settled - 10ms);
    break;
  }
}

TEST_F(Watch, MarkerAndModeAreChanges) {
  put(R"({"version":1})");
  manager_->load();
  start();
  test_support::write_file(dir_ / "policy.failclosed", "");
  ASSERT_TRUE(eventually([&] { return count() >= 1; }));
  EXPECT_EQ(last().second.fail_mode, orv_policy::model::FailMode::Closed);
  fs::remove(dir_ / "policy.failclosed");
  ASSERT_TRUE(eventually([&] { return count() >= 2; }));
  EXPECT_EQ(last().second.fail_mode, orv_policy::model::FailMode::Open);
  // Same size and content: only the mode tells.
  ::chmod(policy_.c_str(), 0666);
  ASSERT_TRUE(eventually([&] { return count() >= 3; }));
  // Unsafe now: the policy read before stays, merged with the strict one.
  EXPECT_EQ(last().second.source, orv_policy::model::Source::LastGood);
  EXPECT_EQ(last().second.fail_mode, orv_policy::model::FailMode::Closed);
  EXPECT_EQ(manager_->tunnels_rules().allow_local, false);
}

TEST_F(Watch, StopIsPromptAndNoReloadFollows) {
  start();
  ASSERT_TRUE(eventually([&] { return test_support::threads_named(kThread) == 1; }));
  put(R"({"version":1})");  // pending when the stop comes
  const auto before = Clock::now();
  manager_->stop_watch();
  EXPECT_LT(Clock::now() - before, 1s);
  EXPECT_EQ(test_support::threads_named(kThread), 0);
  EXPECT_FALSE(eventually([&] { return count() > 0; }, 500ms));
  manager_->stop_watch();  // twice is harmless
}

TEST_F(Watch, NothingStartsAfterDispose) {
  manager_->dispose();
  start();
  EXPECT_EQ(test_support::threads_named(kThread), 0);
  put(R"({"version":1})");
  EXPECT_FALSE(eventually([&] { return count() > 0; }, 500ms));
}

TEST_F(Watch, AHandlerMayStopTheWatchAndThrow) {
  std::atomic<int> calls = 0;
  manager_->watch([&](const PolicyInfo&) {
    ++calls;
    throw std::runtime_error("listener failed");
  });
  put(R"({"version":1})");
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
  put(R"({"version":1,"message":"again"})");
  ASSERT_TRUE(eventually([&] { return calls.load() == 2; }));  // still watching after a throw

  manager_->watch([&](const PolicyInfo&) { manager_->stop_watch(); });
  put(R"({"version":1,"message":"stop"})");
  EXPECT_TRUE(eventually([&] { return test_support::threads_named(kThread) == 0; }));
}

TEST_F(Watch, EndsWhenTheManagerIsGone) {
  start();
  ASSERT_TRUE(eventually([&] { return test_support::threads_named(kThread) == 1; }));
  manager_.reset();
  EXPECT_TRUE(eventually([&] { return test_support::threads_named(kThread) == 0; }));
  manager_ = PolicyManager::create({policy_, std::nullopt, std::nullopt, {}});
}

}  // namespace
