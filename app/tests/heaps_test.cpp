#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "heaps.hpp"
#include "test_support/process.hpp"

namespace {

struct Tunables {
  const char* given;          // GLIBC_TUNABLES as the caller set it, or none
  const char* started_with;   // what the started program sees
  const char* marker;         // what it is told the caller gave
};

std::optional<std::string> value_of(const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; }

// What `sh` started in place of a child of this process prints of its environment.
std::string started_environment() {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    char sh[] = "sh";
    char dash_c[] = "-c";
    char script[] = "printf '%s|%s' \"${GLIBC_TUNABLES-none}\" \"${VARNHELM_GIVEN_TUNABLES-none}\"";
    char* argv[] = {sh, dash_c, script, nullptr};
    varnhelm::start_with_bounded_heaps("/bin/sh", argv);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

TEST(Heaps, TheProgramStartsWithoutCachesAndGivesItsProgramsTheEnvironmentItWasGiven) {
  for (const Tunables& t : {
           Tunables{nullptr, "glibc.malloc.tcache_count=0", "-"},
           Tunables{"", "glibc.malloc.tcache_count=0", "="},
           Tunables{"glibc.malloc.mxfast=0", "glibc.malloc.mxfast=0:glibc.malloc.tcache_count=0",
                    "=glibc.malloc.mxfast=0"},
           // The caller's own setting of the caches stands.
           Tunables{"glibc.malloc.tcache_count=3", "glibc.malloc.tcache_count=3", "=glibc.malloc.tcache_count=3"},
       }) {
    SCOPED_TRACE(t.given ? t.given : "(none)");
    const test_support::ScopedEnv tunables("GLIBC_TUNABLES", value_of(t.given));
    const test_support::ScopedEnv marker("VARNHELM_GIVEN_TUNABLES", std::nullopt);
    EXPECT_EQ(started_environment(), std::string(t.started_with) + "|" + t.marker);

    // The started program puts back what the caller gave, before it starts anything.
    ::setenv("GLIBC_TUNABLES", t.started_with, 1);
    ::setenv("VARNHELM_GIVEN_TUNABLES", t.marker, 1);
    EXPECT_TRUE(varnhelm::bound_heaps());
    const char* now = std::getenv("GLIBC_TUNABLES");
    EXPECT_EQ(value_of(now), value_of(t.given));
    EXPECT_EQ(std::getenv("VARNHELM_GIVEN_TUNABLES"), nullptr);
  }
  // Started otherwise, nothing is put back.
  const test_support::ScopedEnv tunables("GLIBC_TUNABLES", "glibc.malloc.mxfast=0");
  EXPECT_FALSE(varnhelm::bound_heaps());
  EXPECT_STREQ(std::getenv("GLIBC_TUNABLES"), "glibc.malloc.mxfast=0");
}

TEST(Heaps, AProgramThatCannotBeStartedLeavesTheEnvironmentAsItWas) {
  const test_support::ScopedEnv tunables("GLIBC_TUNABLES", "glibc.malloc.mxfast=0");
  char name[] = "missing";
  char* argv[] = {name, nullptr};
  varnhelm::start_with_bounded_heaps("/nonexistent/varnhelm", argv);
  EXPECT_STREQ(std::getenv("GLIBC_TUNABLES"), "glibc.malloc.mxfast=0");
  EXPECT_EQ(std::getenv("VARNHELM_GIVEN_TUNABLES"), nullptr);
}

}  // namespace
