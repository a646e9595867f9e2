// The hand-off to the main thread, with the test's own thread as the main
// thread and no window: only the GLib main context is involved.
#include "varnhelm_shell/main_thread.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using varnhelm::shell::on_main;
using varnhelm::shell::on_main_async;
using varnhelm::shell::post_to_main;

struct Log {
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return lines;
  }
};

TEST(MainThread, PostedWorkRunsLaterInOrderBeforeWorkHandedOverAfterIt) {
  Log log;
  post_to_main([&] { log.add("a"); });
  post_to_main([&] { log.add("b"); });
  EXPECT_TRUE(log.get().empty()) << "posted work never runs inside the call";
  on_main_async([&](std::function<void()> done) {
    log.add("c");
    done();
  });
  EXPECT_EQ(log.get(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MainThread, WorkWaitingInANestedLoopLetsEarlierWorkRunFirst) {
  Log log;
  post_to_main([&] {
    log.add("a starts");
    on_main_async([&](std::function<void()> done) {
      log.add("a's step");
      done();
    });
    log.add("a ends");
  });
  post_to_main([&] { log.add("b"); });
  on_main([] {});  // on the main thread: at once, nothing else runs
  EXPECT_TRUE(log.get().empty());
  on_main_async([&](std::function<void()> done) {
    log.add("c");
    done();
  });
  // "c" was queued before a's step, so it runs first, inside a's wait.
  EXPECT_EQ(log.get(), (std::vector<std::string>{"a starts", "b", "c", "a's step", "a ends"}));
}

TEST(MainThread, AWorkerWaitsWhileTheMainThreadRunsItsWork) {
  Log log;
  const auto main_id = std::this_thread::get_id();
  std::thread::id ran_on;
  std::thread worker;
  // The main thread waits in a nested loop that holds the context, as a
  // dialog's wait does; a worker's hand-off must still run here.
  on_main_async([&](std::function<void()> done) {
    worker = std::thread([&, done = std::move(done)]() mutable {
      on_main([&] {
        ran_on = std::this_thread::get_id();
        log.add("worker's work");
      });
      on_main_async([&](std::function<void()> inner) {
        log.add("worker's step");
        inner();
      });
      log.add("worker done");
      post_to_main(std::move(done));
    });
  });
  worker.join();
  EXPECT_EQ(ran_on, main_id);
  EXPECT_EQ(log.get(), (std::vector<std::string>{"worker's work", "worker's step", "worker done"}));
}

}  // namespace
