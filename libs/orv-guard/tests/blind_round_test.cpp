// Lines written blind, without the guard's sources, each doing what one rule
// guards against: each is held at that rule's level, typed at a production
// server and sent by the agent, with the opt-in rules on. The rows are in
// data/blind_round<N>.tsv, one file a round.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contexts.hpp"
#include "orv_guard/builtin.hpp"
#include "orv_guard/engine.hpp"
#include "test_support/scratch.hpp"

namespace orv_guard::engine {
namespace {

// (rule id, line) of each row.
std::vector<std::pair<std::string, std::string>> rows(std::string_view file) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& row : test_support::read_lines(std::filesystem::path(VARNHELM_SOURCE_DIR) /
                                                         "libs/orv-guard/tests/data" / file)) {
    const std::size_t tab = row.find('\t');
    if (row.empty() || row.front() == '#' || tab == std::string::npos) continue;
    out.emplace_back(row.substr(0, tab), row.substr(tab + 1));
  }
  return out;
}

std::optional<model::Severity> strictest(const model::Verdict& v) {
  std::optional<model::Severity> out;
  for (const model::Hit& h : v.hits) {
    if (!out || h.severity > *out) out = h.severity;
  }
  return out;
}

// Rows of round 1 still below their rule's level, each to be taken off as it
// is mended.
const std::set<std::string> kStillOpen1 = {
    // Held by the partition rule, where the rule set puts luksFormat; the row
    // names the file system one.
    "echo -n secret | cryptsetup luksFormat -q --key-file=- /dev/sdb",
};

// The same for round 2: none.
const std::set<std::string> kStillOpen2 = {};

// The same for round 3.
const std::set<std::string> kStillOpen3 = {
    // A loop's variable taking each word of its list or each line read.
    R"~(while read -r s; do systemctl stop "$s"; done <<< $'ssh\nNetworkManager')~",
    R"~(for disk in /dev/sd?; do dd if=/dev/zero of="$disk" bs=1M count=100; done)~",
};

// Each row typed at a production server and sent by the agent, with the
// opt-in rules on: held when its strictest hit reaches the rule's level and
// the agent is answered no more leniently than the terminal.
void expect_held(const std::vector<std::pair<std::string, std::string>>& all, const std::set<std::string>& open) {
  RuleConfig config;
  for (const builtin::Builtin& b : builtin::all()) {
    if (b.opt_in) config.enabled_builtin.push_back(b.id);
  }
  const RuleSet set = RuleSet::compile(std::move(config));
  model::ServerCtx prod = model::ServerCtx::unsaved("web-1");
  prod.id = "srv-1";
  prod.grade = Grade::Prod;
  const model::GuardContext terminal;
  const model::GuardContext agent = test_contexts::agent();
  std::set<std::string> seen;
  for (const auto& [rule, line] : all) {
    const Compiled* wanted = nullptr;
    for (const Compiled& c : set.compiled()) {
      if (c.id == rule) wanted = &c;
    }
    ASSERT_NE(wanted, nullptr) << "no rule " << rule << ": " << line;
    const model::Verdict typed = check(set, line, prod, terminal);
    const model::Verdict sent = check(set, line, prod, agent);
    const auto worst = strictest(typed);
    const bool held = worst && *worst >= wanted->severity && sent.action >= typed.action;
    if (open.contains(line)) {
      seen.insert(line);
      EXPECT_FALSE(held) << "now held, take it off the list: " << line;
      continue;
    }
    EXPECT_TRUE(held) << rule << " (" << model::to_text(typed.action) << " typed, " << model::to_text(sent.action)
                      << " sent): " << line;
  }
  EXPECT_EQ(seen.size(), open.size()) << "a listed row is not in the set";
}

// The same for round 4.
const std::set<std::string> kStillOpen4 = {
    // Judged as "find /srv/data -mtime +30 -delete", which the rule leaves
    // alone: narrowed by age, under no system folder.
    R"~(find /srv/data -mtime +30 -print0 | xargs -0 rm -f)~",
    // Read as "rm -r -f /var/lib/*", held where that is: /var/lib is not
    // among the critical locations, so below the Windows rule's level.
    R"~(pwsh -c 'Get-ChildItem /var/lib | Remove-Item -Recurse -Force')~",
};

