// The bridge copy's status and the registration hints of the three tools.
#include <gtest/gtest.h>

#include <map>

#include "orv_api/mcp/paths.hpp"
#include "orv_i18n/message.hpp"
#include "test_support/scratch.hpp"

namespace {

namespace paths = orv_api::mcp::paths;
namespace fs = std::filesystem;
using orv_core::Json;

// Checks where the bridge copy is looked for, what counts as a copy, and how its path is quoted in
// the hints for three tools. The helper wraps a map as an environment lookup, so the path
// functions see the test's values and a name missing from the map reads as unset. The status test
// lays out real files in a scratch folder; the hints test only compares text.
orv_core::envvar::Lookup env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    if (auto it = values.find(name); it != values.end()) return it->second;
    return std::nullopt;
  };
}

TEST(McpPaths, StatusOfTheCopy) {
  test_support::ScratchDir dir;
  const auto e = env({{"XDG_DATA_HOME", dir.path().string()}});
  const fs::path copy = dir / "Varnhelm" / "bin" / "varnhelm-mcp";
  EXPECT_EQ(paths::bridge_copy_path(e), copy);
  EXPECT_EQ(orv_core::json::to_ordered(paths::bridge_status(e)),
            R"({"path":")" + copy.string() + R"(","copied":false,"versionMatch":false})");
  // This also makes the parent folders, which the symlink below needs once the copy folder itself
  // is removed.
  fs::create_directories(copy);  // a folder is no copy
  EXPECT_EQ(paths::bridge_status(e)["copied"], false);
  fs::remove(copy);
  fs::create_symlink("/bin/sh", copy);  // nor is a link
  EXPECT_EQ(paths::bridge_status(e)["copied"], false);
  fs::remove(copy);
  test_support::write_file(copy, "x");
  EXPECT_EQ(paths::bridge_status(e)["versionMatch"], true);
  // With no variable set no location can be derived, and the path is JSON null, not an empty
  // string.
  EXPECT_TRUE(paths::bridge_status(env({}))["path"].is_null());
}

TEST(McpPaths, HintsQuoteThePathForEachTool) {
  orv_i18n::set_language("en");
  const auto hints = paths::register_hints(env({{"XDG_DATA_HOME", "/home/a b/it's"}}));
  ASSERT_EQ(hints.size(), 3u);
  // Blank and apostrophe need no escape inside double quotes, so the TOML and JSON hints carry
  // this path as it is.
  const std::string p = "/home/a b/it's/Varnhelm/bin/varnhelm-mcp";
  // The shell would split a bare path at the blank and choke on the quote.
  EXPECT_EQ(hints[0]["text"], "claude mcp add varnhelm -- '/home/a b/it'\\''s/Varnhelm/bin/varnhelm-mcp' --client claude-code");
  EXPECT_EQ(orv_core::json::to_ordered(hints[0]).find("\"file\""), std::string::npos);
  EXPECT_EQ(hints[1]["text"], "[mcp_servers.varnhelm]\ncommand = \"" + p +
                                  "\"\nargs = [\"--client\", \"codex\"]\ntool_timeout_sec = 310\n");
  EXPECT_EQ(hints[1]["file"], "~/.codex/config.toml");
  EXPECT_EQ(hints[1]["note"], "On first connection a pairing card appears in the Varnhelm window. If you do not see a "
                              "code, run the bridge once in a terminal (--pair-only).");
  EXPECT_EQ(Json::parse(hints[2]["text"].get<std::string>())["mcpServers"]["varnhelm"]["command"], p);
  EXPECT_EQ(hints[2]["text"].get<std::string>().back(), '\n');

  // Without a data folder the hint falls back to the bare command name, still quoted.
  const auto bare = paths::register_hints(env({}));
  EXPECT_EQ(bare[0]["text"], "claude mcp add varnhelm -- 'varnhelm-mcp' --client claude-code");
  // Quote and backslash are escaped, while the control byte 01 and U+0085 (bytes C2 85) become one
  // blank each, hence two blanks before the z.
  EXPECT_EQ(paths::toml_string("a\"b\\c\x01\xc2\x85z"), "\"a\\\"b\\\\c  z\"");
}

}  // namespace
