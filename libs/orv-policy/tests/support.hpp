// What the policy tests share: English texts and a document read from text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "orv_i18n/message.hpp"
#include "orv_policy/parse.hpp"

namespace policy_test {

class English : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
};

inline orv_policy::parse::ReadResult read(std::string_view text) {
  return orv_policy::parse::parse_policy(text, "/etc/varnhelm/policy.json");
}

inline std::vector<std::string> warnings_of(std::string_view text) {
  auto r = read(text);
  EXPECT_TRUE(r.policy.has_value()) << text;
  return r.info.warnings.value_or(std::vector<std::string>{});
}

}  // namespace policy_test
