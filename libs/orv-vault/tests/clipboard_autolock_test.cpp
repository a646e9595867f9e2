/*
 * Drives the clipboard slot and the auto-lock decisions without a real desktop or real waiting. A
 * fake clipboard holds the text and counts clears, while a manual scheduler keeps each delayed
 * task until the test runs it by index, so the order of copies and wake-ups is under the test's
 * control. The auto-lock tests feed a vault status, settings and a trigger to the decision, then
 * check how a watch slot hands over its stop flags.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "orv_vault/autolock.hpp"
#include "orv_vault/clipboard.hpp"

namespace {

using namespace orv_vault;
using orv_core::Json;

// Empty text reads back as nothing, like a clipboard without text. user_copies goes round write,
// so it works whatever fail_writes says and leaves the clears count alone.
class FakeClipboard final : public clipboard::SecretClipboard {
 public:
  std::expected<void, std::string> write(std::string_view text) override {
    if (fail_writes) return std::unexpected(std::string("clipboard busy"));
    text_ = std::string(text);
    return {};
  }
  std::optional<SecretString> read() override {
    if (text_.empty()) return std::nullopt;
    return SecretString(text_);
  }
  std::expected<void, std::string> clear() override {
    text_.clear();
    ++clears;
    return {};
  }
  void user_copies(std::string text) { text_ = std::move(text); }
  const std::string& text() const { return text_; }

  bool fail_writes = false;
  int clears = 0;

 private:
  std::string text_;
};

// Keeps scheduled tasks until the test runs them, as the delay passing.
struct ManualScheduler {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> tasks;
  // The returned function points back at this object, which must outlive it. Tasks stay in the
  // list after running, so their indexes hold for the whole test.
  clipboard::Scheduler get() {
    return [this](std::chrono::milliseconds delay, std::function<void()> task) {
      tasks.emplace_back(delay, std::move(task));
    };
  }
  void run(std::size_t i) { tasks.at(i).second(); }
};

TEST(SecretClipboard, ClearsOnlyWhatItCopied) {
  clipboard::SecretClipboardSlot slot;
  ManualScheduler scheduler;
  // With no clipboard set, the copy fails as unavailable and must leave no clearing task behind.
  const auto none = slot.copy("pw", scheduler.get());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().unavailable);
  EXPECT_TRUE(scheduler.tasks.empty());

  auto board = std::make_shared<FakeClipboard>();
  EXPECT_TRUE(slot.set(board));
  EXPECT_FALSE(slot.set(std::make_shared<FakeClipboard>()));  // set once

  ASSERT_TRUE(slot.copy("pw", scheduler.get()));
  EXPECT_EQ(board->text(), "pw");
  EXPECT_EQ(scheduler.tasks.at(0).first, std::chrono::seconds(30));
  scheduler.run(0);
  EXPECT_EQ(board->text(), "");

  ASSERT_TRUE(slot.copy("pw", scheduler.get()));
  // Once the user has copied something else, the waking task must leave that text in place, so
  // clears is still 1 after this step.
  board->user_copies("something else");
  scheduler.run(1);
  EXPECT_EQ(board->text(), "something else");

  // Two copies of the same text leave two tasks. Either one finds its own text there, so the first
  // brings clears from 1 to 2, and the second finds an empty clipboard and adds nothing.
  ASSERT_TRUE(slot.copy("pw", scheduler.get()));
  ASSERT_TRUE(slot.copy("pw", scheduler.get()));
  scheduler.run(2);  // the first to wake clears
  EXPECT_EQ(board->clears, 2);
  scheduler.run(3);
  EXPECT_EQ(board->clears, 2);

  board->fail_writes = true;
  const auto failed = slot.copy("pw", scheduler.get());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "clipboard busy");
  // A failed write schedules nothing: the four tasks come from the four copies that worked.
  EXPECT_EQ(scheduler.tasks.size(), 4u);
}

types::VaultStatus status(bool unlocked, bool master) {
  types::VaultStatus s;
  s.unlocked = unlocked;
  s.master_password_enabled = master;
  return s;
}

TEST(AutoLock, DecisionsByTriggerAndSettings) {
  using autolock::Trigger;
  const auto open_master = status(true, true);
  // Missing settings, an empty object and JSON null all give the defaults: lock on the system's
  // lock, not on minimize. The other rows set both switches, each time one on and one off, to show
  // that they act independently.
  struct Case {
    std::optional<Json> settings;
    std::optional<std::string_view> os_lock;
    std::optional<std::string_view> minimize;
  } cases[] = {
      {std::nullopt, "os-lock", std::nullopt},
      {Json::object(), "os-lock", std::nullopt},
      {Json{{"onOsLock", false}, {"onMinimize", true}}, std::nullopt, "minimize"},
      {Json{{"onOsLock", true}, {"onMinimize", false}}, "os-lock", std::nullopt},
      {Json(nullptr), "os-lock", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(autolock::decide(open_master, c.settings, Trigger::OsLock), c.os_lock);
    EXPECT_EQ(autolock::decide(open_master, c.settings, Trigger::Minimize), c.minimize);
  }
  // Even with both triggers switched on, nothing is decided for a vault without a master password
  // or for one that is already locked.
  const Json both = {{"onOsLock", true}, {"onMinimize", true}};
  EXPECT_FALSE(autolock::decide(status(true, false), both, Trigger::OsLock));
  EXPECT_FALSE(autolock::decide(status(true, false), both, Trigger::Minimize));
  EXPECT_FALSE(autolock::decide(status(false, true), both, Trigger::OsLock));
}

TEST(AutoLock, ANewWatchStopsThePreviousOne) {
  autolock::WatchSlot slot;
  auto first = std::make_shared<std::atomic<bool>>(false);
  auto second = std::make_shared<std::atomic<bool>>(false);
  slot.replace(first);
  slot.replace(second);
  // A true flag tells a watch to stop. Replacing raises the flag of the watch before and leaves
  // the new one down until stop is called.
  EXPECT_TRUE(first->load());
  EXPECT_FALSE(second->load());
  slot.stop();
  EXPECT_TRUE(second->load());
}

}  // namespace
