#include "orv_pty/pty.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>

#include "test_support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using orv_pty::Pty;
using orv_pty::PtyError;
using orv_pty::Launch;
using orv_pty::flow::Block;
using orv_pty::flow::Disconnected;
using orv_pty::flow::Receiver;

Launch launch_for(std::string program, std::vector<std::string> args) {
  Launch launch;
  launch.program = std::move(program);
  launch.args = std::move(args);
  launch.cwd = "/";
  launch.env = {{"PATH", "/usr/bin:/bin"}, {"TERM", "dumb"}};
  return launch;
}

struct Running {
  std::unique_ptr<Pty> pty;
  Receiver rx;
};

Running start(Launch launch) {
  auto started = Pty::spawn(std::move(launch));
  if (!started) throw std::runtime_error(started.error().display());
  return Running{std::move(started->first), std::move(started->second)};
}

// Everything the console produces until `done` holds of it or it ends.
std::string read_until(Receiver& rx, const std::function<bool(const std::string&)>& done,
                       std::chrono::seconds limit = 20s) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done(out) && std::chrono::steady_clock::now() < deadline) {
    auto got = rx.recv_timeout(100ms);
    if (auto* b = std::get_if<Block>(&got)) out += *b;
    if (std::holds_alternative<Disconnected>(got)) break;
  }
  return out;
}

// Everything until the queue disconnects.
std::string read_all(Receiver& rx) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = rx.recv_timeout(100ms);
    if (auto* b = std::get_if<Block>(&got)) out += *b;
    if (std::holds_alternative<Disconnected>(got)) return out;
  }
  ADD_FAILURE() << "the output did not end";
  return out;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(Pty, RefusesRelativeProgramAndBadStartFolder) {
  auto relative = Pty::spawn(launch_for("sh", {}));
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().kind, PtyError::Kind::ProgramNotAbsolute);

  for (const char* cwd : {"tmp", "/no/such/folder", "/etc/hostname"}) {
    auto launch = launch_for("/bin/sh", {});
    launch.cwd = cwd;
    auto r = Pty::spawn(std::move(launch));
    ASSERT_FALSE(r) << cwd;
    EXPECT_EQ(r.error().kind, PtyError::Kind::BadStartFolder) << cwd;
  }

  auto missing = Pty::spawn(launch_for("/no/such/program", {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, PtyError::Kind::Spawn);
}

TEST(Pty, ExactEnvironmentStartFolderAndSize) {
  auto launch = launch_for("/bin/sh", {"-c", "env; pwd; stty size; tty"});
  launch.env = {{"ONLY", "this"}};
  launch.cwd = "/usr";
  launch.cols = 0;
  launch.rows = 0;
  auto r = start(std::move(launch));
  const std::string out = read_all(r.rx);
  EXPECT_TRUE(contains(out, "ONLY=this")) << out;
  EXPECT_FALSE(contains(out, "PATH=")) << out;
  EXPECT_TRUE(contains(out, "/usr\r\n")) << out;
  EXPECT_TRUE(contains(out, "1 1\r\n")) << out;
  EXPECT_TRUE(contains(out, "/dev/pts/")) << out;
  EXPECT_EQ(r.pty->kill_tree().code, 0u);
}

TEST(Pty, TerminalIsControllingAndOtherDescriptorsAreClosed) {
  // A fresh session leader whose terminal is its own, and nothing but 0, 1, 2
  // open (the listing's own descriptor aside).
  auto r = start(launch_for("/bin/sh", {"-c", "echo $(ps -o sid=,pgid= -p $$); ls /proc/self/fd | tr '\\n' ' '"}));
  const std::string out = read_all(r.rx);
  const std::string pid = std::to_string(*r.pty->pid());
  EXPECT_TRUE(contains(out, pid + " " + pid)) << out;
  EXPECT_TRUE(contains(out, "0 1 2 3 \r\n") || contains(out, "0 1 2 3 ")) << out;
  EXPECT_FALSE(contains(out, "0 1 2 3 4")) << out;
}

TEST(Pty, BigOutputArrivesInOrderInBoundedBlocks) {
  auto r = start(launch_for("/bin/sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' 'x'; echo END"}));
  // Nobody takes blocks: the reader stops at a full queue.
  std::string out;
  std::size_t largest = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    auto got = r.rx.recv_timeout(100ms);
    if (auto* b = std::get_if<Block>(&got)) {
      ASSERT_FALSE(b->empty());
      largest = std::max(largest, b->size());
      out += *b;
    }
    if (std::holds_alternative<Disconnected>(got)) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  }
  EXPECT_LE(largest, orv_pty::flow::kBlockBytes);
  EXPECT_EQ(out.find_first_not_of('x'), 1048576u);
  EXPECT_TRUE(out.ends_with("END\r\n"));
}

