// Operations the native shell runs around its choosers: the certificate
// chooser of the syslog settings and the command-list export.
#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "orv_api/api.hpp"
#include "orv_api/syslog.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace {

using apitest::j;
using orv_api::syslog::FileFilter;
using orv_core::Json;

TEST(CertDialog, EachKindHasItsTitleAndFiltersThenAllFiles) {
  orv_i18n::set_language("en");
  const FileFilter all{"All files", {"*"}};
  const struct {
    const char* kind;
    const char* title;
    FileFilter first;
  } cases[] = {
      {"ca", "be.api.syslog.caTitle", {"be.api.syslog.pemFilter", {"pem", "crt", "cer"}}},
      {"key", "be.api.syslog.clientKeyTitle", {"be.api.syslog.privateKeyFilter", {"pem", "key"}}},
      {"cert", "be.api.syslog.clientCertTitle",
       {"be.api.syslog.pemP12Filter", {"pem", "crt", "cer", "p12", "pfx"}}},
  };
  for (const auto& c : cases) {
    auto dialog = orv_api::syslog::cert_dialog(c.kind);
    ASSERT_TRUE(dialog) << c.kind;
    EXPECT_EQ(dialog->title, orv_i18n::Msg(c.title).render());
    // If the catalogue lacked the key, rendering both sides could give the same raw key and the
    // comparison above would still pass.
    EXPECT_NE(dialog->title, c.title);  // rendered, not the key
    const FileFilter first{orv_i18n::Msg(c.first.name).render(), c.first.extensions};
    EXPECT_EQ(dialog->filters, (std::vector<FileFilter>{first, all})) << c.kind;
  }
  // The kind must be one of the exact lower-case strings: another case, an empty string, a number,
  // null and an object holding a valid kind all get the same refusal.
  for (const Json& bad : {Json("CA"), Json(""), Json(5), Json(nullptr), j(R"({"kind":"ca"})")}) {
    auto refused = orv_api::syslog::cert_dialog(bad);
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_EQ(refused.error().code, "failed");
    EXPECT_EQ(refused.error().message, "Unknown certificate file kind.");
  }
}

// Opens a whole Api on a temporary folder so that an export and its audit record can be checked
// together. The folder is declared before the Api and is therefore destroyed after it.
class CommandsExport : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    orv_api::ApiOptions options = apitest::no_policy_options();
    options.apply_language = false;
    auto opened = orv_api::Api::open_with(dir / "data", std::make_shared<apitest::MemorySink>(), std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }
  void TearDown() override {
    // GoogleTest runs this even when SetUp failed, in which case there is no Api to shut down.
    if (api) api->shutdown();
  }

  // Reads the records back through the public query channel, filtered to the export event. A
  // failed query is reported as a test failure and gives an empty array, so callers can go on
  // without a null check.
  Json audited() {
    auto r = api->call("logs:query", {j(R"({"event":"logs.exportCommands"})")});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? r->at("events") : Json::array();
  }

  apitest::TempDir dir;
  std::shared_ptr<orv_api::Api> api;
};

TEST_F(CommandsExport, ReplacesTheFileOwnerOnlyAndAudits) {
  const auto target = dir / "commands.csv";
  // The old content is longer than the new, so leftover bytes would show if the file were
  // overwritten without being cut. Its wider 0644 mode shows whether the export narrows the rights
  // of a file that already exists.
  apitest::write_file(target, "an older and much longer list of commands\n");
  ::chmod(target.c_str(), 0644);
  auto written = api->logs()->export_commands_to(target, "ls\nmysql -psecret\n", 2);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, Json(target.string()));
  EXPECT_EQ(apitest::read_file(target), "ls\nmysql -psecret\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const Json events = audited();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("level"), "info");
  // The audit detail holds the bare file name and the line count passed in, not the folder or the
  // commands.
  EXPECT_EQ(events[0].at("detail"), j(R"({"file":"commands.csv","lines":2})"));
}

TEST_F(CommandsExport, AWriteFailureNamesTheSystemErrorAndIsNotAudited) {
  // A folder stands where the file should go.
  const auto target = dir / "commands.txt";
  std::filesystem::create_directories(target);
  auto failed = api->logs()->export_commands_to(target, "ls\n", 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "failed");
  // The expected text is built from EISDIR, the error for writing to a path that is a folder, so
  // the message must carry the system's reason.
  const std::string want = orv_i18n::Msg("be.api.logs.saveFailed")
                               .arg("e", orv_i18n::param_text(orv_core::error::from_errno(EISDIR)))
                               .render();
  EXPECT_EQ(failed.error().message, want);
  // The folder must survive with nothing left inside it.
  EXPECT_TRUE(std::filesystem::is_empty(target));
  EXPECT_TRUE(audited().empty());
}

}  // namespace
