// The current Kubernetes context of the local kubeconfig files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "orv_api/guard/kubectx.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using orv_api::guard::kubectx::config_paths;
using orv_api::guard::kubectx::parse_current_context;
using orv_api::guard::kubectx::read_current_context;

TEST(KubeContext, LineSamples) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // The key counts only at the start of a line and in exact case, and the first line that has it
  // decides: an empty value there gives nothing, even if a later line names a context. A "#"
  // starts a comment only after a blank that follows the value, so "dev#tag" stays whole.
  const Case cases[] = {
      {"apiVersion: v1\ncurrent-context: prod-eu\n", "prod-eu"},
      {"current-context: prod-eu\r\nkind: Config", "prod-eu"},
      {"current-context: \"my ctx\" # chosen\n", "my ctx"},
      {"current-context: 'open quote\n", "open quote"},
      {"current-context: dev # a comment\n", "dev"},
      {"current-context: dev#tag\n", "dev#tag"},
      {"current-context:\ncurrent-context: later\n", std::nullopt},
      {"current-context:   # only a comment\n", "# only a comment"},
      {"  current-context: indented\n", std::nullopt},
      {"Current-Context: x\n", std::nullopt},
      {"kind: Config\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_current_context(c.text), c.want) << c.text;
}

TEST(KubeContext, PathsFromKubeconfigOrHome) {
  // Empty entries between colons are dropped, and the home folder is not consulted once the list
  // yields a path.
  EXPECT_EQ(config_paths(std::string("/a:/b::/c"), std::string("/home/u")),
            (std::vector<fs::path>{"/a", "/b", "/c"}));
  // A blank list counts as unset and falls back to the home folder.
  EXPECT_EQ(config_paths(std::string("  "), std::string("/home/u")),
            (std::vector<fs::path>{"/home/u/.kube/config"}));
  EXPECT_TRUE(config_paths(std::nullopt, std::string()).empty());
  EXPECT_TRUE(config_paths(std::nullopt, std::nullopt).empty());
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "/k" + std::to_string(i) + ":";
  const auto paths = config_paths(twenty, std::nullopt);
  // The list is cut after 16 entries, keeping the front: /k0 to /k15 stay, /k16 to /k19 go.
  ASSERT_EQ(paths.size(), 16u);
  EXPECT_EQ(paths.back(), "/k15");
}

TEST(KubeContext, FirstFileThatNamesAContextWins) {
  apitest::TempDir dir("kubectx");
  apitest::write_file(dir.path() / "a", "kind: Config\n");
  apitest::write_file(dir.path() / "b", "current-context: prod-eu\n");
  apitest::write_file(dir.path() / "c", "current-context: other\n");
  apitest::write_file(dir.path() / "bad", std::string("current-context: \xff\xfe\n"));
  // A missing file, one with invalid UTF-8 and one without the key are each passed over, so "b"
  // answers before "c" is reached.
  EXPECT_EQ(read_current_context({dir.path() / "missing", dir.path() / "bad", dir.path() / "a", dir.path() / "b",
                                  dir.path() / "c"}),
            "prod-eu");
  // Only the first 256 KiB count.
  apitest::write_file(dir.path() / "long", std::string(0x40000, '#') + "\ncurrent-context: late\n");
  // The 0x40000 filler bytes are exactly 256 KiB, so the key's line begins just past the limit.
  EXPECT_EQ(read_current_context({dir.path() / "long"}), std::nullopt);
}

// A FIFO without a writer would hang a blocking open, and with it every
// check typed into a local shell.
TEST(KubeContext, AFifoIsPassedOverWithoutWaiting) {
  apitest::TempDir dir("kubectx-fifo");
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  apitest::write_file(dir.path() / "real", "current-context: staging\n");
  auto done = std::async(std::launch::async, [&] { return read_current_context({fifo, dir.path() / "real"}); });
  const auto status = done.wait_for(std::chrono::seconds(10));
  // This must come before the assertion: a failed ASSERT returns, and the future's destructor
  // would then wait forever for the stuck reader. Opening the write end releases it.
  if (status != std::future_status::ready) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go
  ASSERT_EQ(status, std::future_status::ready);
  EXPECT_EQ(done.get(), "staging");
  EXPECT_EQ(read_current_context({dir.path()}), std::nullopt);
}

}  // namespace
