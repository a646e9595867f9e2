#include <gtest/gtest.h>

#include "orv_api/batch/screen.hpp"
#include "orv_api/batch/targets.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"

namespace {

using namespace orv_api::batch;
using orv_store::servers::ServerEntry;

TEST(BatchScreen, ScreenCommandsByTable) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"sudo -u root vim /etc/hosts", {"vim"}},
      {"env TERM=xterm less /var/log/syslog", {"less"}},
      {"/usr/bin/htop", {"htop"}},
      {"top -bn1 | head", {}},
      {"top -d 1", {"top"}},
      {"atop -b", {}},
      {"cat x | less", {}},
      {"true && vim a || nano b; man ls", {"vim", "nano", "man"}},
      {"watch df\r", {"watch"}},
      {"vim a; vim b\nless c\ntmux", {"vim", "less", "tmux"}},
      {"FOO=1 nice -n 5 mc", {}},  // "-n" takes no argument here, so "5" is the program
      {"FOO=1 nice mc", {"mc"}},
      {"=x vim", {}},
      {"VIM a", {}},
      {"ls -l", {}},
      {"", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(screen_commands(text), want) << text;
}

TEST(BatchScreen, RunRulesInOrder) {
  orv_i18n::set_language("en");
  orv_policy::model::BatchPolicy none;
  EXPECT_FALSE(check_run_rules(none, 10, 0, std::nullopt));
  EXPECT_FALSE(check_run_rules(none, 10, 2, 10));
  EXPECT_EQ(check_run_rules(none, 10, 2, 2),
            "This will run on 10 servers, including 2 production servers. To confirm, enter the number of target "
            "servers (10).");
  EXPECT_TRUE(check_run_rules(none, 1, 1, std::nullopt));
  orv_policy::model::BatchPolicy limited;
  limited.max_targets = 5;
  EXPECT_EQ(check_run_rules(limited, 6, 0, std::nullopt),
            "Admin policy allows running on at most 5 servers at a time. (6 selected)");
  EXPECT_FALSE(check_run_rules(limited, 5, 0, std::nullopt));
  limited.allowed = false;
  EXPECT_EQ(check_run_rules(limited, 6, 0, std::nullopt), "Admin policy does not allow batch runs.");
}

TEST(BatchScreen, ProdCountAndGuardItems) {
  std::vector<Target> targets(4);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    targets[i].id = "s" + std::to_string(i);
    targets[i].command = "cmd" + std::to_string(i);
    targets[i].entry = ServerEntry();
    targets[i].facts = Facts{};
  }
  targets[0].facts->environment = "prod";
  targets[1].facts->environment = "Prod";
  targets[2].facts->environment = "prod";
  targets[2].skip = SkipReason::NoUser;
  targets[3].entry.reset();
  targets[3].facts.reset();
  targets[3].skip = SkipReason::NotFound;
  EXPECT_EQ(prod_count(targets), 2u);
  const auto items = guard_items(targets);
  EXPECT_EQ(items.rows, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(items.items[1], (std::pair<std::string, std::string>{"s1", "cmd1"}));
}

TEST(BatchScreen, SecondFactor) {
  const auto entry = [](const char* steps) {
    return ServerEntry(orv_core::Json{{"id", "s"}, {"authSteps", *orv_core::json::parse(steps)}});
  };
  orv_api::ssh::PlanStored stored;
  stored.secret.password = orv_vault::SecretString("pw");
  orv_api::ssh::PlanStored login_only;
  login_only.secret.login_password = orv_vault::SecretString("pw");
  EXPECT_TRUE(needs_second_factor(entry(R"(["publickey","keyboard-interactive"])"), stored));
  EXPECT_FALSE(needs_second_factor(entry(R"(["password"])"), orv_api::ssh::PlanNone{}));
  EXPECT_FALSE(needs_second_factor(entry(R"(["publickey","password"])"), stored));
  EXPECT_FALSE(needs_second_factor(entry(R"(["publickey","password"])"), login_only));
  EXPECT_TRUE(needs_second_factor(entry(R"(["publickey","password"])"), orv_api::ssh::PlanStored{}));
  EXPECT_TRUE(needs_second_factor(entry(R"(["publickey","password"])"), orv_api::ssh::PlanNone{}));
  EXPECT_FALSE(needs_second_factor(entry(R"(["publickey","password"])"), orv_api::ssh::PlanExternal{}));
  EXPECT_FALSE(needs_second_factor(entry(R"(["publickey","agent"])"), orv_api::ssh::PlanNone{}));
  EXPECT_FALSE(needs_second_factor(ServerEntry(orv_core::Json{{"authSteps", "password"}}), orv_api::ssh::PlanNone{}));
}

}  // namespace
