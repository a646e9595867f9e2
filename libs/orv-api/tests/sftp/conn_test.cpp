// The connection table without a server: request routing and argument
// decoding, and the window operations on records placed in the table.
#include <gtest/gtest.h>

#include <cmath>

#include "sftp/fixture.hpp"

namespace {

using orv_api::sftp::Conn;
using orv_core::Json;
using sftptest::SftpFx;
using Clock = std::chrono::steady_clock;

// Puts connection records straight into the table, so that ownership, deadlines and closing can be
// checked without a live connection.
class SftpConn : public SftpFx {
 protected:
  void SetUp() override {
    start_sftp_offline(Json::array({sshtest::server("s", "127.0.0.1", 1)}));
  }
  std::shared_ptr<Conn> place(const std::string& id, const std::string& owner) {
    auto conn = std::make_shared<Conn>(std::nullopt, Json{{"id", "s"}, {"host", "h"}}, owner, false);
    sftp->inner()->conns->insert(id, conn);
    return conn;
  }
  // Returns a copy, so each call shows the state of that moment. The id must be in the table,
  // because the lookup is dereferenced unchecked.
  orv_api::sftp::Own own(const std::string& id) { return *sftp->inner()->conns->get(id)->own.lock(); }
  bool open(const std::string& id) { return sftp->inner()->conns->contains(id); }
};

TEST_F(SftpConn, CallClaimsOnlyItsChannels) {
  // The near misses, one letter longer or shorter than "sftp:open", show that a channel must match
  // as a whole and not by prefix.
  for (const char* other : {"sftp:opens", "sftp:ope", "ssh:connect", "transfers:update", ""}) {
    orv_api::Args args(other, {});
    EXPECT_FALSE(sftp->call("main", other, args)) << other;
  }
  // A number where the server id belongs looks up the empty id.
  EXPECT_EQ(message_of(sftp_call("sftp:open", {42})), "Server not found.");
  EXPECT_EQ(message_of(sftp_call("sftp:list", {"unknown", "/"})), "The SFTP connection is not ready or was lost.");
  // Unlike a listing, a free space query on an unknown connection is no error but answers null.
  EXPECT_EQ(sftp_call("sftp:freeSpace", {"unknown", "/"}).value(), Json(nullptr));
  // The list is checked before the connection.
  EXPECT_EQ(message_of(sftp_call("sftp:remove", {"unknown", "/a"})), "Invalid request.");
  // A number among the paths spoils the list just as a bare string in place of the list does
  // above.
  EXPECT_EQ(message_of(sftp_call("sftp:chown", {"unknown", Json::array({"/a", 1})})), "Invalid request.");
  // This list holds only strings and passes, so the missing connection is what gets reported.
  EXPECT_EQ(message_of(sftp_call("sftp:chmodEach", {"unknown", Json::array({"/a"}), 7})),
            "The SFTP connection is not ready or was lost.");
  // Closing an unknown id succeeds, so a repeated close does no harm.
  EXPECT_EQ(sftp_call("sftp:close", {"unknown"}).value(), Json(nullptr));
}

TEST_F(SftpConn, NumberOrKeepFollowsTheFrontEndsConversion) {
  struct Case {
    Json value;
    // An empty value means "keep": only null gives it, while text that is no number gives NaN.
    std::optional<double> want;  // NaN stands for NaN
  };
  const double nan = std::nan("");
  // Blank text counts as 0 and outer spaces are dropped, but "1 2" is refused. Hex and "inf" must
  // give NaN too, although strtod would accept both.
  const std::vector<Case> cases = {
      {nullptr, std::nullopt}, {true, 1},    {false, 0},    {100, 100}, {12.5, 12.5}, {"", 0},
      {"  ", 0},               {" 7 ", 7},   {"+5", 5},     {"-3", -3}, {"1e3", 1000}, {".5", 0.5},
      {"abc", nan},            {"0x10", nan}, {"inf", nan}, {"1 2", nan}, {"--1", nan}, {Json::array(), nan},
      {Json::object(), nan},
  };
  for (const auto& c : cases) {
    auto got = orv_api::sftp::js_num_or_keep(c.value);
    // The empty case has to come first, because the next branch dereferences the expected value.
    if (!c.want) {
      EXPECT_FALSE(got) << c.value;
    } else if (std::isnan(*c.want)) {
      ASSERT_TRUE(got) << c.value;
      // NaN never equals itself, so this case needs isnan instead of the comparison below.
      EXPECT_TRUE(std::isnan(*got)) << c.value;
    } else {
      EXPECT_EQ(got, c.want) << c.value;
    }
  }
}

TEST_F(SftpConn, ChmodSpecKeepsTwelveBitsAndKnownScopes) {
  // 4095 is octal 7777, all twelve bits, and 2048 is octal 4000, the highest of them.
  auto ok = orv_api::sftp::parse_chmod_spec(
      Json::parse(R"({"set":2048,"clear":4095,"recursive":true,"scope":"dirs","stripFileExec":1})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->set, 2048u);
  EXPECT_EQ(ok->clear, 4095u);
  EXPECT_TRUE(ok->recursive);
  EXPECT_EQ(ok->scope, orv_sftp::remote::ModeScope::Dirs);
  // Only a JSON true switches a flag on: the number 1 leaves this one off, as the text "true" does
  // for recursive below.
  EXPECT_FALSE(ok->strip_file_exec);
  // A scope that is not text falls back to All, whereas unknown text such as "ALL" is refused in
  // the loop below. 420 is octal 644.
  auto plain = orv_api::sftp::parse_chmod_spec(Json::parse(R"({"set":420,"clear":0,"scope":7,"recursive":"true"})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->scope, orv_sftp::remote::ModeScope::All);
  EXPECT_FALSE(plain->recursive);
  for (const char* bad : {R"({"set":-1,"clear":0})", R"({"set":1,"clear":"2"})", R"({"clear":0})", R"("420")",
                          R"({"set":1,"clear":0,"scope":"ALL"})"}) {
    auto parsed = orv_api::sftp::parse_chmod_spec(Json::parse(bad));
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message, "Invalid permission value.");
  }
}

TEST_F(SftpConn, MovesPassOwnershipOnlyFromTheOwner) {
  place("a", "w1");
  // An hour ahead, so the deadline cannot pass while the test runs.
  const auto later = Clock::now() + std::chrono::hours(1);
  auto foreign = sftp->begin_move("a", "w2", later);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "This tab does not belong to this window.");
  EXPECT_EQ(own("a").owner, "w1");
  EXPECT_EQ(sftp->begin_move("missing", "w1", later).error().message, "SFTP connection not found.");

  ASSERT_TRUE(sftp->begin_move("a", "w1", later));
  // The move has already cleared the owner, so nothing ties the record to w1. An orphan, by
  // contrast, remembers its window and is closed with it.
  EXPECT_FALSE(own("a").owner);
  // The source window's closing leaves a moving connection alone.
  sftp->close_window("w1", "window-closed");
  EXPECT_TRUE(open("a"));
  // Here the claim sets the new owner at once and clears the deadline, so a later expiry no longer
  // applies and the abort from w1 has no effect.
  sftp->claim_move("a", "w2");
  EXPECT_EQ(own("a").owner, "w2");
  EXPECT_FALSE(own("a").move_deadline);
  sftp->abort_move("a", "w1");
  EXPECT_EQ(own("a").owner, "w2");

  // Claiming needs no move before it.
  place("b", "w1");
  sftp->claim_move("b", "w3");
  EXPECT_EQ(own("b").owner, "w3");

  // An aborted move goes back to the window it started from.
  place("c", "w1");
  ASSERT_TRUE(sftp->begin_move("c", "w1", later));
  sftp->abort_move("c", "w1");
  EXPECT_EQ(own("c").owner, "w1");
}

TEST_F(SftpConn, UnclaimedMovesExpireAtTheirDeadline) {
  place("a", "w1");
  place("b", "w1");
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  ASSERT_TRUE(sftp->begin_move("a", "w1", deadline));
  // One millisecond early closes nothing; the exact deadline closes "a". Record "b" never began a
  // move, so it has no deadline and stays.
  EXPECT_EQ(sftp->expire_moves(deadline - std::chrono::milliseconds(1)), 0u);
  EXPECT_EQ(sftp->expire_moves(deadline), 1u);
  EXPECT_FALSE(open("a"));
  EXPECT_TRUE(open("b"));
  // The expired connection disappears without a state event.
  EXPECT_TRUE(sftp_states("a").empty());
}

TEST_F(SftpConn, ReloadOrphansAndClosingTakesOrphansToo) {
  place("a", "w1");
  place("b", "w1");
  place("c", "w2");
  // Two of the three records belong to w1. They lose their owner but keep a note of the window
  // they came from.
  EXPECT_EQ(sftp->orphan_window("w1"), 2u);
  EXPECT_FALSE(own("a").owner);
  EXPECT_EQ(own("a").orphaned_from, "w1");
  // An orphan cannot start a move; the reloaded page claims it.
  EXPECT_EQ(sftp->begin_move("a", "w1", Clock::now()).error().message, "This tab does not belong to this window.");
  sftp->claim_move("b", "w1");
  EXPECT_FALSE(own("b").orphaned_from);

  // This closes "a" through its orphan note and "b" through its owner, which the claim restored.
  // Record "c" belongs to w2 and stays.
  sftp->close_window("w1", "window-closed");
  EXPECT_FALSE(open("a"));
  EXPECT_FALSE(open("b"));
  EXPECT_TRUE(open("c"));
}

TEST_F(SftpConn, CloseAllWritesTheHistoryWithoutConnections) {
  const auto file = data.path() / "transfer-history.json";
  // The file is removed first, so finding it afterwards proves that close_all wrote it. Removing a
  // file that does not exist is no error.
  std::filesystem::remove(file);
  sftp->close_all("app-exit");
  EXPECT_TRUE(sftp->inner()->history->closed());
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
