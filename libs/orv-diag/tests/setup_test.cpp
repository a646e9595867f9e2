// The process-wide log can be set up once per process, so each scenario runs
// in a child process of its own.
#include "orv_diag/setup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "orv_diag/conn.hpp"
#include "orv_diag/log.hpp"
#include "test_util.hpp"

namespace orv_diag {
namespace {

using test_util::read_file;
using test_util::read_lines;
using test_util::TempDir;

// Inside a child: report the first failed check and end with code 1.
#define CHILD_CHECK(cond)                                                  \
  do {                                                                     \
    if (!(cond)) {                                                         \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
      std::_Exit(1);                                                       \
    }                                                                      \
  } while (0)

// Inside a child: the fixture's destructor never runs there.
[[noreturn]] void child_done(const TempDir& tmp) {
  std::error_code ec;
  std::filesystem::remove_all(tmp.path(), ec);
  std::_Exit(0);
}

std::size_t count_containing(const std::vector<std::string>& lines, std::string_view part) {
  std::size_t n = 0;
  for (const auto& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  TempDir tmp;
};

TEST_F(SetupTest, MainProgramLifecycle) {
  const auto folder = tmp.path() / "data" / "diag";
  EXPECT_EXIT(
      {
        ::unsetenv("VARNHELM_LOG");
        const core::Status empty = status();
        CHILD_CHECK(!empty.dir && empty.level == core::Level::Info && !empty.env_override && empty.dropped == 0);
        CHILD_CHECK(build().commit == "unknown" && build().time == "unknown" && build().channel == "dev");
        CHILD_CHECK(!dir());
        flush();  // without a log: returns at once

        init_early();
        set_build({"abc1234", "2025-03-07T05:05:09Z", "stable"});
        set_build({"zzz", "later", "dev"});
        CHILD_CHECK(build().commit == "abc1234");
        CHILD_CHECK(attach_dir(folder).has_value());
        CHILD_CHECK(dir() == folder);
        CHILD_CHECK(!install(core::Diag::create({})));

        info("orv_ssh::connect", "connected", {{"host", "db1"}, {"port", 22}});
        debug("orv_ssh::connect", "not written");
        conn::Failure failure;
        failure.protocol = "ssh";
        failure.host = "db1";
        conn::record(failure);
        const core::Status traced = set_level(core::Level::Trace);
        CHILD_CHECK(traced.level == core::Level::Trace && traced.trace_until.has_value());
        set_level(core::Level::Info);
        flush();

        const auto lines = read_lines(folder / "diag.log");
        CHILD_CHECK(count_containing(lines, "[diag] Varnhelm start") == 1);
        const std::string start = fmt::format(
            " INFO  [diag] Varnhelm start version={} commit=abc1234 built=2025-03-07T05:05:09Z "
            "channel=stable os=linux arch={}",
            program_version(), target_arch());
        CHILD_CHECK(lines.size() >= 1 && lines[0].substr(29) == start);
        CHILD_CHECK(count_containing(lines, " INFO  [ssh.connect] connected host=db1 port=22") == 1);
        CHILD_CHECK(count_containing(lines, "not written") == 0);
        CHILD_CHECK(count_containing(lines, "[diag] log level set to Trace") == 1);
        CHILD_CHECK(read_file(folder / "connections.json").find("\"db1\"") != std::string::npos);
        child_done(tmp);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SetupTest, EnvironmentFilterEchoesToStandardError) {
  EXPECT_EXIT(
      {
        ::setenv("VARNHELM_LOG", "warn", 1);
        init_early();
        CHILD_CHECK(status().env_override);
        info("orv_x", "hidden");
        warn("orv_x", "shown");
        child_done(tmp);
      },
      ::testing::ExitedWithCode(0), "INFO  \\[diag\\] VARNHELM_LOG=warn\n.*WARN  \\[x\\] shown");
}

TEST_F(SetupTest, HelperTakesItsNameAfterInitEarly) {
  EXPECT_EXIT(
      {
        ::unsetenv("VARNHELM_LOG");
        init_early();
        init_helper(tmp.path(), "updater");
        CHILD_CHECK(instance()->helper() == "updater");
        info("varnhelm::update", "installing");
        flush();
        const auto lines = read_lines(tmp.path() / "diag" / "updater.log");
        CHILD_CHECK(count_containing(lines, "[varnhelm.update] installing") == 1);
        CHILD_CHECK(!std::filesystem::exists(tmp.path() / "diag" / "diag.log"));
        CHILD_CHECK(!conn::records().dir());
        child_done(tmp);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SetupTest, TempFallbackIsPrivate) {
  EXPECT_EXIT(
      {
        ::unsetenv("VARNHELM_LOG");
        ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
        CHILD_CHECK(temp_fallback_dir() == tmp.path() / "Varnhelm-diag");
        ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        const auto folder = attach_temp_fallback();
        CHILD_CHECK(folder == tmp.path() / "Varnhelm-diag");
        CHILD_CHECK(dir() == folder);
        CHILD_CHECK(conn::records().dir() == folder);
        struct stat st {};
        CHILD_CHECK(::stat(folder.c_str(), &st) == 0 && (st.st_mode & 0777) == 0700);
        child_done(tmp);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SetupTest, UnusableTempFallbackStopsLogging) {
  test_util::write_file(tmp.path() / "Varnhelm-diag", "a file in the way");
  EXPECT_EXIT(
      {
        ::unsetenv("VARNHELM_LOG");
        ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
        init_early();
        info("orv_x", "buffered");
        attach_temp_fallback();
        CHILD_CHECK(!dir() && !status().dir);
        info("orv_x", "discarded");
        CHILD_CHECK(status().dropped == 0);
        child_done(tmp);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SetupTest, ForeignTempFallbackIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  const auto folder = tmp.path() / "Varnhelm-diag";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EXIT(
      {
        ::unsetenv("VARNHELM_LOG");
        ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
        attach_temp_fallback();
        CHILD_CHECK(!dir());
        CHILD_CHECK(!std::filesystem::exists(folder / "diag.log"));
        child_done(tmp);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orv_diag
