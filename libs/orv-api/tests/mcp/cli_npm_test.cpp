// The real Gemini CLI and Codex CLI packages as npm installs them for a user
// (scripts/bootstrap puts pinned releases under .cache/npm-tools): found by
// detection through npm's prefix, resolved to node and their script, and
// read for their versions. Nothing here reaches the network.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>

#include "orv_api/mcp/cli.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

#ifndef VARNHELM_SOURCE_DIR
#error "VARNHELM_SOURCE_DIR names the source tree"
#endif

namespace {

namespace fs = std::filesystem;
namespace cli = orv_api::mcp::cli;
using orv_core::Json;
using namespace std::chrono_literals;

// The releases scripts/bootstrap pins, as their "--version" prints them.
constexpr std::string_view kCodexVersion = "codex-cli 0.167.2";
constexpr std::string_view kGeminiVersion = "0.72.0";

const fs::path kPrefix = fs::path(VARNHELM_SOURCE_DIR) / ".cache" / "npm-tools";

// Walks PATH by hand. An empty or unset PATH still gives one round with an empty entry, whose
// candidate is the relative "node" and fails the absolute check, so the current folder cannot
// supply node.
std::optional<fs::path> node_on_path() {
  const char* path = ::getenv("PATH");
  const std::string rest = path ? path : "";
  for (std::size_t at = 0; at <= rest.size();) {
    // find gives npos after the last colon, and min turns that into the end of the text. For
    // "/a:/b" the entries are 0 to 2 and 3 to 5; then at becomes 6, past the size of 5, and the
    // loop ends.
    const std::size_t end = std::min(rest.find(':', at), rest.size());
    const fs::path candidate = fs::path(rest.substr(at, end - at)) / "node";
    if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return std::nullopt;
}

class NpmTools : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    // Missing tools skip the test, while a missing node further down fails it. exists follows
    // links, so a bin link to nothing counts as not installed.
    if (!fs::exists(kPrefix / "bin" / "codex") || !fs::exists(kPrefix / "bin" / "gemini")) {
      GTEST_SKIP() << "the npm tools are not installed: run scripts/bootstrap";
    }
    node = node_on_path();
    ASSERT_TRUE(node) << "node is not on PATH";
  }

  // PATH holds node's folder only; the tools come from npm's prefix.
  cli::Search search() const {
    const std::map<std::string, std::string> vars{{"PATH", node->parent_path().string()},
                                                  {"HOME", home.path().string()},
                                                  {"NPM_CONFIG_PREFIX", kPrefix.string()}};
    // The lookup owns a copy of the map, so it does not depend on this function's locals. A name
    // outside the three gives nullopt, whatever the real environment holds.
    return cli::Search::from(cli::Platform::unix_like, [vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional(it->second);
    });
  }

  apitest::TempDir home;
  std::optional<fs::path> node;
};

TEST_F(NpmTools, BothToolsAreReadyWithTheirVersions) {
  const cli::Search s = search();
  struct Case {
    const char* kind;
    std::string_view version;
    const char* auto_connect;
  } cases[] = {
      {"codex", kCodexVersion, "supported"},
      {"gemini", kGeminiVersion, "supported"},
  };
  for (const auto& c : cases) {
    const Json r = cli::detect_one(c.kind, std::nullopt, s, true, cli::kVersionLimit);
    EXPECT_EQ(r.value("found", false), true) << r.dump();
    // The reported path is the link in npm's bin folder, not the script it leads to.
    EXPECT_EQ(r.value("path", ""), (kPrefix / "bin" / c.kind).string()) << r.dump();
    EXPECT_FALSE(r.contains("problem")) << r.dump();
    // "skipped" would list broken copies passed over on the way to this one.
    EXPECT_FALSE(r.contains("skipped")) << r.dump();
    EXPECT_EQ(r.value("version", ""), c.version) << r.dump();
    EXPECT_EQ(r["autoConnect"], c.auto_connect) << r.dump();
    EXPECT_EQ(r.contains("needsTrustHint"), std::string_view(c.kind) == "gemini") << r.dump();
  }
  const Json claude = cli::detect_one("claude-code", std::nullopt, s, true, cli::kVersionLimit);
  EXPECT_EQ(claude["problem"], "notFound") << claude.dump();
}

TEST_F(NpmTools, TheBinLinksRunTheirPackagesScriptWithNode) {
  const cli::Search s = search();
  const std::pair<const char*, fs::path> tools[] = {
      {"codex", kPrefix / "lib" / "node_modules" / "@openai" / "codex"},
      {"gemini", kPrefix / "lib" / "node_modules" / "@google" / "gemini-cli"},
  };
  for (const auto& [name, package] : tools) {
    auto program = cli::program_for(kPrefix / "bin" / name, s);
    // The assertion ends the test on an error, since the lines below dereference the result.
    ASSERT_TRUE(program) << name << ": " << program.error();
    EXPECT_EQ(program->program, *node) << name;
    ASSERT_FALSE(program->args.empty()) << name;
    // The script comes last, after any options for node. The package folder is made canonical to
    // match a resolved script path, and the added "/" keeps a sibling folder whose name merely
    // starts the same from matching.
    EXPECT_TRUE(program->args.back().starts_with(fs::canonical(package).string() + "/")) << program->args.back();
  }
}

TEST_F(NpmTools, TheDetectionChannelReadsCodexWithinItsOwnLimit) {
  apitest::TempDir dir;
  auto sink = std::make_shared<apitest::MemorySink>();
  auto audit = std::make_shared<apitest::MemoryAudit>();
  auto opened = orv_api::Api::open_with(dir.path(), sink, apitest::test_options(audit));
  ASSERT_TRUE(opened) << opened.error().message;
  auto api = std::move(*opened);
  const std::string codex = (kPrefix / "bin" / "codex").string();
  // Stored first, so that detection checks this one path and marks its record with userPath.
  auto set = api->call("mcp:cliSetPath", {"codex", codex});
  ASSERT_TRUE(set && (*set)["ok"] == true) << (set ? set->dump() : set.error().message);
  // No limit is passed here, unlike in the tests above: the version has to arrive within the time
  // the channel itself allows.
  auto detected = api->call("mcp:cliDetect", {});
  ASSERT_TRUE(detected) << detected.error().message;
  // The channel answers in a fixed order, claude-code, codex, gemini, so index 1 is codex.
  const Json& r = (*detected)[1];
  EXPECT_EQ(r["kind"], "codex");
  EXPECT_EQ(r.value("path", ""), codex) << r.dump();
  EXPECT_EQ(r.value("userPath", false), true) << r.dump();
  EXPECT_FALSE(r.contains("problem")) << r.dump();
  EXPECT_EQ(r.value("version", ""), kCodexVersion) << r.dump();
  EXPECT_EQ(r["autoConnect"], "supported") << r.dump();
  api->shutdown();
}

}  // namespace
