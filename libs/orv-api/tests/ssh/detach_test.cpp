// Detaching and re-attaching views against a real sshd: a view that stops
// acknowledging a flood is detached after the (short, injected) stall limit
// and re-attaches with the trimmed output as replay and a gap; the rows of the
// live-session list; the attach channel's refusals.
#include <gtest/gtest.h>

#include <algorithm>

#include "orv_ssh/flow.hpp"
#include "orv_ssh/ledger.hpp"
#include "ssh/service_fixture.hpp"

namespace {

using namespace sshtest;
using namespace std::chrono_literals;

class SshDetach : public SshServiceFx {
 protected:
  std::shared_ptr<orv_api::ssh::Session> session(const std::string& id) { return service->state()->session(id); }
};

TEST_F(SshDetach, ViewThatStopsAcknowledgingIsDetachedOnceAndReattachesWithTheTail) {
  orv_api::ssh::ServiceOptions options;
  options.stall_limit = 300ms;
  start({}, Json::object(), std::move(options));
  const std::string id = live_session("w1");

  // Far more than the 4 MiB flow window, never acknowledged.
  ASSERT_TRUE(run(id, "echo re''ady\n", "ready", "w1"));
  type(id, "head -c 9000000 /dev/zero | tr '\\0' x; echo END''MARK\n");
  ASSERT_TRUE(test_support::eventually([&] { return !sink->named("ssh:detached").empty(); },
                                       std::chrono::seconds(60)));
  auto detached = sink->named("ssh:detached");
  ASSERT_EQ(detached.size(), 1u);
  EXPECT_EQ(detached[0].window, "w1");
  EXPECT_EQ(detached[0].args, std::vector<Json>{Json(id)});
  auto records = audits("ssh.detached", id);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, orv_core::audit::Level::Warn);
  const Json& detail = *records[0].fields.detail;
  EXPECT_EQ(detail["window"], "w1");
  EXPECT_EQ(detail["afterSec"], 0);
  EXPECT_LE(detail["unackedBytes"].get<std::uint64_t>(), orv_api::output_log::kCapBytes);
  EXPECT_EQ(records[0].fields.server, session(id)->server_ref);

  // Detached, the shell keeps being read: the end of the flood arrives in the
  // log, which holds only its newest MiB (plus the batch that crossed it).
  // (Attaching before the flood's end would start the count over.)
  ASSERT_TRUE(test_support::eventually(
      [&] {
        auto out = session(id)->out.lock();
        const auto& batches = out->log.batches();
        return std::any_of(batches.begin(), batches.end(),
                           [](const auto& b) { return b.text.find("ENDMARK") != std::string::npos; });
      },
      std::chrono::seconds(60)));
  auto reply = call("ssh:attach", {id, 1}, "w1");
  ASSERT_TRUE(reply) << reply.error().message;
  Json attached = *reply;
  std::string tail;
  for (auto& row : attached["replay"]) tail += row["text"].get<std::string>();
  EXPECT_NE(tail.find("ENDMARK"), std::string::npos);
  EXPECT_EQ(attached["gap"], true);
  EXPECT_EQ(attached["state"], "connected");
  std::size_t bytes = 0;
  std::uint64_t last_seq = 0;
  for (auto& row : attached["replay"]) {
    EXPECT_GT(row["seq"].get<std::uint64_t>(), last_seq);
    last_seq = row["seq"].get<std::uint64_t>();
    bytes += row["text"].get<std::string>().size();
  }
  EXPECT_LE(bytes, orv_api::output_log::kCapBytes + orv_ssh::flow::kMaxBatch);

  // Attached again, the view gets live output and no second detach.
  EXPECT_TRUE(run(id, "echo after''attach\n", "afterattach", "w1"));
  EXPECT_EQ(sink->named("ssh:detached").size(), 1u);
}

