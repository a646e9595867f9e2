// Opening the back end on a desktop that has no keyring yet, against a real
// gnome-keyring-daemon on the private bus of dbus-run-session (see
// CMakeLists.txt): start-up creates no keyring and asks the user nothing, and
// the vault then reports the store as unavailable.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orv_api/api.hpp"
#include "orv_vault_testing/keyring_daemon.hpp"
#include "support.hpp"

namespace {

using orv_vault::testing::asking_calls;
using orv_vault::testing::KeyringDaemon;
using orv_vault::testing::SecretServiceCalls;

TEST(StartupKeyring, OpeningWithNoKeyringMakesNoneAndAsksNothing) {
  KeyringDaemon keyring_daemon;
  if (const auto why = keyring_daemon.start(KeyringDaemon::Keyring::None); !why.empty()) GTEST_SKIP() << why;
  SecretServiceCalls calls;
  ASSERT_TRUE(calls.start()) << "the session bus refused a monitor";

  apitest::TempDir dir;
  auto opened = orv_api::Api::open_with(dir.path(), std::make_shared<apitest::MemorySink>(), apitest::no_policy_options());
  ASSERT_TRUE(opened) << opened.error().message;
  const auto api = std::move(*opened);
  // The start has been written to the audit log by now.
  const auto status = api->call("vault:status", {});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ((*status)["osBackend"], "unavailable") << status->dump();
  api->shutdown();

  EXPECT_EQ(asking_calls(calls.seen_so_far()), std::vector<std::string>{});
  EXPECT_EQ(orv_vault::testing::default_keyring_path(), "/");
}

}  // namespace
