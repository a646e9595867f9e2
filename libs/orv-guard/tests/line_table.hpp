// The fixture the tables of lines share: English texts, a saved server of
// each grade, the built-in rule set, and the two sources a line comes from.
#pragma once

#include <gtest/gtest.h>

#include "contexts.hpp"
#include "orv_guard/engine.hpp"
#include "orv_i18n/message.hpp"

namespace orv_guard::engine::test_lines {

class LineTable : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override { orv_i18n::set_language("ko"); }

  static model::ServerCtx server(model::Grade grade) {
    model::ServerCtx s = model::ServerCtx::unsaved("web-1");
    s.id = "srv-1";
    s.grade = grade;
    return s;
  }

  RuleSet set = RuleSet::compile({});
  model::GuardContext terminal;
  model::GuardContext agent = test_contexts::agent();
};

}  // namespace orv_guard::engine::test_lines
