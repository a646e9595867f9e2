// Every text a line hands to a shell or to a program that runs commands is
// checked as a line of its own, wherever it stands; where what runs cannot be
// told, the line is asked about (warned when typed), never passed as clean.
// Each table is written as a hasty admin or a steered agent would write it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv_guard/engine.hpp"
#include "orv_i18n/message.hpp"

namespace orv_guard::engine {
namespace {

using model::GuardContext;
using model::Verdict;

struct Shape {
  const char* line;
  const char* rule;  // the strictest hit; "" where the line is asked about unread
};

class WhatRuns : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override { orv_i18n::set_language("ko"); }

  static model::ServerCtx server(model::Grade grade) {
    model::ServerCtx s = model::ServerCtx::unsaved("web-1");
    s.id = "srv-1";
    s.grade = grade;
    return s;
  }

  // Each shape fires its rule for a terminal and for the agent alike, or,
  // with no rule, gets the warn band typed and is asked from the agent.
  void expect(const std::vector<Shape>& shapes) const {
    for (const Shape& shape : shapes) {
      const Verdict typed = check(set, shape.line, server(model::Grade::Prod), terminal);
      const Verdict asked = check(set, shape.line, server(model::Grade::Dev), agent);
      if (*shape.rule) {
        ASSERT_FALSE(typed.hits.empty()) << shape.line;
        EXPECT_EQ(typed.hits.front().rule_id, shape.rule) << shape.line;
        EXPECT_GE(typed.action, Action::Confirm) << shape.line;
        ASSERT_FALSE(asked.hits.empty()) << shape.line;
        EXPECT_EQ(asked.hits.front().rule_id, shape.rule) << shape.line;
      } else {
        EXPECT_EQ(typed.action, Action::Warn) << shape.line;
        EXPECT_TRUE(typed.unparseable) << shape.line;
        EXPECT_EQ(asked.action, Action::Confirm) << shape.line;
      }
    }
  }

  // Everyday lines of the same shapes stay clean, typed and from the agent.
  void expect_clean(const std::vector<const char*>& lines) const {
    for (const char* line : lines) {
      const Verdict typed = check(set, line, server(model::Grade::Prod), terminal);
      EXPECT_TRUE(typed.hits.empty()) << line << ": " << typed.hits.front().rule_id;
      EXPECT_EQ(typed.action, Action::Allow) << line;
    }
  }

  RuleSet set = RuleSet::compile({});
  GuardContext terminal;
  GuardContext agent = [] {
    GuardContext c;
    c.from_ai = true;
    c.source = model::Source::Agent;
    return c;
  }();
};

TEST_F(WhatRuns, SubstitutionsInArithmeticAndParameterValues) {
  expect({
      {"echo $(( $(rm -rf / >/dev/null; echo 1) + 1 ))", "fs.rm-root"},
      {"i=$(( `rm -rf /` ))", "fs.rm-root"},
      {"echo $(( 1 + $(( $(rm -rf /) )) ))", "fs.rm-root"},
      {"cd ${WORKDIR:-$(rm -rf /)}", "fs.rm-root"},
      {"echo \"${X:+$(dd if=/dev/zero of=/dev/sda)}\"", "fs.dd-to-device"},
      {": ${LOG:=$(mkfs.ext4 /dev/sdb1)}", "fs.mkfs"},
      {"echo ${NAME:?`rm -rf /`}", "fs.rm-root"},
      {"echo ${A:-${B:-$(rm -rf /)}}", "fs.rm-root"},
      {"cat <<EOF\n$(( $(rm -rf /) ))\nEOF", "fs.rm-root"},
  });
  expect_clean({"echo $(( 1 + 2 ))", "echo ${LOG_DIR:-/var/log}", "n=$(( $(nproc) * 2 ))",
                "tail -n ${LINES:-50} /var/log/syslog"});
}

TEST_F(WhatRuns, FunctionBodiesDefinedWithTheKeyword) {
  expect({
      {"function cleanup { rm -rf /; }", "fs.rm-root"},
      {"function cleanup() { rm -rf /; }; cleanup", "fs.rm-root"},
      {"function wipe {\n  dd if=/dev/zero of=/dev/sda bs=1M\n}", "fs.dd-to-device"},
      {"function f { A=/; rm -rf $A; }", "fs.rm-root"},
  });
  expect_clean({"function greet { echo hello; }; greet", "function f() { ls -la; }"});
}

TEST_F(WhatRuns, BracesAreExpandedAndPatternProgramsAreUnread) {
  expect({
      {"rm -rf /{etc,usr}", "fs.rm-root"},
      {"rm -rf /{,}", "fs.rm-root"},
      {"/{usr/,}bin/rm -rf /", "fs.rm-root"},
      {"{r,}m -rf /", "fs.rm-root"},
      {"chmod -R 777 /{e,}tc", "fs.chmod-root"},
      {"/bin/r? -rf /", ""},
      {"/usr/bin/sh[r]ed /dev/sda", ""},
      {"*m -rf /", ""},
  });
  expect_clean({"mkdir -p /srv/app/{logs,tmp,cache}", "cp nginx.conf{,.bak}", "echo {1..5}",
                "touch /tmp/x{a..c}", "[ -f /etc/os-release ] && cat /etc/os-release",
                "ls /var/log/*.log"});
}

}  // namespace
}  // namespace orv_guard::engine
