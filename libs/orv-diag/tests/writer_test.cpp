#include "orv_diag/writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "test_util.hpp"

namespace orv_diag::core {
namespace {

using test_util::read_file;
using test_util::TempDir;
using test_util::write_file;

std::vector<std::string> lines_of(std::initializer_list<std::pair<char, std::size_t>> spec) {
  std::vector<std::string> out;
  for (auto [c, n] : spec) out.emplace_back(n, c);
  return out;
}

TEST(RotatingFileTest, RotatesTheSetWhenALineWouldNotFit) {
  TempDir tmp;
  const auto& d = tmp.path();
  write_file(d / "diag.log", "old-current\n");
  write_file(d / "diag.1.log", "one");
  write_file(d / "diag.2.log", "two");
  write_file(d / "diag.3.log", "three");
  write_file(d / "diag.4.log", "four");
  RotatingFile file(d, "diag", 100, 5);
  ASSERT_TRUE(file.reopen());
  EXPECT_EQ(file.size(), 12u);

  file.write_lines(lines_of({{'a', 50}}));  // 12 + 51 fits
  EXPECT_EQ(file.size(), 63u);
  file.write_lines(lines_of({{'b', 40}}));  // 63 + 41 does not
  EXPECT_EQ(read_file(d / "diag.log"), std::string(40, 'b') + "\n");
  EXPECT_EQ(read_file(d / "diag.1.log"), "old-current\n" + std::string(50, 'a') + "\n");
  EXPECT_EQ(read_file(d / "diag.2.log"), "one");
  EXPECT_EQ(read_file(d / "diag.3.log"), "two");
  EXPECT_EQ(read_file(d / "diag.4.log"), "three");
  EXPECT_FALSE(std::filesystem::exists(d / "diag.5.log"));
  EXPECT_EQ(file.size(), 41u);
}

TEST(RotatingFileTest, RotatesInsideOneBatch) {
  TempDir tmp;
  RotatingFile file(tmp.path(), "updater", 64, 5);
  ASSERT_TRUE(file.reopen());
  file.write_lines(lines_of({{'c', 30}, {'d', 30}, {'e', 30}, {'f', 30}}));
  EXPECT_EQ(read_file(tmp.path() / "updater.1.log"), std::string(30, 'c') + "\n" + std::string(30, 'd') + "\n");
  EXPECT_EQ(read_file(tmp.path() / "updater.log"), std::string(30, 'e') + "\n" + std::string(30, 'f') + "\n");
}

TEST(RotatingFileTest, OversizedLineGoesWholeIntoAnEmptyFile) {
  TempDir tmp;
  RotatingFile file(tmp.path(), "diag", 10, 5);
  ASSERT_TRUE(file.reopen());
  file.write_lines(lines_of({{'x', 50}}));
  EXPECT_EQ(read_file(tmp.path() / "diag.log"), std::string(50, 'x') + "\n");
  file.write_lines(lines_of({{'y', 1}}));
  EXPECT_EQ(read_file(tmp.path() / "diag.1.log"), std::string(50, 'x') + "\n");
  EXPECT_EQ(read_file(tmp.path() / "diag.log"), "y\n");
}

TEST(RotatingFileTest, KeepOfOneStillKeepsTwoFiles) {
  TempDir tmp;
  RotatingFile file(tmp.path(), "diag", 20, 1);
  ASSERT_TRUE(file.reopen());
  for (char c : std::string("abcdef")) file.write_lines(lines_of({{c, 15}}));
  EXPECT_EQ(read_file(tmp.path() / "diag.log"), std::string(15, 'f') + "\n");
  EXPECT_EQ(read_file(tmp.path() / "diag.1.log"), std::string(15, 'e') + "\n");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "diag.2.log"));
}

TEST(RotatingFileTest, ReopenFailsWhenTheFolderIsMissing) {
  TempDir tmp;
  RotatingFile file(tmp.path() / "missing", "diag", 100, 5);
  EXPECT_FALSE(file.reopen());
  file.write_lines(lines_of({{'z', 3}}));  // lost, without failing
  EXPECT_FALSE(file.is_open());
}

TEST(WriterTest, FlushReturnsOnceEarlierLinesAreOnDisk) {
  TempDir tmp;
  RotatingFile file(tmp.path(), "diag", 1 << 20, 5);
  ASSERT_TRUE(file.reopen());
  auto writer = Writer::start(std::move(file), 10000);
  ASSERT_TRUE(writer);
  std::string want;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "line " + std::to_string(i);
    EXPECT_EQ((*writer)->send_line(line), Writer::Offer::Accepted);
    want += line + "\n";
  }
  (*writer)->flush(std::chrono::seconds(3));
  EXPECT_EQ(read_file(tmp.path() / "diag.log"), want);
  EXPECT_EQ((*writer)->dropped(), 0u);
}

// The current file is a pipe that nobody reads, so the writer stalls as a
// disk would; the test then drains it.
TEST(WriterTest, FullQueueDropsCountsAndReportsLines) {
  TempDir tmp;
  const auto fifo = tmp.path() / "diag.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  RotatingFile file(tmp.path(), "diag", std::uint64_t{1} << 40, 5);
  ASSERT_TRUE(file.reopen());
  auto started = Writer::start(std::move(file), 100);
  ASSERT_TRUE(started);
  const std::shared_ptr<Writer> writer = *started;

  std::uint64_t refused = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string line = fmt::format("{:05} ", i) + std::string(994, 'p');
    if (writer->send_line(std::move(line)) == Writer::Offer::Full) ++refused;
  }
  ASSERT_GT(refused, 0u);
  EXPECT_EQ(writer->dropped(), refused);

  const auto before = std::chrono::steady_clock::now();
  writer->flush(std::chrono::milliseconds(60));  // the writer is stuck: gives up at the limit
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, std::chrono::milliseconds(55));
  EXPECT_LT(waited, std::chrono::seconds(2));

  ::fcntl(reader, F_SETFL, 0);
  std::string data;
  std::thread drain([&] {
    char buf[65536];
    while (data.find("after\n") == std::string::npos) {
      const ssize_t n = ::read(reader, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
  });
  while (writer->send_line("after") != Writer::Offer::Accepted) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writer->flush(std::chrono::seconds(5));
  drain.join();
  ::close(reader);

  std::uint64_t reported = 0;
  int last = -1;
  bool ordered = true;
  const std::regex note(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d WARN  \[diag\] (\d+) lines dropped \(writer queue full\)$)");
  std::istringstream in(data);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, note)) {
      reported += std::stoull(m[1]);
    } else if (line != "after") {
      const int index = std::stoi(line.substr(0, 5));
      ordered = ordered && index > last;
      last = index;
    }
  }
  EXPECT_EQ(reported, writer->dropped());  // "after" may have been refused too
  EXPECT_TRUE(ordered);
}

}  // namespace
}  // namespace orv_diag::core
