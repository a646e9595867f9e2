/*
 * Checks the two routes by which events reach a window: length-prefixed messages on a stream once
 * its page has opened one, and scripts before that or after the stream has ended. A case opens a
 * stream with a TestWriter and keeps the PageEnd behind it, while FakeWindows records the scripts,
 * so both routes can be compared for loss, doubles and order. The stream writes away from the
 * emitting thread, so cases hold the writer inside a write to build up a queue, and wait with
 * eventually() for what comes out.
 */
#include "event_streams.hpp"

#include <gtest/gtest.h>

#include <future>

#include "support.hpp"

namespace {

using apptest::Emitted;
using apptest::eventually;
using apptest::FakeWindows;
using orv_core::Json;
using varnhelm::EventStreams;

// The page's end of one stream: keeps what was written, and can hold the
// writer inside a write or fail it, as a page that stops reading would.
struct PageEnd {
  // Guards the fields below, which the test and the stream's writer both use. Cases set `hold`
  // directly only before open() hands the page over; after that, flags change through set().
  std::mutex mu;
  std::condition_variable cv;
  std::string bytes;
  bool hold = false;
  bool fail = false;
  bool held = false;  // a write waits in `hold`
  bool closed = false;

  // The flag is named by a member pointer, so one function serves them all. The notify matters for
  // `hold`: without it a writer waiting in write() would not wake when the flag is cleared.
  void set(bool PageEnd::*flag, bool on) {
    std::lock_guard lock(mu);
    this->*flag = on;
    cv.notify_all();
  }
  bool is(bool PageEnd::*flag) {
    std::lock_guard lock(mu);
    return this->*flag;
  }

  std::string raw() {
    std::lock_guard lock(mu);
    return bytes;
  }

  // The messages read so far, the empty first one left out.
  std::vector<Json> messages() {
    // Reads from the start of `bytes` at each call, so it can be polled while the writer is still
    // adding to them.
    std::lock_guard lock(mu);
    std::vector<Json> out;
    std::size_t at = 0;
    while (bytes.size() - at >= 4) {
      std::uint32_t n = 0;
      // The length is four bytes, highest first: 0, 0, 1, 4 make 1 * 256 + 4 = 260. The cast keeps
      // bytes above 127 from turning negative.
      for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(bytes[at + i]);
      // A message whose end has not arrived yet is left for a later call.
      if (bytes.size() - at - 4 < n) break;
      if (n > 0) out.push_back(*orv_core::json::parse(std::string_view(bytes).substr(at + 4, n)));
      at += 4 + n;
    }
    return out;
  }
};

// The stream owns the writer and may destroy it at any time after open(). The state lives in the
// shared PageEnd, so a case can still look at it after the writer is gone.
class TestWriter final : public varnhelm::StreamWriter {
 public:
  explicit TestWriter(std::shared_ptr<PageEnd> end) : end_(std::move(end)) {}
  bool write(std::string_view bytes) override {
    std::unique_lock lock(end_->mu);
    // `held` goes up only inside the write, so a case that has seen it knows the writer has taken
    // its bytes and that later events must queue.
    end_->held = end_->hold;
    end_->cv.notify_all();
    // The wait gives up the mutex, so the test can still read the page and change flags meanwhile.
    end_->cv.wait(lock, [&] { return !end_->hold; });
    end_->held = false;
    // Looked at after the wait, so a case can decide on failure while the write is held. A failed
    // write keeps none of its bytes.
    if (end_->fail) return false;
    end_->bytes.append(bytes);
    return true;
  }
  void close() override { end_->set(&PageEnd::closed, true); }

 private:
  std::shared_ptr<PageEnd> end_;
};

// The shared pointer lets a case keep its own copy and see by use_count() when the stream has let
// the text go.
orv_api::JsonText text(std::string json) { return std::make_shared<const std::string>(std::move(json)); }

std::unique_ptr<varnhelm::StreamWriter> writer_to(const std::shared_ptr<PageEnd>& end) {
  return std::make_unique<TestWriter>(end);
}

// Names and first arguments of what went to `window` as scripts.
std::vector<std::string> scripts_to(const FakeWindows& windows, const std::string& window) {
  std::vector<std::string> out;
  for (const Emitted& e : windows.emitted()) {
    // A broadcast has no window and so equals no name; it is left out here.
    if (e.window != window) continue;
    out.push_back(e.name + " " + (e.args.empty() ? "" : e.args[0].dump()));
  }
  return out;
}

// One line per message, such as `b 2 "main"`: the event, its first argument and the target, which
// is null for a broadcast.
std::vector<std::string> summary(const std::vector<Json>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    out.push_back(m["event"].get<std::string>() + " " + m["args"][0].dump() + " " + m["target"].dump());
  }
  return out;
}

