// One edit over a real connection: the loopback sshd's SFTP subsystem, as
// the file browser opens it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orv_api/edit/service.hpp"
#include "orv_i18n/message.hpp"
#include "sftp/fixture.hpp"

namespace {

namespace fs = std::filesystem;
using orv_core::Json;

// Carries one edit through a real SFTP server: a remote file is created, opened through the edit
// service into a local copy, altered on disk, reported as changed and uploaded back. The test body
// sets `id` and `edit`, and the helpers ok() and read_remote() depend on them, so neither helper
// can be used before that setup.
class EditSshd : public sftptest::SftpFx {
 protected:
  void TearDown() override {
    // The service was built on the base fixture's connection, so it closes its edits and goes
    // before the base tears down. The pointer is still null if the test stopped early.
    if (edit) edit->close_all();
    edit.reset();
    SftpFx::TearDown();
  }
  Json ok(std::string_view channel, std::vector<Json> values) {
    orv_api::Args args(channel, values);
    auto r = edit->call(channel, args);
    // Two layers have to hold: the outer result may be empty, and the inner one may carry an
    // error. Either failure is reported and yields a null Json, so the test runs on.
    EXPECT_TRUE(r && *r) << channel << ": " << (r && !*r ? r->error().message : "");
    return r && *r ? **r : Json();
  }
  std::string read_remote(const std::string& path) {
    auto remote = sftp->get_if_ready(id);
    auto reader = remote->open_read(path);
    EXPECT_TRUE(reader) << reader.error().message;
    std::string out;
    while (reader) {
      auto chunk = (*reader)->read();
      // An empty chunk means end of file. A read error ends the loop too and shows up as shortened
      // text in the caller's comparison.
      if (!chunk || chunk->empty()) break;
      out += *chunk;
    }
    return out;
  }

  apitest::TempDir cache{"edit-sshd-cache"};
  std::shared_ptr<orv_api::edit::EditService> edit;
  std::string id;
};

TEST_F(EditSshd, EditsAndUploadsOverTheConnection) {
  orv_i18n::set_language("en");
  start_sftp();
  id = ready_sftp();
  edit = orv_api::edit::EditService::create(core(), sftp, cache / "edit");
  auto home = sftp_call("sftp:home", {id});
  ASSERT_TRUE(home && home->is_string());
  const std::string path = home->get<std::string>() + "/edit-" + id.substr(0, 8) + ".conf";
  auto remote = sftp->get_if_ready(id);
  ASSERT_TRUE(remote);
  {
    auto writer = remote->create_write(path, 0600);
    ASSERT_TRUE(writer) << writer.error().message;
    ASSERT_TRUE((*writer)->write("listen 80\n"));
    ASSERT_TRUE((*writer)->close());
  }

  Json opened = ok("edit:open", {id, path, Json{{"program", "@os"}}});
  const fs::path copy = opened["localPath"].get<std::string>();
  EXPECT_EQ(apitest::read_file(copy), "listen 80\n");
  apitest::write_file(copy, "listen 8080\n");
  ASSERT_TRUE(test_support::eventually([&] { return !sink->named("edit:changed").empty(); },
                                       std::chrono::seconds(20)));
  EXPECT_EQ(sink->named("edit:changed")[0].args[0]["serverChanged"], false);

  Json up = ok("edit:upload", {opened["editId"]});
  // "listen 8080" is 11 characters, and the newline makes 12.
  EXPECT_EQ(up["server"]["size"], 12);
  EXPECT_EQ(read_remote(path), "listen 8080\n");
  auto st = remote->stat(path);
  ASSERT_TRUE(st);
  // The mask drops the file type bits, leaving the permissions, which must still be the 0600 given
  // at creation.
  EXPECT_EQ(st->mode & 07777, 0600u);
  EXPECT_FALSE(remote->stat(path + ".varnhelm-part"));
  (void)remote->unlink(path);
}

}  // namespace
