// The program path a user sets for an AI command-line tool through
// "mcp:cliSetPath": what is stored, what is refused and what the next
// detection then reports.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "orv_api/mcp/service.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace {

using apitest::j;
using orv_core::Json;
namespace fs = std::filesystem;

// Runs a complete Api on a temporary folder and reaches it by channel name. Settings are read back
// from the service itself, so a test sees both the reply and what was really stored.
class CliSetPath : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    auto opened = orv_api::Api::open_with(dir.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }
  void TearDown() override {
    if (api) api->shutdown();
  }
  // Only a failure of the channel itself fails the test here. A refused path is a successful call
  // whose reply says ok: false, so it comes back to the caller for comparison.
  Json call(std::string_view channel, std::vector<Json> args = {}) {
    auto r = api->call(channel, std::move(args));
    EXPECT_TRUE(r) << channel << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  // A missing "cliPaths" reads as an empty object, so never set and cleared again look alike.
  Json stored() {
    const Json mcp = api->mcp()->mcp_settings();
    return mcp.contains("cliPaths") ? mcp["cliPaths"] : Json::object();
  }
  // Runs a new detection each time and gives null when no record has this kind.
  Json record(std::string_view kind) {
    for (const Json& r : call("mcp:cliDetect")) {
      if (r["kind"] == kind) return r;
    }
    return nullptr;
  }

  apitest::TempDir dir;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
};

TEST_F(CliSetPath, StoresWhatCanRunAndRefusesTheRest) {
  const fs::path tools = dir.path() / "tools";
  // The script prints a version line because detection reports the program's output; the whole
  // line comes back as the version below.
  apitest::write_file(tools / "codex", "#!/bin/sh\necho 'codex-cli 0.168.0'\n");
  ::chmod((tools / "codex").c_str(), 0755);
  apitest::write_file(tools / "plain" / "codex", "#!/bin/sh\necho 0.168.0\n");
  ::chmod((tools / "plain" / "codex").c_str(), 0644);
  fs::create_directories(tools / "folder" / "codex");
  // The byte 0xff never occurs in UTF-8. This file exists and has its execute bit, so the refusal
  // is due to the name alone.
  const std::string odd = (tools / "bad\xff" / "codex").string();
  apitest::write_file(odd, "#!/bin/sh\necho 0.168.0\n");
  ::chmod(odd.c_str(), 0755);
  const std::string good = (tools / "codex").string();
  const Json ok = j(R"({"ok":true})");
  // Every refusal carries the code "internal", so only the message tells the cases apart.
  auto refused = [](const char* message) { return Json{{"ok", false}, {"error", {{"code", "internal"}, {"message", message}}}}; };

  // The order matters: the first case stores a path and each refusal after it must leave that path
  // in place, until null clears it. Clearing twice is fine.
  struct Case {
    const char* name;
    Json path;
    Json reply;
    Json after;  // the stored "cliPaths"
  } cases[] = {
      {"valid", good, ok, {{"codex", good}}},
      {"relative", "tools/codex", refused("File not found."), {{"codex", good}}},
      {"missing", (tools / "gone" / "codex").string(), refused("File not found."), {{"codex", good}}},
      {"no execute bit", (tools / "plain" / "codex").string(), refused("This CLI install is broken. Reinstall it."),
       {{"codex", good}}},
      {"a folder", (tools / "folder" / "codex").string(), refused("This file can't be run."), {{"codex", good}}},
      {"not UTF-8", odd, refused("File not found."), {{"codex", good}}},
      {"clear", nullptr, ok, Json::object()},
      {"clear again", nullptr, ok, Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("mcp:cliSetPath", {"codex", c.path}), c.reply);
    EXPECT_EQ(stored(), c.after);
  }

  // A stored path is what the next detection uses; cleared, the search again.
  EXPECT_EQ(call("mcp:cliSetPath", {"codex", good}), ok);
  const Json set = record("codex");
  EXPECT_EQ(set["path"], good);
  EXPECT_EQ(set["userPath"], true);
  EXPECT_EQ(set["version"], "codex-cli 0.168.0");
  // Leaving the argument out clears the path just as null does.
  EXPECT_EQ(call("mcp:cliSetPath", {"codex"}), ok);
  // Without a user path the member is absent, not false.
  EXPECT_FALSE(record("codex").contains("userPath"));
}

}  // namespace
