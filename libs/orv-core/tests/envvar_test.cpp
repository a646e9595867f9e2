/*
 * Checks how a setting is looked up under three name prefixes in a fixed order, where the first
 * value that is not empty wins. lookup() asks a function passed to it, so most cases use a map,
 * while var() reads the real process environment. development_overrides() adds an exact comparison
 * with "1".
 */
#include "orv_core/envvar.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

using orv_core::envvar::lookup;

// The map is moved into the returned function, which therefore does not depend on the argument's
// lifetime.
orv_core::envvar::Lookup table(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    if (auto it = values.find(name); it != values.end()) return it->second;
    return std::nullopt;
  };
}

TEST(EnvVar, NamesInPrefixOrder) {
  const auto n = orv_core::envvar::names("USER_DATA");
  EXPECT_EQ(n[0], "VARNHELM_USER_DATA");
  EXPECT_EQ(n[1], "ORNIVALE_USER_DATA");
  EXPECT_EQ(n[2], "QUORBEL_USER_DATA");
}

TEST(EnvVar, FirstNonEmptyValueWins) {
  EXPECT_EQ(lookup(table({{"VARNHELM_USER_DATA", ""}, {"ORNIVALE_USER_DATA", "/d"}}), "USER_DATA"),
            "/d");
  EXPECT_EQ(lookup(table({{"VARNHELM_DEV", "a"}, {"ORNIVALE_DEV", "b"}, {"QUORBEL_DEV", "c"}}), "DEV"),
            "a");
  EXPECT_EQ(lookup(table({{"QUORBEL_DEV", "1"}}), "DEV"), "1");
  // White space is a value: it is neither trimmed nor treated as empty.
  EXPECT_EQ(lookup(table({{"VARNHELM_DEV", "  "}}), "DEV"), "  ");
  EXPECT_EQ(lookup(table({{"VARNHELM_DEV", ""}}), "DEV"), std::nullopt);
}

TEST(EnvVar, StopsAtFirstFound) {
  int asked = 0;
  auto env = [&](const std::string& name) -> std::optional<std::string> {
    ++asked;
    if (name == "VARNHELM_DEV") return "1";
    return std::nullopt;
  };
  EXPECT_EQ(lookup(env, "DEV"), "1");
  EXPECT_EQ(asked, 1);
}

TEST(EnvVar, VarSkipsInvalidUtf8) {
  ::setenv("VARNHELM_POLICY_FILE", "\xff\xfe", 1);
  ::setenv("ORNIVALE_POLICY_FILE", "/etc/p.json", 1);
  // A value that is not valid UTF-8 is passed over like an unset one, so the next prefix answers.
  EXPECT_EQ(orv_core::envvar::var("POLICY_FILE"), "/etc/p.json");
  ::unsetenv("VARNHELM_POLICY_FILE");
  ::unsetenv("ORNIVALE_POLICY_FILE");
}

}  // namespace

TEST(EnvVar, DevelopmentOverridesNeedDevExactlyOne) {
  EXPECT_TRUE(orv_core::envvar::development_overrides(table({{"VARNHELM_DEV", "1"}})));
  // An empty first value does not switch the overrides off; the search goes on to the last prefix.
  EXPECT_TRUE(orv_core::envvar::development_overrides(table({{"VARNHELM_DEV", ""}, {"QUORBEL_DEV", "1"}})));
  for (const char* value : {"0", "true", " 1", "1 ", "yes"}) {
    EXPECT_FALSE(orv_core::envvar::development_overrides(table({{"VARNHELM_DEV", value}}))) << value;
  }
  EXPECT_FALSE(orv_core::envvar::development_overrides(table({})));
}
