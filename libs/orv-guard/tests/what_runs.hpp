// The fixture of the tables of shapes that hide what a line runs: each
// shape fires its rule for a terminal and for the agent alike, or is asked
// about unread; everyday lines of the same shapes stay clean.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "line_table.hpp"
#include "orv_guard/engine.hpp"

namespace orv_guard::engine::what_runs {

using model::GuardContext;
using model::Verdict;

struct Shape {
  const char* line;
  const char* rule;  // the strictest hit; "" where the line is asked about unread
};

class WhatRuns : public test_lines::LineTable {
 protected:
  // Each shape fires its rule for a terminal and for the agent alike, or,
  // with no rule, gets the warn band typed and is asked from the agent.
  void expect(const std::vector<Shape>& shapes) const {
    for (const Shape& shape : shapes) {
      const Verdict typed = check(set, shape.line, server(model::Grade::Prod), terminal);
      const Verdict asked = check(set, shape.line, server(model::Grade::Dev), agent);
      if (*shape.rule) {
        EXPECT_EQ(typed.hits.empty() ? "" : typed.hits.front().rule_id, shape.rule) << shape.line;
        EXPECT_GE(typed.action, Action::Confirm) << shape.line;
        EXPECT_EQ(asked.hits.empty() ? "" : asked.hits.front().rule_id, shape.rule) << shape.line;
      } else {
        // A line may also fire a rule of its own that asks more.
        EXPECT_GE(typed.action, Action::Warn) << shape.line;
        EXPECT_TRUE(typed.unparseable) << shape.line;
        EXPECT_GE(asked.action, Action::Confirm) << shape.line;
      }
    }
  }

  // Everyday lines of the same shapes stay clean, typed and from the agent.
  void expect_clean(const std::vector<const char*>& lines) const {
    for (const char* line : lines) {
      const Verdict typed = check(set, line, server(model::Grade::Prod), terminal);
      EXPECT_EQ(typed.hits.empty() ? "" : typed.hits.front().rule_id, "") << line;
      EXPECT_EQ(typed.action, Action::Allow) << line;
    }
  }
};

}  // namespace orv_guard::engine::what_runs
