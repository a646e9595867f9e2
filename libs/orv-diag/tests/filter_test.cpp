/*
 * Pins down how log filter settings are read and applied: level names, target names, pattern
 * matching, and the level a target ends up with. The early tests check single steps. The later
 * ones pass a whole filter string to parse_env_filter and query the result with level_for, where
 * the user's directives meet the built-in caps on libraries. A change to one step can therefore
 * also show up in the combined cases.
 */
#include "orv_diag/filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orv_diag::core {
namespace {

// Compares the pattern text exactly, unlike level_for, and returns null when no directive has it.
// The pointer leads into cfg and must not outlive it.
const Directive* find(const FilterCfg& cfg, std::string_view pattern) {
  for (const auto& d : cfg.directives) {
    if (d.pattern == pattern) return &d;
  }
  return nullptr;
}

TEST(FilterTest, ParseLevelTable) {
  // Case and surrounding white space are ignored, the no-break space included, but a name must be
  // complete: "inf" gives no level.
  const std::vector<std::pair<std::string_view, std::optional<LevelFilter>>> cases{
      {"off", LevelFilter::Off},       {"NONE", LevelFilter::Off},    {"error", LevelFilter::Error},
      {" Warn ", LevelFilter::Warn},   {"warning", LevelFilter::Warn}, {"info", LevelFilter::Info},
      {"DeBuG", LevelFilter::Debug},   {"trace\t", LevelFilter::Trace}, {"", std::nullopt},
      {"verbose", std::nullopt},       {"inf", std::nullopt},          {"\u00a0info", LevelFilter::Info},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_level(text), want) << text;
}

TEST(FilterTest, IsTargetTable) {
  for (auto ok : {"ssh", "orv_ssh::connect", "ssh-agent", "freerdp*", "a.b", "한글", "x1"}) {
    EXPECT_TRUE(is_target(ok)) << ok;
  }
  for (auto bad : {"", "lo#ud", "a b", "a=b", "a/b", "\xff"}) EXPECT_FALSE(is_target(bad)) << bad;
}

TEST(FilterTest, ShortTarget) {
  // The orv_ and varnhelm_ prefixes are dropped and "::" becomes a dot, while a single colon
  // stays.
  EXPECT_EQ(short_target("orv_ssh::connect"), "ssh.connect");
  EXPECT_EQ(short_target("varnhelm::shell"), "varnhelm.shell");
  EXPECT_EQ(short_target("varnhelm_app::main"), "app.main");
  EXPECT_EQ(short_target("diag"), "diag");
  EXPECT_EQ(short_target("a:b"), "a:b");
}

TEST(FilterTest, MatchesTargetTable) {
  struct Case {
    std::string_view pattern, target;
    bool want;
  };
  // A pattern covers its own name and whatever follows a dot or "::", so ssh takes ssh.connect but
  // neither sshd nor ssh:x. A trailing star lifts that boundary, and hyphen and underscore count
  // as equal.
  const std::vector<Case> cases{
      {"ssh", "ssh", true},          {"ssh", "ssh.connect", true},     {"ssh", "ssh::connect", true},
      {"ssh", "sshd", false},        {"ssh", "ssh:x", false},          {"ssh-agent", "ssh_agent", true},
      {"ssh_agent", "ssh-agent", true}, {"freerdp*", "freerdp", true}, {"freerdp*", "freerdp_core", true},
      {"freerdp*", "free", false},   {"orv_ssh", "orv_ssh::connect", true}, {"ssh.connect", "ssh", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_target(c.pattern, c.target), c.want) << c.pattern << " ~ " << c.target;
}

TEST(FilterTest, SortIsByLengthWithoutStarsAndStable) {
  // If the star counted, "abc*" would tie with "abcd" and, being listed earlier, come first.
  // Without it, "abc*" ties with "xyz" and the two keep their listed order.
  FilterCfg cfg{LevelFilter::Info,
                {{"ab", LevelFilter::Warn}, {"abc*", LevelFilter::Error}, {"xyz", LevelFilter::Debug},
                 {"a", LevelFilter::Trace}, {"abcd", LevelFilter::Off}}};
  cfg.sort();
  std::vector<std::string> order;
  for (const auto& d : cfg.directives) order.push_back(d.pattern);
  EXPECT_EQ(order, (std::vector<std::string>{"abcd", "abc*", "xyz", "ab", "a"}));
}

TEST(FilterTest, CapsHoldThirdPartyLibrariesAtWarn) {
  const FilterCfg cfg = with_caps(LevelFilter::Debug);
  EXPECT_EQ(cfg.level_for("libssh"), LevelFilter::Warn);
  EXPECT_EQ(cfg.level_for("gtk"), LevelFilter::Warn);
  EXPECT_EQ(cfg.level_for("freerdp_core::nla"), LevelFilter::Warn);
  EXPECT_EQ(cfg.level_for("orv_ssh::connect"), LevelFilter::Debug);
  EXPECT_EQ(cfg.max_verbosity(), rank(LevelFilter::Debug));
  const auto trace_caps = caps(true);
  const auto plain_caps = caps(false);
  ASSERT_EQ(trace_caps.size(), plain_caps.size());
  for (std::size_t i = 0; i < trace_caps.size(); ++i) {
    // At trace level the libssh cap opens to Debug; the other caps stay at Warn.
    const bool ssh = trace_caps[i].pattern == "libssh";
    EXPECT_EQ(trace_caps[i].level, ssh ? LevelFilter::Debug : LevelFilter::Warn);
    EXPECT_EQ(plain_caps[i].level, LevelFilter::Warn);
  }
}

TEST(FilterTest, EnvFilterLevelsAndDirectives) {
  const EnvFilter f = parse_env_filter("  debug , ssh=trace  ");
  EXPECT_TRUE(f.ignored.empty());
  EXPECT_EQ(f.cfg.default_level, LevelFilter::Debug);
  ASSERT_NE(find(f.cfg, "ssh"), nullptr);
  EXPECT_EQ(find(f.cfg, "ssh")->level, LevelFilter::Trace);
  EXPECT_EQ(find(f.cfg, "libssh")->level, LevelFilter::Warn);
  EXPECT_EQ(f.cfg.directives.size(), caps(false).size() + 1);

  // The later of two bare levels wins, and the caps follow that final default, hence Debug for
  // libssh.
  const EnvFilter t = parse_env_filter("info,trace");
  EXPECT_EQ(t.cfg.default_level, LevelFilter::Trace);
  EXPECT_EQ(find(t.cfg, "libssh")->level, LevelFilter::Debug);
}

TEST(FilterTest, EnvFilterBareTargetLogsEverything) {
  const EnvFilter f = parse_env_filter("ssh");
  EXPECT_EQ(f.cfg.default_level, LevelFilter::Info);
  EXPECT_EQ(f.cfg.level_for("orv_ssh::connect"), LevelFilter::Trace);
  EXPECT_EQ(f.cfg.level_for("ssh"), LevelFilter::Trace);
  EXPECT_EQ(f.cfg.level_for("sshd"), LevelFilter::Info);
}

TEST(FilterTest, EnvFilterIgnoredPieces) {
  // Rejected pieces are returned in input order. The blank piece is skipped without being
  // reported, and "loud" is a valid bare target, so it gets Trace.
  const EnvFilter f = parse_env_filter("lo#ud,=debug,ssh=, ,loud,x=verbose");
  EXPECT_EQ(f.ignored, (std::vector<std::string>{"lo#ud", "=debug", "ssh=", "x=verbose"}));
  EXPECT_EQ(find(f.cfg, "loud")->level, LevelFilter::Trace);
}

TEST(FilterTest, UserDirectiveBeatsCapOfSamePattern) {
  // libssh has a built-in cap at Warn, so Trace here shows that the user's entry replaces it.
  const EnvFilter off = parse_env_filter("ssh=off,libssh=trace");
  EXPECT_EQ(off.cfg.level_for("orv_ssh::connect"), LevelFilter::Off);
  EXPECT_EQ(off.cfg.level_for("libssh"), LevelFilter::Trace);
  const EnvFilter blank = parse_env_filter("   ");
  EXPECT_EQ(blank.cfg.default_level, LevelFilter::Info);
  EXPECT_TRUE(blank.ignored.empty());
}

}  // namespace
}  // namespace orv_diag::core
