// A server's start folder and start-up commands on a loopback sshd, through
// the terminal service's own connect: typed into the live shell once it has
// spoken, in order, and never into a session that closed first.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ssh/service_fixture.hpp"

namespace sshtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SshStartup : public SshServiceFx {
 protected:
  void start_with(Json terminal) { start({}, Json{{"terminal", std::move(terminal)}}); }
};

TEST_F(SshStartup, CommandsAreTypedInOrderAndTheirOutputShows) {
  start_with(j(R"js({"startDir": "/tmp",
                   "startupCommands": ["echo \"at:$(pwd)\"", "echo first-$((1+1))", "echo second-$((2+2))"]})js"));
  const std::string id = live_session();
  ASSERT_TRUE(saw(id, "second-4")) << data_of(id);
  // The typed lines echo with their expressions unexpanded, so each marker
  // is the command's own output.
  const std::string out = data_of(id);
  const auto at = out.find("at:/tmp");
  const auto first = out.find("first-2");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_LT(at, first) << out;
  EXPECT_LT(first, out.find("second-4")) << out;

  const auto records = audited("ssh.startup", id);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(records[0].fields.detail);
  EXPECT_EQ((*records[0].fields.detail)["count"], 3);
  EXPECT_EQ((*records[0].fields.detail)["startDir"], "/tmp");
}

TEST_F(SshStartup, ASessionClosedBeforeTheDelaySendsNothing) {
  // Each run of the command leaves one more file behind.
  apitest::TempDir marks{"ssh-startup"};
  fs::permissions(marks.path(), fs::perms::all);
  const std::string command = "mktemp '" + marks.path().string() + "/ran.XXXXXX' && echo made-$((6*7))";
  start_with(Json{{"startupDelayMs", 4000}, {"startupCommands", Json::array({command})}});
  const std::string early = live_session();
  ASSERT_TRUE(call("ssh:close", {early}));
  ASSERT_TRUE(gone(early));

  // A second session of the same server waits the same delay after a later
  // start: once its command ran, the first one's time has passed too.
  const std::string later = live_session();
  ASSERT_TRUE(saw(later, "made-42")) << data_of(later);
  EXPECT_EQ(audited("ssh.startup", later).size(), 1u);
  EXPECT_TRUE(audits("ssh.startup", early).empty());
  std::size_t runs = 0;
  for (const auto& e : fs::directory_iterator(marks.path())) runs += e.path().filename().string().starts_with("ran.");
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(data_of(early).find("made-42"), std::string::npos);
}

}  // namespace
}  // namespace sshtest
