#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "heaps.hpp"

namespace {

struct Tunables {
  const char* given;          // GLIBC_TUNABLES as the caller set it, or none
  const char* started_with;   // what the started program sees
  const char* marker;         // what it is told the caller gave
};

void set_or_unset(const char* name, const char* value) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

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
  const char* saved = std::getenv("GLIBC_TUNABLES");
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const Tunables& t : {
           Tunables{nullptr, "glibc.malloc.tcache_count=0", "-"},
           Tunables{"", "glibc.malloc.tcache_count=0", "="},
           Tunables{"glibc.malloc.mxfast=0", "glibc.malloc.mxfast=0:glibc.malloc.tcache_count=0",
                    "=glibc.malloc.mxfast=0"},
           // The caller's own setting of the caches stands.
           Tunables{"glibc.malloc.tcache_count=3", "glibc.malloc.tcache_count=3", "=glibc.malloc.tcache_count=3"},
       }) {
    SCOPED_TRACE(t.given ? t.given : "(none)");
    set_or_unset("GLIBC_TUNABLES", t.given);
    ::unsetenv("VARNHELM_GIVEN_TUNABLES");
    EXPECT_EQ(started_environment(), std::string(t.started_with) + "|" + t.marker);

    // The started program puts back what the caller gave, before it starts anything.
    ::setenv("GLIBC_TUNABLES", t.started_with, 1);
    ::setenv("VARNHELM_GIVEN_TUNABLES", t.marker, 1);
    EXPECT_TRUE(varnhelm::bound_heaps());
    const char* now = std::getenv("GLIBC_TUNABLES");
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt,
              t.given ? std::optional<std::string>(t.given) : std::nullopt);
    EXPECT_EQ(std::getenv("VARNHELM_GIVEN_TUNABLES"), nullptr);
  }
  // Started otherwise, nothing is put back.
  ::setenv("GLIBC_TUNABLES", "glibc.malloc.mxfast=0", 1);
  EXPECT_FALSE(varnhelm::bound_heaps());
  EXPECT_STREQ(std::getenv("GLIBC_TUNABLES"), "glibc.malloc.mxfast=0");
  set_or_unset("GLIBC_TUNABLES", before ? before->c_str() : nullptr);
}

TEST(Heaps, AProgramThatCannotBeStartedLeavesTheEnvironmentAsItWas) {
  ::setenv("GLIBC_TUNABLES", "glibc.malloc.mxfast=0", 1);
  char name[] = "missing";
  char* argv[] = {name, nullptr};
  varnhelm::start_with_bounded_heaps("/nonexistent/varnhelm", argv);
  EXPECT_STREQ(std::getenv("GLIBC_TUNABLES"), "glibc.malloc.mxfast=0");
  EXPECT_EQ(std::getenv("VARNHELM_GIVEN_TUNABLES"), nullptr);
  ::unsetenv("GLIBC_TUNABLES");
}

}  // namespace
