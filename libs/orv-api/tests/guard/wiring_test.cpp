// Where the back end meets the guard: a server's own guard switch.
#include <gtest/gtest.h>

#include "guard/fixture.hpp"

namespace {

using guardtest::GuardApi;
using guardtest::server;
using orv_core::Json;

TEST_F(GuardApi, AServerMaySwitchTheGuardOffOnlyWhenThePolicyAllows) {
  open_guard();
  EXPECT_TRUE(call("servers:saveServer", {server("q", "q", {{"guard", "off"}})}));
  write_policy(Json{{"version", 1}, {"guard", {{"allowServerOff", false}}}});
  test_support::eventually([&] { return !guard->allows_server_off(); }, std::chrono::seconds(10));
  auto refused = call("servers:saveServer", {server("r", "r", {{"guard", "off"}})});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Admin policy does not allow turning off the command guard for a server.");
  EXPECT_TRUE(call("servers:saveServer", {server("r", "r", {{"guard", "strict"}})}));
  // The stored "off" no longer counts.
  EXPECT_EQ(guard->check(request("mkfs.ext4 /dev/sdb1", "q")).verdict.action, orv_guard::model::Action::TypeName);
}

}  // namespace
