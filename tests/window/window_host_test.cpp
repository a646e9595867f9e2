// Runs the probe window twice on one profile and checks what its page saw.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct ProbeRun {
  int status = -1;
  nlohmann::json report;
  std::string refused;
};

ProbeRun run_probe(const std::filesystem::path& profile, const std::string& run) {
  const std::string command = std::string(WINDOW_PROBE) + " '" + profile.string() + "' " + run;
  ProbeRun out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::string text;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), n);
  out.status = ::pclose(pipe);
  const auto newline = text.find('\n');
  out.report = nlohmann::json::parse(text.substr(0, newline), nullptr, false);
  if (newline != std::string::npos) {
    out.refused = text.substr(newline + 1);
    while (!out.refused.empty() && out.refused.back() == '\n') out.refused.pop_back();
  }
  return out;
}

TEST(WindowHost, CommandsStreamsStorageAndNavigationGuard) {
  const auto profile = std::filesystem::temp_directory_path() /
                       ("varnhelm-probe-" + std::to_string(::getpid()));
  std::filesystem::remove_all(profile);

  const ProbeRun first = run_probe(profile, "1");
  ASSERT_EQ(first.status, 0);
  ASSERT_TRUE(first.report.is_object()) << first.report.dump();
  ASSERT_FALSE(first.report.contains("error")) << first.report.dump();
  EXPECT_EQ(first.report["origin"], "varnhelm://app");
  EXPECT_EQ(first.report["secure"], true);
  EXPECT_EQ(first.report["echoStatus"], 200);
  EXPECT_EQ(first.report["echo"], nlohmann::json::parse(R"({"received":{"text":"안녕","n":42}})"));
  EXPECT_TRUE(first.report["stored"].is_null());
  EXPECT_EQ(first.report["chunks"], nlohmann::json::parse(R"(["chunk-0","chunk-1","chunk-2"])"));
  EXPECT_EQ(first.report["getCommandStatus"], 405);
  EXPECT_EQ(first.refused, "https://example.invalid/elsewhere");

  const ProbeRun second = run_probe(profile, "2");
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(second.report["stored"], "run-1") << second.report.dump();

  std::filesystem::remove_all(profile);
}

}  // namespace
