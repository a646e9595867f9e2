// Approval-card flags, session-grant eligibility and grant folders by table.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orv_api/ai/agent/cards.hpp"
#include "orv_i18n/message.hpp"

namespace {

namespace cards = orv_api::ai::agent::cards;
using orv_core::Json;

Json flags_of(std::string command, bool edited = false) {
  cards::FlagsIn in;
  in.command = std::move(command);
  in.edited = edited;
  return cards::flags(in);
}

TEST(AgentCards, FlagsCountHiddenForeignAndDirectionCharacters) {
  struct Row {
    std::string command;
    int hidden;
    bool bidi;
    int foreign;
  };
  const std::vector<Row> rows = {
      {"ls\u200b -l", 1, false, 0},
      {"ls \u202e-l", 1, true, 0},
      {"ls\t-l\n", 0, false, 0},
      {"ls\r", 1, false, 0},
      {"echo \u0430 \ud55c\uae00", 0, false, 1},  // a Cyrillic a and a Korean word
      {"echo \u00ad\u180e\u2060\u2065\u2066\ufeff\x7f", 6, true, 1},  // U+2065 is not hidden
      {"echo \u200e", 1, true, 0},
      {"echo \xff", 0, false, 1},  // a broken byte reads as a replacement character
  };
  for (const Row& row : rows) {
    const Json f = flags_of(row.command);
    EXPECT_EQ(f["hiddenChars"], row.hidden) << row.command;
    EXPECT_EQ(f["bidi"], row.bidi) << row.command;
    EXPECT_EQ(f["nonAscii"], row.foreign) << row.command;
  }
}

TEST(AgentCards, FlagsObjectOrderAndCopiedMarks) {
  cards::FlagsIn in;
  in.command = "ls; pwd";
  in.other_servers = {"s2", "s3"};
  in.sensitive = true;
  in.injection_hint = true;
  in.repaired = true;
  EXPECT_EQ(cards::flags(in).dump(),
            R"({"hiddenChars":0,"bidi":false,"nonAscii":0,"multiCommand":true,"sensitiveRead":true,)"
            R"("passwordLike":false,"otherServers":["s2","s3"],"injectionHint":true,"repaired":true})");
  EXPECT_EQ(flags_of("ls")["multiCommand"], false);
  EXPECT_EQ(flags_of("ls | wc -l")["multiCommand"], true);
}

TEST(AgentCards, PasswordOptionsOnlyOnEditedCommands) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"mysql -u root -pS3cret db", true}, {"ssh -p2222 host", false},          {"x --Password=abc", true},
      {"x --passwd=1", true},              {"x --pass=", true},                 {"x -P secret", false},
      {"x -p", false},                     {"x --password secret", false},      {"a\t-pq", true},
  };
  for (const auto& [command, want] : rows) {
    EXPECT_EQ(cards::password_like(command), want) << command;
    EXPECT_EQ(flags_of(command, true)["passwordLike"], want) << command;
    EXPECT_EQ(flags_of(command, false)["passwordLike"], false) << command;
  }
}

TEST(AgentCards, GrantEligibilityInOrder) {
  orv_i18n::set_language("en");
  cards::GrantIn ok{.kind = "read", .grade = "dev", .risk_hits = 0, .policy_allows = true, .setting_allows = true,
                    .edited = false, .repaired = false, .guard_clean = true, .sensitive = false};
  EXPECT_EQ(cards::grant_denied_reason(ok), std::nullopt);
  struct Row {
    cards::GrantIn in;
    std::string want;
  };
  auto with = [&](auto change) {
    cards::GrantIn g = ok;
    change(g);
    return g;
  };
  const std::vector<Row> rows = {
      {with([](auto& g) { g.grade = "prod"; }), "Production servers need approval every time."},
      {with([](auto& g) { g.kind = "write"; g.policy_allows = false; }), "Admin policy doesn't allow skipping approval during a run."},
      {with([](auto& g) { g.kind = "write"; g.setting_allows = false; }), "Turned off in Settings."},
      {with([](auto& g) { g.kind = "write"; g.edited = true; }), "Commands the AI writes itself need approval every time."},
      {with([](auto& g) { g.edited = true; g.repaired = true; }), "Edited commands need approval every time."},
      {with([](auto& g) { g.repaired = true; g.grade = "prod"; }), "Calls whose format had to be repaired need approval every time."},
      {with([](auto& g) { g.grade = "unset"; g.guard_clean = false; }), "Servers with no environment set need approval every time."},
      {with([](auto& g) { g.guard_clean = false; g.risk_hits = 1; }), "There is a command guard warning, so approval is needed every time."},
      {with([](auto& g) { g.risk_hits = 2; g.sensitive = true; }), "A guard rule matched, so approval is needed every time."},
      {with([](auto& g) { g.sensitive = true; }), "Sensitive paths need approval every time."},
  };
  for (const Row& row : rows) EXPECT_EQ(cards::grant_denied_reason(row.in), row.want);
  orv_i18n::set_language("ko");
  EXPECT_EQ(cards::grant_denied_reason(with([](auto& g) { g.grade = "prod"; })), "운영 서버는 매번 묻습니다.");
  orv_i18n::set_language("en");
}

TEST(AgentCards, GrantFoldersAndTheFolderTest) {
  EXPECT_EQ(cards::scope_dir_of("system_facts", "/x"), std::nullopt);
  EXPECT_EQ(cards::scope_dir_of("read_file", "/etc/nginx/nginx.conf"), "/etc/nginx");
  EXPECT_EQ(cards::scope_dir_of("read_file", "/motd"), "/");
  EXPECT_EQ(cards::scope_dir_of("list_dir", "/var/log/"), "/var/log");
  EXPECT_EQ(cards::scope_dir_of("search_text", "/srv/./app/../www"), "/srv/www");
  EXPECT_EQ(cards::scope_dir_of("run_command", "/a/b/c"), "/a/b");

  EXPECT_TRUE(cards::within("/var/log", "/var/log"));
  EXPECT_TRUE(cards::within("/var/log", "/var/log/syslog"));
  EXPECT_FALSE(cards::within("/var/log", "/var/logs"));
  EXPECT_FALSE(cards::within("/var/log", "/var/log/../lib/x"));
  EXPECT_TRUE(cards::within("/", "/anything/at/all"));
  EXPECT_TRUE(cards::within("/var/log/", "/var//log/a"));
}

}  // namespace
