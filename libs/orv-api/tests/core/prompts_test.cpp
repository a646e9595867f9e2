// Questions to the user: one-shot answers, time-outs, withdrawal and
// cancellation per window.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "orv_api/prompts.hpp"
#include "orv_core/jsjson.hpp"
#include "support.hpp"

namespace {

using apitest::j;
using orv_api::prompts::Prompts;
using orv_core::Json;
using namespace std::chrono_literals;

class PromptsTest : public ::testing::Test {
 protected:
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  Prompts prompts{sink};

  // Asks on another thread and waits until the event was emitted.
  std::future<Json> ask(std::optional<std::string> window, std::string id,
                        std::optional<std::chrono::nanoseconds> timeout = std::nullopt) {
    // Taken before the thread starts. Read later, it could already include the new event, and the
    // loop below would wait for one that does not come.
    const std::size_t before = sink->events().size();
    // Captures copies, because ask() returns while the question is still open. The view w points
    // into the copy of window that the task itself holds.
    auto f = std::async(std::launch::async, [=, this] {
      std::optional<std::string_view> w;
      if (window) w = *window;
      return prompts.ask_in_id(id, w, "ssh:hostKeyPrompt", j(R"({"host":"h","port":22})"), timeout);
    });
    while (sink->events().size() == before) std::this_thread::sleep_for(1ms);
    // A future from std::async waits for its task when destroyed, so a test has to end the
    // question before the future goes out of scope, or it hangs there.
    return f;
  }
};

TEST_F(PromptsTest, EmitsRequestIdFirstAndDeliversTheAnswerOnce) {
  auto asked = ask("main", "q1");
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "main");
  EXPECT_EQ(events[0].name, "ssh:hostKeyPrompt");
  ASSERT_EQ(events[0].args.size(), 1u);
  // Compared as text because the order of the keys counts: requestId stands ahead of the payload's
  // own keys.
  EXPECT_EQ(orv_core::jsjson::to_js_compact(events[0].args[0]),
            R"({"requestId":"q1","host":"h","port":22})");
  EXPECT_TRUE(prompts.is_open("q1"));
  EXPECT_TRUE(prompts.answer("q1", j(R"({"trust":true})")));
  EXPECT_EQ(asked.get(), j(R"({"trust":true})"));
  EXPECT_FALSE(prompts.answer("q1", true));  // already answered
  EXPECT_FALSE(prompts.answer("never", true));
  EXPECT_FALSE(prompts.is_open("q1"));
}

TEST_F(PromptsTest, NonObjectPayloadAnswersNullAtOnceWithoutEvent) {
  for (const char* payload : {"[1]", R"("text")", "null", "3"}) {
    // The id is added to the payload as a key, and these values have no keys. No time-out is
    // given, so a question that did open would block the test here.
    EXPECT_TRUE(prompts.ask_in("main", "vault:savePrompt", j(payload), std::nullopt).is_null());
  }
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(PromptsTest, TimeOutGivesNullAndForgetsTheQuestion) {
  const auto start = std::chrono::steady_clock::now();
  const Json answer = prompts.ask_in_id("t", "main", "vault:savePrompt", j("{}"), 30ms);
  EXPECT_TRUE(answer.is_null());
  // Only the lower bound is checked; an upper one would depend on how busy the machine is.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_FALSE(prompts.is_open("t"));
  EXPECT_FALSE(prompts.answer("t", true));
}

TEST_F(PromptsTest, AnOverflowingTimeOutMeansNoDeadline) {
  // The current time plus this value does not fit in the clock's range. A sum wrapped into the
  // past would end the question at once, and the short sleep gives that a chance to show.
  auto asked = ask("main", "far", std::chrono::nanoseconds::max());
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(prompts.is_open("far"));
  EXPECT_TRUE(prompts.answer("far", "yes"));
  EXPECT_EQ(asked.get(), "yes");
}

TEST_F(PromptsTest, AnswerOfNullLooksLikeACancellation) {
  auto asked = ask("main", "n");
  // The answer is accepted like any other, but the asker gets the same null as after a time-out or
  // a withdrawal and cannot tell them apart.
  EXPECT_TRUE(prompts.answer("n", nullptr));
  EXPECT_TRUE(asked.get().is_null());
}

TEST_F(PromptsTest, WithdrawEndsTheQuestionAndAlwaysTellsTheWindow) {
  auto asked = ask("w-0000abcd", "wd");
  prompts.withdraw("w-0000abcd", "ssh:extpmPrompt", "wd");
  EXPECT_TRUE(asked.get().is_null());
  prompts.withdraw(std::nullopt, "ssh:extpmPrompt", "not-open");
  // The question was asked as ssh:hostKeyPrompt, so this name finds just the two withdrawals: the
  // event goes out under the name given to withdraw. The second was sent although no such question
  // was open.
  const auto events = sink->named("ssh:extpmPrompt");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].window, "w-0000abcd");
  EXPECT_EQ(events[0].args[0], j(R"({"requestId":"wd","withdraw":true})"));
  EXPECT_EQ(events[1].window, std::nullopt);
  EXPECT_EQ(events[1].args[0], j(R"({"requestId":"not-open","withdraw":true})"));
}

