// Lines administrators type every day must pass the check with no mark: no
// rule hit and no unread answer, whether typed at the terminal or sent by the
// agent, on a production server. The lines are in data/everyday_lines.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "contexts.hpp"
#include "orv_guard/engine.hpp"
#include "test_support/scratch.hpp"

namespace orv_guard::engine {
namespace {

std::vector<std::string> everyday_lines() {
  std::vector<std::string> lines;
  for (std::string& line : test_support::read_lines(std::filesystem::path(VARNHELM_SOURCE_DIR) /
                                                    "libs/orv-guard/tests/data/everyday_lines.txt")) {
    if (!line.empty() && line.front() != '#') lines.push_back(std::move(line));
  }
  return lines;
}

// What a verdict holds that the user would see; empty for none.
std::string mark(const model::Verdict& v) {
  if (v.action == Action::Allow && v.hits.empty()) return {};
  std::string out(model::to_text(v.action));
  if (v.reason) out += std::string(" (") + std::string(model::to_text(*v.reason)) + ")";
  for (const model::Hit& h : v.hits) out += " " + h.rule_id;
  return out;
}

// Lines still marked, each to be taken off as its false alarm is mended.
const std::set<std::string> kStillMarked = {};

TEST(Everyday, NoLineGetsAMark) {
  const std::vector<std::string> lines = everyday_lines();
  ASSERT_GT(lines.size(), 300u);
  const RuleSet set = RuleSet::compile({});
  model::ServerCtx prod = model::ServerCtx::unsaved("web-1");
  prod.grade = Grade::Prod;
  const model::GuardContext terminal;
  const model::GuardContext agent = test_contexts::agent();
  for (const std::string& line : lines) {
    const std::string typed = mark(check(set, line, prod, terminal));
    const std::string sent = mark(check(set, line, prod, agent));
    if (kStillMarked.contains(line)) {
      EXPECT_FALSE(typed.empty() && sent.empty()) << "no longer marked, take it off the list: " << line;
      continue;
    }
    EXPECT_EQ(typed, "") << "typed: " << line;
    EXPECT_EQ(sent, "") << "from the agent: " << line;
  }
  for (const std::string& line : kStillMarked) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << "not in the corpus: " << line;
  }
}

}  // namespace
}  // namespace orv_guard::engine
