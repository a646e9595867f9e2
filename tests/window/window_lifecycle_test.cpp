// Runs the lifecycle probe and checks what the real window host did.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/scratch.hpp"

namespace {

// Starts the lifecycle probe through a pipe, keeps its wait status and its output as lines, and
// checks those lines by exact text, count and position. Each test uses a scratch profile of its
// own and requires status 0 before it looks at the output. Many checks add the joined output to
// their failure message, so the whole run can be read from the test log.
struct ProbeRun {
  int status = -1;
  std::vector<std::string> lines;
};

ProbeRun probe(const std::string& arguments) {
  ProbeRun out;
  FILE* pipe = ::popen((std::string(LIFECYCLE_PROBE) + " " + arguments).c_str(), "r");
  if (!pipe) return out;
  std::string text;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), n);
  out.status = ::pclose(pipe);
  std::size_t at = 0;
  // Stopping at the end of the text means a final newline adds no empty line; the check that the
  // last line is "exit" depends on this.
  while (at < text.size()) {
    const auto newline = text.find('\n', at);
    // Without a further newline the count npos - at is still at least as large as what is left,
    // and substr cuts it to the end of the text.
    out.lines.push_back(text.substr(at, newline - at));
    if (newline == std::string::npos) break;
    at = newline + 1;
  }
  return out;
}

bool has(const ProbeRun& run, const std::string& line) {
  return std::find(run.lines.begin(), run.lines.end(), line) != run.lines.end();
}

// A missing line gives lines.size(), one past the last index, so a missing "ready" cannot pass as
// coming before "exit".
std::ptrdiff_t index_of(const ProbeRun& run, const std::string& line) {
  return std::find(run.lines.begin(), run.lines.end(), line) - run.lines.begin();
}

std::string joined(const ProbeRun& run) {
  std::string out;
  for (const auto& l : run.lines) out += l + "\n";
  return out;
}

// A web-view profile folder of the test's own.
struct Profile {
  test_support::ScratchDir dir{"varnhelm-lifecycle"};
  // Must stay below dir: members are initialised in declaration order, and this initialiser calls
  // dir.path().
  const std::filesystem::path& path = dir.path();
};

TEST(WindowLifecycle, RequestsReachTheRealStackAndClosesCanBePrevented) {
  Profile profile;
  const ProbeRun run = probe("lifecycle '" + profile.path.string() + "'");
  ASSERT_EQ(run.status, 0) << joined(run);
  for (const char* label : {"one", "two"}) {
    const std::string l(label);
    EXPECT_TRUE(has(run, l + " load started")) << joined(run);
    EXPECT_TRUE(has(run, l + " load finished")) << joined(run);
    const auto report = std::find_if(run.lines.begin(), run.lines.end(),
                                     [&](const std::string& x) { return x.starts_with(l + " report "); });
    ASSERT_NE(report, run.lines.end()) << joined(run);
    // The offset skips the label and the 8 characters of " report ", so for "one" the JSON starts
    // at 11. Both sides are parsed, so spacing and key order do not matter.
    EXPECT_EQ(nlohmann::json::parse(report->substr(l.size() + 8)), nlohmann::json::parse(R"({
      "info": {"status": 200, "body": {"platform": "linux", "titleBar": "custom", "maximized": false, "kind": "full"}},
      "servers": 200, "unknown": "not_implemented"})"));
  }
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "one close requested"), 2) << joined(run);
  EXPECT_TRUE(has(run, "two close requested"));
  // Both windows go, one after the other; the last one ends the loop.
  const bool one_first = has(run, "one destroyed, windows left 1") && has(run, "two destroyed, windows left 0");
  // Both halves must come from the same order of closing: two lines that each say "windows left 1"
  // satisfy neither case.
  const bool two_first = has(run, "two destroyed, windows left 1") && has(run, "one destroyed, windows left 0");
  EXPECT_TRUE(one_first || two_first) << joined(run);
  EXPECT_LT(index_of(run, "ready"), index_of(run, "exit"));
  EXPECT_EQ(run.lines.back(), "exit") << joined(run);
}

TEST(WindowLifecycle, ASecondStartHandsItsArgumentsToTheRunningInstance) {
  Profile profile;
  // The process id keeps test processes running at the same time from using the same instance
  // name.
  const std::string name = "varnhelm-probe-" + std::to_string(::getpid());
  const ProbeRun run = probe("instance '" + profile.path.string() + "' " + name);
  ASSERT_EQ(run.status, 0) << joined(run);
  EXPECT_TRUE(has(run, "handed --from-second x y with folder")) << joined(run);
  EXPECT_TRUE(has(run, "second exited 0")) << joined(run);
}

}  // namespace