TEST_F(PromptsTest, CancelWindowEndsOnlyThatWindowsQuestions) {
  auto in_main = ask("main", "a");
  auto in_other = ask("w-00000001", "b");
  auto everywhere = ask(std::nullopt, "c");
  // Counted after the three questions were emitted, so that any event sent by the cancellation
  // would show.
  const std::size_t emitted = sink->events().size();
  prompts.cancel_window("main");
  EXPECT_TRUE(in_main.get().is_null());
  EXPECT_FALSE(prompts.is_open("a"));
  EXPECT_TRUE(prompts.is_open("b"));
  EXPECT_TRUE(prompts.is_open("c"));  // shown to every window: no window's to cancel
  EXPECT_EQ(sink->events().size(), emitted);  // the window is gone or reloading
  // Reaches the question without a window too, which cancel_window left open.
  prompts.cancel_all();
  EXPECT_TRUE(in_other.get().is_null());
  EXPECT_TRUE(everywhere.get().is_null());
  EXPECT_FALSE(prompts.is_open("b"));
  EXPECT_FALSE(prompts.is_open("c"));
}

TEST_F(PromptsTest, AQuestionAskedAgainUnderItsIdReplacesTheFirst) {
  auto first = ask("main", "same");
  // ask() returned only after the first event, so the first question is open by now and the second
  // takes over its id. The first asker's way out must not remove the entry under that id, or the
  // answer below would find nothing.
  auto second = ask("main", "same");
  EXPECT_TRUE(first.get().is_null());
  EXPECT_TRUE(prompts.answer("same", 7));
  EXPECT_EQ(second.get(), 7);
}

TEST_F(PromptsTest, DroppingTheQuestionForgetsIt) {
  {
    // open_in hands back the question without waiting for the answer. The end of the scope
    // destroys it, and its id is then no longer open.
    auto q = prompts.open_in("gone", "main", "ssh:passwordPrompt", j("{}"));
    ASSERT_TRUE(q);
    EXPECT_TRUE(prompts.is_open("gone"));
  }
  EXPECT_FALSE(prompts.is_open("gone"));
  EXPECT_FALSE(prompts.answer("gone", "pw"));
}

TEST(PromptIds, AreRandomVersionFourUuids) {
  const std::string a = orv_api::prompts::new_id();
  // The pattern fixes the version digit at 4 and the first digit of the fourth group at 8, 9, a or
  // b, the variant of standard random UUIDs.
  EXPECT_TRUE(std::regex_match(
      a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a;
  EXPECT_NE(a, orv_api::prompts::new_id());
}

TEST(PromptsLifetime, DestroyingThePromptsWakesItsAskers) {
  auto sink = std::make_shared<apitest::MemorySink>();
  auto prompts = std::make_unique<Prompts>(sink);
  auto q = prompts->open_in("x", std::nullopt, "ssh:passwordPrompt", j("{}"));
  // The question outlives the Prompts it came from. Its wait has no deadline, so it returns only
  // because the destruction ended the question, and it must not need the destroyed object.
  prompts.reset();
  EXPECT_TRUE(q->wait(std::nullopt).is_null());
}

}  // namespace
