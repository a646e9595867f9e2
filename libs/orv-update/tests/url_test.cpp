// The URL reading the updater relies on, beside Node's WHATWG URL parser: the
// absolute addresses it accepts and the redirect joins it makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_http/url.hpp"
#include "orv_update/feed.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace {

using orv_core::Json;

// One redirect case. Both strings go unchanged to the updater's join and to Node, whose URL
// constructor takes them in the opposite order, reference first.
struct Join {
  std::string base;
  std::string reference;
};

const std::vector<std::string> kAbsolute = {
    "https://updates.example/updates",
    "https://UPDATES.example:443/a/./b/../c",
    "https://updates.example:8443/x?y=1#z",
    "http://127.0.0.1:9/feed/",
    "https://[::1]:4443/updates",
    "  https://updates.example/a  ",
    "https://updates.example/a%20b",
};

// The last segment of the base path is dropped before a relative path is joined, so "./c/./d/../e"
// on "/a/b" gives "/a/c/e". An empty reference gives the base itself.
const std::vector<Join> kJoins = {
    {"https://a.example/updates/stable.json", "/download/x"},
    {"https://a.example/updates/stable.json", "other.json"},
    {"https://a.example/updates/stable.json", "../up.json"},
    {"https://a.example/updates/stable.json", "?q=1"},
    {"https://a.example/updates/stable.json", "//b.example/x"},
    {"https://a.example/updates/stable.json", "https://c.example/y"},
    {"https://a.example/updates/stable.json", "http://c.example/y"},
    {"https://a.example/updates/stable.json", ""},
    {"https://a.example/a/b", "./c/./d/../e"},
};

TEST(UrlAgainstNode, AbsoluteAddressesAndJoins) {
  test_support::ScratchDir dir("orv-update-url");
  Json input = Json::object();
  input["absolute"] = kAbsolute;
  Json joins = Json::array();
  // The script destructures each pair by position as `[b, r]`, so the base must stay first.
  for (const auto& j : kJoins) joins.push_back(Json::array({j.base, j.reference}));
  input["joins"] = joins;
  test_support::write_file(dir / "in.json", input.dump());
  test_support::write_file(dir / "url.mjs",
                           "import { readFileSync, writeFileSync } from 'node:fs';\n"
                           "const [inp, out] = process.argv.slice(2);\n"
                           "const d = JSON.parse(readFileSync(inp, 'utf8'));\n"
                           "const r = { absolute: d.absolute.map((u) => new URL(u).href),\n"
                           "  joins: d.joins.map(([b, r]) => new URL(r, b).href) };\n"
                           "writeFileSync(out, JSON.stringify(r));\n");
  // Stops the test here on failure, since out.json is read next.
  ASSERT_TRUE(test_support::run({"node", (dir / "url.mjs").string(), (dir / "in.json").string(),
                                 (dir / "out.json").string()}));
  const auto node = Json::parse(test_support::read_file(dir / "out.json"));
  // `map` keeps the order of its input, so the same index names the same case on both sides.
  for (std::size_t i = 0; i < kAbsolute.size(); ++i) {
    auto ours = orv_http::url::parse(kAbsolute[i]);
    // Must be an ASSERT, as `ours` is dereferenced on the next line.
    ASSERT_TRUE(ours) << kAbsolute[i];
    EXPECT_EQ(ours->href, node["absolute"][i].get<std::string>()) << kAbsolute[i];
  }
  for (std::size_t i = 0; i < kJoins.size(); ++i) {
    EXPECT_EQ(orv_http::url::join(kJoins[i].base, kJoins[i].reference).value_or("<none>"),
              node["joins"][i].get<std::string>())
        << kJoins[i].reference;
  }
}

TEST(UrlAgainstNode, RefusedAddresses) {
  // Nothing, no scheme, a path alone, no host, and a space inside the host.
  for (const char* bad : {"", "updates.example/x", "/relative", "https://", "https://exa mple.com/"}) {
    EXPECT_FALSE(orv_update::feed::url_allowed(bad, true)) << bad;
  }
}

}  // namespace