TEST(Pty, FullQueueStopsTheProgram) {
  auto r = start(launch_for("/bin/sh", {"-c", "head -c 4194304 /dev/zero | tr '\\0' 'y'; echo done"}));
  // With nobody reading, the queue fills and the program cannot finish.
  EXPECT_FALSE(test_support::eventually([&] { return r.pty->try_wait().has_value(); }, 1500ms));
  // Taking blocks again lets it run to the end with nothing lost. (The reader
  // refills while we take, so the count of waiting blocks is not observable.)
  const std::string out = read_all(r.rx);
  EXPECT_EQ(out.find_first_not_of('y'), 4194304u);
  EXPECT_TRUE(out.ends_with("done\r\n"));
}

TEST(Pty, QueueHoldsAtMostSixteenBlocks) {
  // A pipe of one page stands in for the console: once nobody takes blocks,
  // what the writer gets in is the queue, the block the reader holds and the
  // pipe itself.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int pipe_bytes = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(pipe_bytes, 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  Receiver rx = orv_pty::flow::pump(fds[0]);
  const std::string chunk(orv_pty::flow::kBlockBytes, 'q');
  std::size_t written = 0;
  // The reader has stopped once the pipe stays full for 300 ms.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    const ssize_t n = ::write(fds[1], chunk.data(), chunk.size());
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    pollfd room{fds[1], POLLOUT, 0};
    if (::poll(&room, 1, 300) == 0) break;
  }
  const auto pipe_size = static_cast<std::size_t>(pipe_bytes);
  const std::size_t bound = (orv_pty::flow::kQueueBlocks + 1) * orv_pty::flow::kBlockBytes + pipe_size;
  EXPECT_LE(written, bound);
  EXPECT_GT(written, pipe_size);
  ::close(fds[1]);
  // The queued blocks, the one the reader held, and the pipe's rest with the
  // end of input.
  std::string out;
  std::size_t blocks = 0;
  for (;;) {
    auto got = rx.recv_timeout(2s);
    auto* b = std::get_if<Block>(&got);
    if (!b) break;
    ASSERT_LE(b->size(), orv_pty::flow::kBlockBytes);
    out += *b;
    ++blocks;
  }
  EXPECT_EQ(out.size(), written);
  EXPECT_LE(blocks, orv_pty::flow::kQueueBlocks + 2);
}

TEST(Pty, WaitingReceiverIsWokenAtOnceAndSmallBlocksHoldTheirBytesOnly) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  Receiver rx = orv_pty::flow::pump(fds[0]);
  for (int i = 0; i < 20; ++i) {
    // A write while the receiver waits must wake it, not its time limit.
    std::thread writer([w = fds[1]] { ASSERT_EQ(::write(w, "k", 1), 1); });
    const auto begin = std::chrono::steady_clock::now();
    auto got = rx.recv_timeout(30s);
    writer.join();
    ASSERT_LT(std::chrono::steady_clock::now() - begin, 10s);
    auto* b = std::get_if<Block>(&got);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, "k");
    // A keystroke's echo is kept in the output log: it must not hold the
    // reader's whole buffer.
    EXPECT_LT(b->capacity(), orv_pty::flow::kBlockBytes / 2);
  }
  ::close(fds[1]);
  EXPECT_TRUE(std::holds_alternative<Disconnected>(rx.recv_timeout(10s)));
}

