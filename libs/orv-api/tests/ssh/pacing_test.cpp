// Busy terminals of one window against a real sshd: together they hold no
// more unacknowledged output than the window's budget, a typed terminal's
// echo goes out while they wait, and acknowledgements let them all go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "orv_api/output_pacer.hpp"
#include "orv_ssh/flow.hpp"
#include "orv_ssh/ledger.hpp"
#include "ssh/service_fixture.hpp"

namespace sshtest {
namespace {

class SshPacing : public SshServiceFx {
 protected:
  std::uint64_t units_of(const std::string& id) const {
    return orv_ssh::ledger::utf16_units(data_of(id));
  }
  bool paused(const std::string& id) const {
    auto session = service->state()->session(id);
    if (!session) return false;
    auto shell = session->live.lock()->shell;
    return shell && shell->is_stalled();
  }
  // Acknowledges everything the session was sent.
  void ack_all(const std::string& id) {
    const auto events = events_of(id, "ssh:data");
    if (events.empty()) return;
    std::uint64_t units = 0;
    for (const auto& e : events) units += orv_ssh::ledger::utf16_units(e.args[1].get<std::string>());
    const std::uint64_t fresh = units - acked[id];
    acked[id] = units;
    EXPECT_TRUE(call("ssh:ack", {id, fresh, events.back().args[2]}));
  }
  std::map<std::string, std::uint64_t> acked;
};

TEST_F(SshPacing, BusyTerminalsShareTheWindowsBudgetAndATypedEchoGoesFirst) {
  start();
  std::vector<std::string> busy;
  for (int i = 0; i < 4; ++i) busy.push_back(live_session());
  const std::string typed = live_session();
  for (const auto& id : busy) ASSERT_TRUE(run(id, "echo ready-$((2+3))\n", "ready-5"));
  ASSERT_TRUE(run(typed, "echo ready-$((2+3))\n", "ready-5"));
  for (const auto& id : busy) type(id, "yes 0123456789abcdefghijklmnopqrstuvwxyz\n");

  // Nothing is acknowledged: each busy channel pauses once its own flow
  // window is full, most of it held back from the page.
  ASSERT_TRUE(test_support::eventually([&] { return std::ranges::all_of(busy, [&](auto& id) { return paused(id); }); },
                                       std::chrono::seconds(60)));
  std::uint64_t sent = 0;
  for (const auto& id : busy) sent += units_of(id);
  // One batch each may have gone ahead on the lead of the command's keystrokes.
  const std::uint64_t bound = orv_api::OutputPacer::kBudget + busy.size() * orv_ssh::flow::kMaxBatch;
  EXPECT_LE(sent, bound);
  EXPECT_GT(sent, 0u);

  // The budget is spent, yet the typed terminal's echo goes out.
  type(typed, "echo typed-$((6*7))\n");
  EXPECT_TRUE(saw(typed, "typed-42"));
  std::uint64_t after = 0;
  for (const auto& id : busy) after += units_of(id);
  EXPECT_EQ(after, sent);

  // Acknowledged, every busy terminal gets its turn again.
  std::map<std::string, std::uint64_t> before;
  for (const auto& id : busy) before[id] = units_of(id);
  for (const auto& id : busy) ack_all(id);
  for (const auto& id : busy) {
    EXPECT_TRUE(test_support::eventually([&] {
      for (const auto& other : busy) ack_all(other);
      return units_of(id) > before[id];
    }, std::chrono::seconds(30))) << id;
  }
}

}  // namespace
}  // namespace sshtest