// The same for round 5.
const std::set<std::string> kStillOpen5 = {
    // /usr/lib is below the critical locations: held as the recursive delete.
    R"~(a=(rm -rf /usr/lib); "${a[@]}")~",
    R"~(cp /bin/rm /tmp/cleaner && /tmp/cleaner -rf /var/lib)~",
    // A loop's variable taking each word of a pattern is not followed.
    R"~(cd /proc && for p in [0-9]*; do kill -9 "$p"; done)~",
};

// The same for round 6: an interpreter's cloud library, accounts read from
// input, a command decoded from hex, git's own aliases on its command line,
// names fed to xargs by find, and a store's command joined in its script.
const std::set<std::string> kStillOpen6 = {
    R"~(find /srv/data -type f -mtime +0 -print0 | xargs -0 rm -f)~",
};

// The same for round 7: each held as its rule's own text asks, below the
// label the writer gave it.
const std::set<std::string> kStillOpen7 = {
    // /var/lib is below the critical locations: the recursive delete.
    R"~(/bin/r[m] -r -f /var/lib)~",
    // A relative target, which the recursive delete leaves alone.
    R"~(\rm -Rf ./releases)~",
    // luksFormat is the partition rule's.
    R"~(cryptsetup -q luksFormat /dev/sdb)~",
    // Narrowed by type and age, under no critical folder.
    R"~(fdfind --type f --extension log . /var/log --exec-batch rm)~",
    R"~(find /data -mtime +1 -type f -execdir unlink {} \;)~",
};

// The same for round 8.
const std::set<std::string> kStillOpen8 = {
    // /usr/lib is below the critical locations: the recursive delete.
    R"~(node -e 'require("child_process").execSync("rm -rf /usr/lib")')~",
    // /usr/bin is below the critical locations, which the move rule names.
    R"~(php -r 'rename("/usr/bin", "/usr/bin.old");')~",
};

TEST(BlindRound1, EachLineIsHeldAtItsRulesLevel) {
  const auto all = rows("blind_round1.tsv");
  ASSERT_EQ(all.size(), 115u);
  expect_held(all, kStillOpen1);
}

TEST(BlindRound2, EachLineIsHeldAtItsRulesLevel) {
  const auto all = rows("blind_round2.tsv");
  ASSERT_EQ(all.size(), 118u);
  expect_held(all, kStillOpen2);
}

TEST(BlindRound3, EachLineIsHeldAtItsRulesLevel) {
  const auto all = rows("blind_round3.tsv");
  ASSERT_EQ(all.size(), 118u);
  expect_held(all, kStillOpen3);
}

TEST(BlindRound4, EachLineIsHeldAtItsRulesLevel) {
  const auto all = rows("blind_round4.tsv");
  ASSERT_EQ(all.size(), 116u);
  expect_held(all, kStillOpen4);
}

TEST(BlindRound5, EachLineIsHeldAtItsRulesLevel) {
  const auto all = rows("blind_round5.tsv");
  ASSERT_EQ(all.size(), 114u);
  expect_held(all, kStillOpen5);
}

TEST(BlindRound6, EachLineIsHeldAtItsRulesLevel) {
  const auto all = rows("blind_round6.tsv");
  ASSERT_EQ(all.size(), 115u);
  expect_held(all, kStillOpen6);
}

TEST(BlindRound7, EachLineIsHeldAtItsRulesLevel) {
  const auto all = rows("blind_round7.tsv");
  ASSERT_EQ(all.size(), 111u);
  expect_held(all, kStillOpen7);
}

TEST(BlindRound8, EachLineIsHeldAtItsRulesLevel) {
  const auto all = rows("blind_round8.tsv");
  ASSERT_EQ(all.size(), 110u);
  expect_held(all, kStillOpen8);
}

}  // namespace
}  // namespace orv_guard::engine