// The windows live in the fixture, so they outlast the EventStreams that each case builds on them.
class EventStreamsTest : public ::testing::Test {
 protected:
  EventStreamsTest() {
    windows.add("main");
    windows.add("other");
  }
  FakeWindows windows;
};

TEST_F(EventStreamsTest, SwitchesAWindowToItsStreamBehindAMarkerAndLeavesTheOthersOnScripts) {
  EventStreams streams(windows);
  ASSERT_TRUE(streams.emit_to("main", "a", Json::array({1})));
  ASSERT_TRUE(streams.emit("all", Json::array({0})));
  auto page = std::make_shared<PageEnd>();
  streams.open("main", "tok", writer_to(page));
  EXPECT_TRUE(streams.streaming("main"));
  EXPECT_FALSE(streams.streaming("other"));
  ASSERT_TRUE(streams.emit_to("main", "b", Json::array({2})));
  // With one window streaming, a broadcast is split: a message with a null target for "main" and a
  // script for "other".
  ASSERT_TRUE(streams.emit("c", Json::array({3})));
  ASSERT_TRUE(streams.emit_to("other", "d", Json::array({4})));
  // An empty name or one with a space is refused and goes out on neither route, so the page still
  // ends up with two messages.
  EXPECT_FALSE(streams.emit_to("main", "bad name", Json::array()));
  EXPECT_FALSE(streams.emit("", Json::array()));

  ASSERT_TRUE(eventually([&] { return page->messages().size() == 2; }));
  EXPECT_EQ(summary(page->messages()), (std::vector<std::string>{"b 2 \"main\"", "c 3 null"}));
  // Before the stream, a broadcast is one framework broadcast as ever.
  const auto all = windows.emitted();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[1].name, "all");
  EXPECT_FALSE(all[1].window.has_value());
  // The open marker travels as a script behind "a". It parts what came as scripts from what comes
  // on the stream, and carries the token that ties it to this stream.
  EXPECT_EQ(scripts_to(windows, "main"), (std::vector<std::string>{"a 1", "__events:open \"tok\""}));
  EXPECT_EQ(scripts_to(windows, "other"), (std::vector<std::string>{"c 3", "d 4"}));
}

TEST_F(EventStreamsTest, APageThatStopsReadingNeitherHoldsTheEmitterNorLosesEvents) {
  constexpr std::size_t kLimit = 64 * 1024;
  constexpr int kEvents = 300;
  EventStreams streams(windows, kLimit);
  auto page = std::make_shared<PageEnd>();
  page->hold = true;
  streams.open("main", "tok", writer_to(page));
  ASSERT_TRUE(eventually([&] { return page->is(&PageEnd::held); }));

  // Each about 1 KiB: well past the bound while the writer is held.
  const std::string filler(1000, 'x');
  // Emits from a second thread, so the wait of 20 seconds can notice an emitter that is blocked by
  // the page. Some 300 KiB go against a bound of 64 KiB, so the stream has to give up long before
  // the last event.
  auto emitter = std::async(std::launch::async, [&] {
    for (int i = 0; i < kEvents; ++i) (void)streams.emit_to("main", "tick", Json::array({i, filler}));
  });
  ASSERT_EQ(emitter.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(streams.streaming("main"));

  // The closed marker comes before tick 0, although the first ticks went into the stream's queue.
  // The whole queue is sent again as scripts behind the marker, and later ticks follow it, so the
  // page sees 0 to 299 without a gap.
  std::vector<std::string> expected{"__events:open \"tok\"", "__events:closed \"tok\""};
  for (int i = 0; i < kEvents; ++i) expected.push_back("tick " + std::to_string(i));
  EXPECT_EQ(scripts_to(windows, "main"), expected);

  page->set(&PageEnd::hold, false);
  ASSERT_TRUE(eventually([&] { return page->is(&PageEnd::closed); }));
  // The held write carried only the empty first message, so letting it go brings no event a second
  // time.
  EXPECT_TRUE(page->messages().empty());
}

TEST_F(EventStreamsTest, ArgumentTextGoesOutAsItIsAndOneLongMessageIsNoStuckPage) {
  constexpr std::size_t kLimit = 1024;
  EventStreams streams(windows, kLimit);
  ASSERT_TRUE(streams.emit_json("early", text(R"([{"b":1,"a":[true,null]}])")));
  auto page = std::make_shared<PageEnd>();
  streams.open("main", "tok", writer_to(page));

  // Longer than what the writer copies into its batch, so it is written
  // from the caller's buffer, which the stream lets go once it is written.
  const auto list = text("[\"" + std::string(200 * kLimit, 'x') + "\"]");
  // emit_texts() takes one text for each argument, while emit_json() takes the whole argument
  // array as one text. This text alone is 200 times the bound, and the stream must still stay
  // open.
  ASSERT_TRUE(streams.emit_texts("long", {list, text("7")}));
  ASSERT_TRUE(eventually([&] { return page->messages().size() == 1; }));
  // A count of 1 means only `list` is left: the stream no longer holds the buffer, so nothing is
  // queued when "next" comes.
  ASSERT_TRUE(eventually([&] { return list.use_count() == 1; }));
  ASSERT_TRUE(streams.emit_json("next", text(R"([{"b":1,"a":2}])")));
  ASSERT_TRUE(eventually([&] { return page->messages().size() == 2; }));
  EXPECT_TRUE(streams.streaming("main"));
  const auto messages = page->messages();
  EXPECT_EQ(messages[1]["args"][0].dump(), R"({"b":1,"a":2})");  // member order kept
  // Byte for byte what the same arguments make as a tree.
  const Json long_args = Json::array({*orv_core::json::parse(*list), 7});
  // Four zero bytes are the empty first message. event_message() already puts the length in front,
  // so the parts can be joined as they are.
  EXPECT_EQ(page->raw(), std::string(4, '\0') + varnhelm::event_message("long", long_args, std::nullopt) +
                             varnhelm::event_message("next", *orv_core::json::parse(R"([{"b":1,"a":2}])"), std::nullopt));
  // Windows without a stream get the texts parsed.
  const auto all = windows.emitted();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].name, "early");
  EXPECT_EQ(all[0].args[0].dump(), R"({"b":1,"a":[true,null]})");
  EXPECT_EQ(scripts_to(windows, "other"), (std::vector<std::string>{"long " + *list, R"(next {"b":1,"a":2})"}));
  // A null text is refused as a whole event, in a list of arguments as well as alone.
  EXPECT_FALSE(streams.emit_texts("none", {nullptr}));
  EXPECT_FALSE(streams.emit_json("none", nullptr));
}