TEST_F(SshDetach, AnAcknowledgedFloodLeavesInTheLogOnlyWhatItsTerminalStillShows) {
  start();
  const std::string id = live_session();
  ASSERT_TRUE(run(id, "echo re''ady\n", "ready"));
  type(id, "yes | head -c 8M; echo END''MARK\n");
  // The view is behind, as a page busy with other terminals is: it takes in
  // the output once the session holds it back, and so the pump finds it
  // queued.
  const auto held_back = [&] {
    auto shell = session(id)->live.lock()->shell;
    return shell && shell->is_stalled();
  };
  std::uint64_t acked = 0;
  const auto ack_all = [&] {
    if (data_of(id).find("ENDMARK") == std::string::npos && !held_back()) return;
    const auto events = events_of(id, "ssh:data");
    std::uint64_t units = 0;
    for (const auto& e : events) units += orv_ssh::ledger::utf16_units(e.args[1].get<std::string>());
    if (events.empty() || units == acked) return;
    EXPECT_TRUE(call("ssh:ack", {id, units - acked, events.back().args[2]}));
    acked = units;
  };
  ASSERT_TRUE(test_support::eventually([&] {
    ack_all();
    return data_of(id).find("ENDMARK") != std::string::npos;
  }, std::chrono::seconds(60)));
  ack_all();

  // The flood's lines past the terminal's history are gone from the log as
  // from the page: what is left is one history's worth (a line of `yes` is 3
  // bytes) and the short batches read after it, well below the log's cap.
  const std::size_t held = session(id)->out.lock()->log.total_bytes();
  EXPECT_LE(held, orv_api::output_log::kCapBytes / 2);
  auto reply = call("ssh:attach", {id, Json(nullptr)});
  ASSERT_TRUE(reply) << reply.error().message;
  std::string replay;
  for (auto& row : (*reply)["replay"]) replay += row["text"].get<std::string>();
  EXPECT_NE(replay.find("ENDMARK"), std::string::npos);
  EXPECT_GE(static_cast<std::size_t>(std::ranges::count(replay, '\n')), std::size_t{10000});
}

TEST_F(SshDetach, LiveListRowsAndAttachRefusals) {
  start();
  auto empty = call("ssh:listLive", {}, "w1");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Json::array());

  // The argument is checked before the session id is even read.
  auto negative = call("ssh:attach", {"no-such", -1}, "w1");
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().code, "bad_args");
  EXPECT_NE(negative.error().message.find("Argument 2 must be a number of 0 or more, or null"), std::string::npos)
      << negative.error().message;
  for (Json bad : {Json("1"), Json::object(), Json(-0.5)}) {
    auto refused = call("ssh:attach", {"no-such", bad}, "w1");
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_EQ(refused.error().code, "bad_args");
  }
  auto unknown = call("ssh:attach", {"no-such", nullptr}, "w1");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Session not found.");

  const std::string shown = live_session("w1");
  const std::string orphan = live_session("w2");
  std::vector<std::string> ids{shown, orphan};
  std::sort(ids.begin(), ids.end());
  call("ssh:resize", {shown, 100, 30}, "w1");
  ASSERT_TRUE(run(orphan, "echo before''reload\n", "beforereload", "w2"));
  service->orphan_window("w2");
  auto rows = call("ssh:listLive", {}, "w1");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& row = (*rows)[i];
    EXPECT_EQ(row["sessionId"], ids[i]);
    std::vector<std::string> names;
    for (auto& [k, v] : row.items()) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"sessionId", "serverId", "title", "cols", "rows", "state", "recording",
                                              "owner", "orphanOf"}));
    EXPECT_EQ(row["serverId"], "s");
    EXPECT_EQ(row["title"], "n-s");
    EXPECT_EQ(row["state"], "connected");
    EXPECT_EQ(row["recording"], false);
    if (row["sessionId"] == shown) {
      EXPECT_EQ(row["cols"], 100);
      EXPECT_EQ(row["rows"], 30);
      EXPECT_EQ(row["owner"], "w1");
      EXPECT_EQ(row["orphanOf"], nullptr);
    } else {
      EXPECT_EQ(row["cols"], 80);
      EXPECT_EQ(row["owner"], nullptr);
      EXPECT_EQ(row["orphanOf"], "w2");
    }
  }
  auto whole = call("ssh:attach", {orphan}, "w2");
  ASSERT_TRUE(whole) << whole.error().message;
  std::vector<std::string> names;
  for (auto& [k, v] : whole->items()) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"sessionId", "serverId", "state", "cols", "rows", "replay", "gap",
                                            "recording"}));
  EXPECT_EQ((*whole)["gap"], true);  // no position: the whole retained log
  std::string replayed;
  for (const Json& row : (*whole)["replay"]) replayed += row["text"].get<std::string>();
  EXPECT_NE(replayed.find("beforereload"), std::string::npos);
  auto after = call("ssh:listLive", {}, "w1");
  for (const Json& row : *after) {
    if (row["sessionId"] == orphan) {
      EXPECT_EQ(row["owner"], "w2");
      EXPECT_EQ(row["orphanOf"], nullptr);
    }
  }
}

}  // namespace
