// The local pane's channels on a scratch folder, with their audit records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "sftp/fixture.hpp"

namespace {

using orv_core::Json;
using sftptest::SftpFx;

// These channels need no server, so the service starts offline and the tests work on a "pane"
// folder inside a temporary directory.
class SftpLocal : public SftpFx {
 protected:
  void SetUp() override {
    start_sftp_offline();
    std::filesystem::create_directories(root());
  }
  std::filesystem::path root() const { return files.path() / "pane"; }
  std::string at(std::string_view name) const { return (root() / name).string(); }
  void touch(std::string_view name) { apitest::write_file(root() / name, "x"); }
  // The detail of the only record of that event.
  Json record(std::string_view event) const {
    auto records = audit->named(event);
    // Exactly one record is expected, so a test reads it before it triggers the same event again.
    // With no record the result is null, and the caller's comparison fails instead of
    // dereferencing nothing.
    EXPECT_EQ(records.size(), 1u) << event;
    return records.empty() ? Json() : *records.back().fields.detail;
  }

  apitest::TempDir files{"sftp-local"};
};

TEST_F(SftpLocal, RenameAndMoveAuditTheirOwnEvents) {
  touch("a.txt");
  ASSERT_TRUE(sftp_call("local:rename", {at("a.txt"), at("b.txt")}));
  EXPECT_EQ(record("local.rename").dump(),
            Json({{"from", at("a.txt")}, {"to", at("b.txt")}, {"ok", true}}).dump());
  EXPECT_EQ(audit->named("local.rename")[0].level, orv_core::audit::Level::Info);

  std::filesystem::create_directories(root() / "sub");
  // The third argument turns the same channel into a move, which is audited as local.move instead
  // of local.rename.
  ASSERT_TRUE(sftp_call("local:rename", {at("b.txt"), at("sub/b.txt"), true}));
  EXPECT_EQ(record("local.move")["ok"], true);
  EXPECT_TRUE(std::filesystem::exists(root() / "sub" / "b.txt"));
}

TEST_F(SftpLocal, RemoveChecksEveryPathBeforeDeleting) {
  touch("keep.txt");
  struct Case {
    Json paths;
    std::string message;
  };
  // The first two cases put a deletable file ahead of the bad path, so deleting one by one would
  // lose keep.txt before the refusal. The third sends a bare string where an array is required.
  const std::vector<Case> cases = {
      {Json::array({at("keep.txt"), "/"}), "A drive or root folder can't be deleted."},
      {Json::array({at("keep.txt"), "relative/x"}), "An absolute path is required."},
      {Json(at("keep.txt")), "Invalid request."},
  };
  for (const auto& c : cases) {
    auto answer = sftp_call("local:remove", {c.paths});
    ASSERT_FALSE(answer) << c.paths;
    EXPECT_TRUE(answer.error().message.starts_with(c.message)) << answer.error().message;
    EXPECT_TRUE(std::filesystem::exists(root() / "keep.txt")) << c.paths;
    // Every round adds a record of its own, so the newest one belongs to this case. It keeps the
    // paths as they were sent, even when they are not an array.
    auto last = audit->named("local.remove").back();
    EXPECT_EQ(last.level, orv_core::audit::Level::Error);
    EXPECT_EQ((*last.fields.detail)["paths"], c.paths);
    EXPECT_EQ((*last.fields.detail)["ok"], false);
    EXPECT_EQ((*last.fields.detail)["error"], answer.error().message);
  }
  ASSERT_TRUE(sftp_call("local:remove", {Json::array({at("keep.txt")})}));
  EXPECT_FALSE(std::filesystem::exists(root() / "keep.txt"));
}

TEST_F(SftpLocal, MkdirAuditsThePathAsSent) {
  // A number is not a path and is refused, yet the record holds 42 itself. It is read before the
  // next mkdir, because record() accepts a single record per event.
  EXPECT_FALSE(sftp_call("local:mkdir", {42}));
  EXPECT_EQ(record("local.mkdir")["path"], 42);
  EXPECT_EQ(record("local.mkdir")["ok"], false);
  ASSERT_TRUE(sftp_call("local:mkdir", {at("new")}));
  EXPECT_TRUE(std::filesystem::is_directory(root() / "new"));
  // A failure carries the operation's message and, for a denial, its detail.
  std::filesystem::permissions(root(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // The folder is readable and searchable but not writable, so creating an entry in it is denied.
  auto denied = sftp_call("local:mkdir", {at("blocked")});
  // Permissions are restored before any assertion can leave the test, so the temporary folder can
  // still be removed.
  std::filesystem::permissions(root(), std::filesystem::perms::owner_all);
  // Root is not bound by these permission bits, so the denial is checked for other users alone.
  if (::geteuid() != 0) {
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().detail, "permission_denied");
  }
}

TEST_F(SftpLocal, ReadingIsNotAudited) {
  touch("f.txt");
  std::filesystem::create_directories(root() / "d");
  auto listing = sftp_call("local:list", {root().string()});
  ASSERT_TRUE(listing) << message_of(listing);
  ASSERT_EQ((*listing)["entries"].size(), 2u);
  EXPECT_EQ((*listing)["entries"][0]["name"], "d");
  EXPECT_EQ(sftp_call("local:roots", {}).value(), Json::array({"/"}));
  EXPECT_TRUE(sftp_call("local:home", {})->is_string());
  // A refused listing must leave no record either, so it comes before the scan of the audit.
  EXPECT_FALSE(sftp_call("local:list", {"relative"}));
  for (auto& r : audit->records()) EXPECT_FALSE(r.event.starts_with("local.")) << r.event;
}

}  // namespace