TEST_F(EventStreamsTest, AFailedWriteSendsWhatTheStreamHadNotWrittenAsScriptsInOrder) {
  EventStreams streams(windows);
  auto page = std::make_shared<PageEnd>();
  page->hold = true;
  streams.open("main", "tok", writer_to(page));
  ASSERT_TRUE(eventually([&] { return page->is(&PageEnd::held); }));
  for (int i = 0; i < 3; ++i) (void)streams.emit_to("main", "tick", Json::array({i}));
  (void)streams.emit_texts("jobs", {text(R"([{"a":1}])"), text("2")});

  // The failure must be set before the hold is lifted, or the writer could get through with a
  // success first.
  page->set(&PageEnd::fail, true);
  page->set(&PageEnd::hold, false);
  ASSERT_TRUE(eventually([&] { return page->is(&PageEnd::closed); }));
  EXPECT_FALSE(streams.streaming("main"));
  (void)streams.emit_to("main", "tick", Json::array({3}));
  // None of the queued events had been written, so all of them follow the closed marker, and tick
  // 3, emitted afterwards, comes last. "jobs" shows its first argument as an array because each
  // text is one argument.
  EXPECT_EQ(scripts_to(windows, "main"),
            (std::vector<std::string>{"__events:open \"tok\"", "__events:closed \"tok\"", "tick 0", "tick 1", "tick 2",
                                      R"(jobs [{"a":1}])", "tick 3"}));
}

TEST_F(EventStreamsTest, AReloadedPageTakesOverTheWindowWithWhatTheOldStreamHadNotTaken) {
  EventStreams streams(windows);
  auto old_page = std::make_shared<PageEnd>();
  streams.open("main", "one", writer_to(old_page));
  (void)streams.emit_to("main", "tick", Json::array({0}));
  // Tick 0 has to be written before the hold is set, so that the hold catches the write of tick 1.
  ASSERT_TRUE(eventually([&] { return old_page->messages().size() == 1; }));

  // The old writer takes 1 and waits in its write; 2 stays queued.
  old_page->set(&PageEnd::hold, true);
  (void)streams.emit_to("main", "tick", Json::array({1}));
  ASSERT_TRUE(eventually([&] { return old_page->is(&PageEnd::held); }));
  (void)streams.emit_to("main", "tick", Json::array({2}));

  auto new_page = std::make_shared<PageEnd>();
  // A second open() for the same window replaces the stream. Tick 2, still queued, moves to the
  // new page ahead of tick 3; tick 1 stays with the old writer, which has already taken it.
  streams.open("main", "two", writer_to(new_page));
  (void)streams.emit_to("main", "tick", Json::array({3}));
  ASSERT_TRUE(eventually([&] { return new_page->messages().size() == 2; }));
  EXPECT_EQ(summary(new_page->messages()), (std::vector<std::string>{"tick 2 \"main\"", "tick 3 \"main\""}));

  old_page->set(&PageEnd::hold, false);
  ASSERT_TRUE(eventually([&] { return old_page->is(&PageEnd::closed); }));
  EXPECT_EQ(summary(old_page->messages()), (std::vector<std::string>{"tick 0 \"main\"", "tick 1 \"main\""}));
  // The end of the old stream must not close the new one or put a closed marker among the scripts.
  EXPECT_FALSE(new_page->is(&PageEnd::closed));
  EXPECT_EQ(scripts_to(windows, "main"), (std::vector<std::string>{"__events:open \"one\"", "__events:open \"two\""}));
}