TEST(Pty, TryWaitAndExitCodes) {
  auto r = start(launch_for("/bin/sh", {"-c", "read line; exit 3"}));
  EXPECT_FALSE(r.pty->try_wait());
  ASSERT_TRUE(r.pty->write("go\n"));
  ASSERT_TRUE(test_support::eventually([&] { return r.pty->try_wait().has_value(); }, 20s));
  EXPECT_EQ(r.pty->try_wait()->code, 3u);
  read_all(r.rx);  // disconnects after the remaining output
  EXPECT_EQ(r.pty->kill_tree().code, 3u);

  auto killed = start(launch_for("/bin/sh", {"-c", "kill -TERM $$"}));
  ASSERT_TRUE(test_support::eventually([&] { return killed.pty->try_wait().has_value(); }, 20s));
  EXPECT_EQ(killed.pty->try_wait()->code, 128u + SIGTERM);
}

TEST(Pty, ResizeReachesTheProgram) {
  auto r = start(launch_for("/bin/sh", {"-c", "read x; stty size; read y"}));
  ASSERT_TRUE(r.pty->resize(132, 50));
  ASSERT_TRUE(r.pty->write("\n"));
  const std::string out = read_until(r.rx, [](const std::string& s) { return contains(s, "50 132"); });
  EXPECT_TRUE(contains(out, "50 132")) << out;
}

TEST(Pty, KillTreeEndsBackgroundJobsAndHangupIgnorers) {
  const std::string mark = "orv-pty-test-" + std::to_string(::getpid());
  // An interactive shell puts `sleep &` in a process group of its own; a
  // subshell ignoring SIGHUP survives the hang-up and needs the SIGKILL.
  auto launch = launch_for("/bin/bash", {"--norc", "--noprofile", "-i"});
  auto r = start(std::move(launch));
  ASSERT_TRUE(r.pty->write("(exec -a " + mark + "-bg sleep 1000) &\n(trap '' HUP; exec -a " + mark +
                           "-nohup sleep 1000) &\necho RE\"\"ADY\n"));
  const std::string out = read_until(r.rx, [](const std::string& s) { return contains(s, "READY\r\n"); });
  ASSERT_TRUE(contains(out, "READY\r\n")) << out;
  auto count = [&] { return std::system(("test $(pgrep -f ^" + mark + " | wc -l) -eq 2").c_str()) == 0; };
  auto pgrep = [&] { return std::system(("pgrep -f ^" + mark + " >/dev/null").c_str()) == 0; };
  ASSERT_TRUE(test_support::eventually(count));
  const auto exit = r.pty->kill_tree();
  EXPECT_EQ(exit.code, 128u + SIGHUP);
  EXPECT_TRUE(test_support::eventually([&] { return !pgrep(); }));
  read_all(r.rx);
  auto again = r.pty->write("echo\n");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "closed");
}

TEST(Pty, TryWriteTakesWhatFitsWithoutWaiting) {
  // The program never reads its input, so the terminal fills and stays full.
  auto r = start(launch_for("/bin/sh", {"-c", "stty raw -echo; echo READY; exec sleep 1000"}));
  ASSERT_TRUE(contains(read_until(r.rx, [](const std::string& out) { return contains(out, "READY"); }), "READY"));
  const std::string big(1 << 20, 'k');
  auto took = r.pty->try_write(big);
  ASSERT_TRUE(took) << took.error().display();
  EXPECT_GT(*took, 0u);
  EXPECT_LT(*took, big.size());
  r.pty->kill_tree();
  auto closed = r.pty->try_write("x");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text, "closed");
}

TEST(Pty, DestroyingEndsTheProgram) {
  const std::string mark = "orv-pty-drop-" + std::to_string(::getpid());
  {
    auto r = start(launch_for("/bin/bash", {"-c", "exec -a " + mark + " sleep 1000"}));
    ASSERT_TRUE(test_support::eventually(
        [&] { return std::system(("pgrep -f ^" + mark + " >/dev/null").c_str()) == 0; }));
  }
  EXPECT_TRUE(test_support::eventually(
      [&] { return std::system(("pgrep -f ^" + mark + " >/dev/null").c_str()) != 0; }));
}

}  // namespace
