// Runs the probe window twice on one profile and checks what its page saw.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/scratch.hpp"

namespace {

// Starts the probe program as a child process, splits what it prints into a JSON report, a refused
// address and a command order, and compares these with fixed values. The test starts it twice on
// one scratch profile, and the order matters: the first run leaves a value in the page's storage
// that the second must read back. A run whose pipe cannot be opened keeps status -1 and so fails
// the first assertion.
struct ProbeRun {
  int status = -1;
  nlohmann::json report;
  std::string refused;
  std::string order;
};

ProbeRun run_probe(const std::filesystem::path& profile, const std::string& run) {
  const std::string command = std::string(WINDOW_PROBE) + " '" + profile.string() + "' " + run;
  ProbeRun out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::string text;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), n);
  // pclose gives the wait status, not the bare exit code: 0 still means a normal exit with code 0,
  // but an exit code of 2 does not read as 2 here.
  out.status = ::pclose(pipe);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto newline = text.find('\n', at);
    lines.push_back(text.substr(at, newline == std::string::npos ? std::string::npos : newline - at));
    if (newline == std::string::npos) break;
    at = newline + 1;
  }
  // Output that ends in a newline leaves an empty fourth piece, and a failed run may leave fewer
  // than three; resizing makes indexes 0 to 2 valid either way.
  lines.resize(3);
  // With exceptions off, text that is not JSON becomes a discarded value, which the test's
  // is_object check catches.
  out.report = nlohmann::json::parse(lines[0], nullptr, false);
  out.refused = lines[1];
  out.order = lines[2];
  return out;
}

TEST(WindowHost, CommandsStreamsStorageAndNavigationGuard) {
  const test_support::ScratchDir dir("varnhelm-probe");
  const std::filesystem::path& profile = dir.path();

  const ProbeRun first = run_probe(profile, "1");
  ASSERT_EQ(first.status, 0);
  ASSERT_TRUE(first.report.is_object()) << first.report.dump();
  ASSERT_FALSE(first.report.contains("error")) << first.report.dump();
  EXPECT_EQ(first.report["origin"], "varnhelm://app");
  EXPECT_EQ(first.report["label"], "probe");
  EXPECT_EQ(first.report["event"], nlohmann::json::parse(R"({"name":"probe:ping","args":["한",1],"target":"probe"})"));
  EXPECT_EQ(first.report["raw"],
            nlohmann::json::parse(R"({"window":"probe","json":false,"session":"s-1","bytes":true})"));
  std::string expected_order;
  for (int i = 0; i < 20; ++i) expected_order += std::to_string(i) + ",";
  EXPECT_EQ(first.order, expected_order);
  EXPECT_EQ(first.report["secure"], true);
  EXPECT_EQ(first.report["echoStatus"], 200);
  EXPECT_EQ(first.report["echo"], nlohmann::json::parse(R"({"received":{"text":"안녕","n":42}})"));
  // The page reads its storage before writing to it, so a fresh profile must give null.
  EXPECT_TRUE(first.report["stored"].is_null());
  EXPECT_EQ(first.report["chunks"], nlohmann::json::parse(R"(["chunk-0","chunk-1","chunk-2"])"));
  EXPECT_EQ(first.report["getCommandStatus"], 405);
  EXPECT_EQ(first.refused, "https://example.invalid/elsewhere");

  const ProbeRun second = run_probe(profile, "2");
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(second.report["stored"], "run-1") << second.report.dump();
}

}  // namespace