TEST_F(EventStreamsTest, AnIdleTerminalsOutputPassesTheBacklogsOfBusyOnesAndNothingElse) {
  EventStreams streams(windows);
  auto page = std::make_shared<PageEnd>();
  page->hold = true;
  streams.open("main", "tok", writer_to(page));
  ASSERT_TRUE(eventually([&] { return page->is(&PageEnd::held); }));
  // The third argument is a running number per session, which shows the order within one terminal.
  const auto out = [&](const char* session, int seq) {
    (void)streams.emit_to("main", "ssh:data", Json::array({session, "text", seq}));
  };
  out("busy", 1);
  out("busy", 2);
  (void)streams.emit_to("main", "ssh:state", Json::array({"busy", "closed"}));
  out("other", 1);
  out("other", 2);
  // Nothing of it queued: behind the state event, ahead of the backlog.
  out("typed", 1);
  // Queued now: in its turn, behind the others.
  out("typed", 2);
  // Behind the output that went ahead before it.
  (void)streams.emit_to("main", "localpty:data", Json::array({"local", "text", 1}));
  (void)streams.emit_to("main", "tick", Json::array({"t"}));
  out("late", 1);

  page->set(&PageEnd::hold, false);
  ASSERT_TRUE(eventually([&] { return page->messages().size() == 10; }));
  std::vector<std::string> order;
  for (const auto& m : page->messages()) {
    // The state event has only two arguments and so is listed without a number.
    order.push_back(m["event"].get<std::string>() + " " + m["args"][0].get<std::string>() +
                    (m["args"].size() > 2 ? " " + m["args"][2].dump() : ""));
  }
  // Typed 1 passes both batches of "other" but stops at the state event. Typed 2 keeps its place
  // because typed 1 was still queued when it came. Late 1 had nothing queued either, but may not
  // pass "tick", which is not terminal output.
  EXPECT_EQ(order, (std::vector<std::string>{"ssh:data busy 1", "ssh:data busy 2", "ssh:state busy", "ssh:data typed 1",
                                             "localpty:data local 1", "ssh:data other 1", "ssh:data other 2",
                                             "ssh:data typed 2", "tick t", "ssh:data late 1"}));
}

TEST_F(EventStreamsTest, ABusyTerminalWhoseTurnCameRoundDoesNotPassWithTheEcho) {
  // Busy terminals take turns: each batch of one comes when it has nothing
  // queued, as an echo does. Only the short echo goes ahead.
  EventStreams streams(windows);
  auto page = std::make_shared<PageEnd>();
  page->hold = true;
  streams.open("main", "tok", writer_to(page));
  ASSERT_TRUE(eventually([&] { return page->is(&PageEnd::held); }));
  // 32 KiB, the size of a busy terminal's batch as against the single letter of the echo.
  const std::string batch(32 << 10, 'y');
  for (const char* busy : {"b1", "b2", "b3"}) (void)streams.emit_to("main", "ssh:data", Json::array({busy, batch, 1}));
  (void)streams.emit_to("main", "ssh:data", Json::array({"typed", "k", 1}));

  page->set(&PageEnd::hold, false);
  ASSERT_TRUE(eventually([&] { return page->messages().size() == 4; }));
  std::vector<std::string> order;
  for (const auto& m : page->messages()) order.push_back(m["args"][0].get<std::string>());
  // All four sessions had nothing queued when their output came, so only size tells them apart. If
  // the batches went ahead too, the echo would wait behind 96 KiB.
  EXPECT_EQ(order, (std::vector<std::string>{"typed", "b1", "b2", "b3"}));
}

TEST(EventStreamTokens, AcceptOnlyShortPlainTokens) {
  EXPECT_TRUE(varnhelm::is_stream_token("a1_B-9"));
  EXPECT_TRUE(varnhelm::is_stream_token(std::string(64, 'a')));
  // Refused are an empty token, one of 65 characters where 64 still pass, a quote, a space and a
  // letter outside ASCII.
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("a\"b"), std::string("a b"), std::string("é")}) {
    EXPECT_FALSE(varnhelm::is_stream_token(bad)) << bad;
  }
}

}  // namespace
