#include <gtest/gtest.h>

#include "orv_api/batch/server_run.hpp"
#include "orv_i18n/message.hpp"

namespace {

using namespace orv_api::batch;
using orv_ssh::failure::OpenError;
using orv_store::servers::ServerEntry;

TEST(BatchServerRun, ConnectEndingByTable) {
  orv_i18n::set_language("en");
  const ServerEntry direct(orv_core::Json{{"id", "s"}, {"username", "u"}});
  const ServerEntry behind(orv_core::Json{{"id", "s"}, {"username", "u"}, {"via", {{"serverId", "j"}}}});
  orv_api::ssh::PlanStored stored;
  stored.secret.username = "u";
  stored.secret.password = orv_vault::SecretString("pw");
  const orv_api::ssh::SecretPlan none = orv_api::ssh::PlanNone{};
  const auto failed = OpenError::failed("refused");
  struct Case {
    std::optional<Refusal> refusal;
    const ServerEntry* entry;
    orv_api::ssh::SecretPlan plan;
    OpenError error;
    Status status;
    std::optional<SkipReason> skip;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {Refusal{Refusal::Kind::HostKey, false, true, {}}, &direct, none, failed, Status::Skipped,
       SkipReason::JumpHostKeyUnknown, {}},
      {Refusal{Refusal::Kind::HostKey, true, false, {}}, &direct, none, failed, Status::Skipped,
       SkipReason::HostKeyChanged, {}},
      {Refusal{Refusal::Kind::HostKey, false, false, {}}, &direct, none, failed, Status::Skipped,
       SkipReason::HostKeyUnknown, {}},
      {Refusal{Refusal::Kind::Password, false, true, {}}, &direct, stored, failed, Status::Skipped,
       SkipReason::JumpNeedsInput, {}},
      {Refusal{Refusal::Kind::Password, false, false, {}}, &direct, stored, failed, Status::Failed, {},
       "The saved password is incorrect. (User: u)"},
      {Refusal{Refusal::Kind::Password, false, false, {}}, &direct, none, failed, Status::Skipped,
       SkipReason::NoPassword, {}},
      {{}, &direct, orv_api::ssh::PlanExternal{}, OpenError::cancelled(), Status::Skipped, SkipReason::ExternalLocked, {}},
      {{}, &behind, none, OpenError::failed("lost (j, step 1 of 2)"), Status::Failed, SkipReason::JumpFailed,
       "lost (j, step 1 of 2)"},
      {{}, &behind, none, OpenError::failed("lost (s, step 2 of 2)"), Status::Failed, {}, "lost (s, step 2 of 2)"},
      {{}, &direct, none, failed, Status::Failed, {}, "refused"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const Ending e = connect_ending(*c.entry, c.plan, c.refusal, c.error);
    EXPECT_EQ(e.status, c.status) << i;
    EXPECT_EQ(e.skip, c.skip) << i;
    EXPECT_EQ(e.error, c.message) << i;
    EXPECT_FALSE(e.exit_code) << i;
  }
}

TEST(BatchServerRun, ExecErrorText) {
  orv_i18n::set_language("en");
  EXPECT_EQ(exec_error_text("pty refused"), "The server refused the terminal (PTY) request.");
  EXPECT_EQ(exec_error_text("exec refused"), "The server refused to run the command.");
  EXPECT_EQ(exec_error_text("channel closed"), "Couldn't run the command. (channel closed)");
}

}  // namespace
