// The whole road: export, open with the independent oracle, import in every
// mode, undo; and the faults that must leave the data folder as it was.
#include "fixture.hpp"
#include "orv-store/tests/portability/testing.hpp"
#include "orv_store/portability/format.hpp"

namespace porttest {
namespace {

// Starts a test from seeded files, an open api, a master password and one saved password for each
// of s1 and s2. The order matters: seed() fills the data folder before open() starts on it, and
// the master password comes before the accounts because a vault without one refuses to save
// passwords.
class PortabilityRoad : public Portability {
 public:
  void SetUp() override {
    Portability::SetUp();
    seed();
    open();
    set_master();
    save_account("s1", "root", "web secret");
    save_account("s2", "postgres", "pg secret");
  }
};

// Runs one encrypted file through export, an independent open, then apply and undo in four modes.
// The sections are requested out of order on purpose, so the result shows the order the export
// itself keeps.
TEST_F(PortabilityRoad, ExportsEverySectionOpensWithTheOracleAndUndoesEveryMode) {
  const fs::path file = out / "all.orbackup";
  const Json result = export_file(file, Json{{"sections", Json::array({"vault", "themes", "servers", "settings",
                                                                     "bookmarks", "knownHosts", "batchSets"})},
                                             {"password", kPassword},
                                             {"masterPassword", kMaster}});
  // The answer follows the export's own order: vault was asked for first and comes back sixth.
  EXPECT_EQ(result["sections"], j(R"(["settings","servers","themes","bookmarks","knownHosts","vault","batchSets"])"));
  EXPECT_TRUE(result["encrypted"].get<bool>());
  std::vector<std::string> keys;
  for (auto it = result["counts"].begin(); it != result["counts"].end(); ++it) keys.push_back(it.key());
  // The counts have an order of their own, with batchSets ahead of knownHosts. Seven sections give
  // eight keys, because vault also brings externalPm.
  EXPECT_EQ(keys, (std::vector<std::string>{"settings", "servers", "themes", "bookmarks", "batchSets", "knownHosts",
                                            "vault", "externalPm"}));
  EXPECT_EQ(result["counts"]["servers"], 3);
  EXPECT_EQ(result["counts"]["vault"], 2);
  // The hash covers the bytes as they lie on disk, so for this file the encrypted form.
  EXPECT_EQ(result["sha256"], orv_store::portability::format::file_sha256(
                                  orv_store::portability::testing::bytes(apitest::read_file(file))));

  // A second implementation opens the file, so a mistake shared by the project's own writer and
  // reader can't pass unnoticed.
  const auto plain = orv_store::portability::testing::oracle({"open", kPassword}, apitest::read_file(file));
  ASSERT_TRUE(plain);
  const Json doc = Json::parse(*plain);
  EXPECT_EQ(doc["app"]["platform"], "linux");
  EXPECT_EQ(doc["data"]["servers"]["servers"].size(), 3u);
  EXPECT_EQ(doc["data"]["vault"]["accounts"].size(), 2u);
  EXPECT_EQ(doc["data"]["vault"]["accounts"][0]["secret"], "web secret");
  EXPECT_EQ(doc["data"]["knownHosts"].size(), 2u);
  const auto exported = details("vault.export");
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0]["accounts"], 2);
  // Two, although the servers section holds three: accounts were saved for s1 and s2 alone.
  EXPECT_EQ(exported[0]["servers"], 2);

  // The local copy moves on; each mode's import is undone to exactly this.
  Json web = j(R"({"id":"s1","name":"web renamed","host":"web.test","port":22,"protocol":"ssh","groupId":"g1"})");
  ok("servers:saveServer", {web});
  ASSERT_TRUE(api->core()->batch_sets->remove("t1"));
  // Taken after the rename and the removal, so an undo that went back to the exported state
  // instead would fail the comparison.
  const auto before = files();
  for (const char* mode : {"merge", "preferImported", "newOnly", "replace"}) {
    SCOPED_TRACE(mode);
    // An undo leaves the vault locked, so the rounds after the first must unlock it before a file
    // with a vault section can be previewed.
    if (!ok("vault:status")["unlocked"].get<bool>()) ok("vault:unlock", {kMaster});
    const Json shown = preview(file);
    ASSERT_EQ(shown["kind"], "preview");
    EXPECT_TRUE(shown["encrypted"].get<bool>());
    auto applied = call("backup:apply", {shown["previewId"], request(mode)});
    ASSERT_TRUE(applied) << applied.error().message;

    EXPECT_TRUE((*applied)["backup"].get<std::string>().starts_with("pre-import-"));
    auto undone = call("backup:undoLast");
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ((*undone)["restored"], (*applied)["backup"]);
    EXPECT_TRUE((*undone)["vaultLocked"].get<bool>());
    EXPECT_EQ(files(), before);
    // Asked through the api and not read from disk: the running service must show the restored
    // tree too, not the one the import gave it.
    EXPECT_EQ(ok("servers:load")["servers"][0]["name"], "web renamed");
  }
  // A successful undo uses up its snapshot, so four rounds leave none behind.
  EXPECT_EQ(ok("backup:list"), Json::array());
  EXPECT_EQ(details("import.apply").size(), 4u);
  EXPECT_EQ(details("import.undo").size(), 4u);
  const auto applied_events = sink->named("backup:applied");
  ASSERT_FALSE(applied_events.empty());
  EXPECT_EQ(applied_events.back().args[0],
            j(R"(["settings","servers","themes","bookmarks","knownHosts","vault","batchSets"])"));
}

// The servers are written before the known hosts, so when the second write fails the first has to
// be rolled back, on disk and in the running service.
TEST_F(PortabilityRoad, AFailingKnownHostsWriteAfterTheServersLeavesEveryFileAndThePreview) {
  const fs::path file = out / "all.orbackup";
  export_file(file, Json{{"sections", Json::array({"servers", "knownHosts"})}, {"encrypt", false}});
  // The incoming side differs in both sections.
  ok("servers:saveServer", {j(R"({"id":"s1","name":"web renamed","host":"web.test","port":22,"protocol":"ssh"})")});
  // Nothing is added and web.test's entry is taken out, which gives the import a known host to
  // bring back.
  ASSERT_TRUE(api->core()->known_hosts.lock()->apply_entries({}, {"[web.test]:22"}));
  fs::remove(data / "known_hosts.json");
  // A folder in the file's place makes the write fail even for root, which read-only permissions
  // would not.
  fs::create_directory(data / "known_hosts.json");
  // Taken with the folder already in place, so the comparison sees just what the apply did.
  const auto before = files();
  const Json tree_before = ok("servers:load");

  const Json shown = preview(file, std::nullopt);
  ASSERT_EQ(shown["kind"], "preview");
  auto failed = call("backup:apply", {shown["previewId"], request("preferImported", j(R"(["servers","knownHosts"])"))});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("knownHosts"), std::string::npos) << failed.error().message;
  EXPECT_EQ(files(), before);
  EXPECT_EQ(ok("servers:load"), tree_before);
  EXPECT_TRUE(details("import.apply").empty());
  const auto failures = audit->named("import.failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, orv_core::audit::Level::Warn);
  EXPECT_EQ(failures[0].fields.detail, j(R"({"source":"orbackup","reason":"write"})"));

  // The preview stays for another try once the fault is gone.
  fs::remove(data / "known_hosts.json");
  // The same previewId works again because a failed apply doesn't use the preview up; a successful
  // one does.
  auto again = call("backup:apply", {shown["previewId"], request("preferImported", j(R"(["servers","knownHosts"])"))});
  ASSERT_TRUE(again) << again.error().message;
  // With preferImported the name in the file wins, so "web renamed" turns back into "web".
  EXPECT_EQ(ok("servers:load")["servers"][0]["name"], "web");
  EXPECT_TRUE(api->core()->known_hosts.lock()->entries().contains("[web.test]:22"));
}

// The undo has its own rollback: if it can't finish, the imported state stays whole and the
// snapshot stays usable for another try.
TEST_F(PortabilityRoad, AnUndoFailingHalfWayPutsEveryFileBackAndASecondUndoSucceeds) {
  const fs::path file = out / "part.orbackup";
  export_file(file, Json{{"sections", Json::array({"servers", "bookmarks", "batchSets"})}});
  ok("servers:saveServer", {j(R"({"id":"s1","name":"web renamed","host":"web.test","port":22,"protocol":"ssh"})")});
  ASSERT_TRUE(api->core()->batch_sets->remove("t1"));
  const Json shown = preview(file, std::nullopt);
  // Two of the file's three sections are applied; the bookmarks in it are left out by the request.
  auto applied = call("backup:apply", {shown["previewId"], request("preferImported", j(R"(["servers","batchSets"])"))});
  ASSERT_TRUE(applied) << applied.error().message;
  const fs::path snap = data / "backups" / (*applied)["backup"].get<std::string>();
  const auto after = files();

  // The snapshot lost a file it lists: the restore stops after servers.json.
  const std::string saved = apitest::read_file(snap / "batch.json");
  fs::remove(snap / "batch.json");
  auto broken = call("backup:undoLast");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message.find("Couldn't undo"), std::string::npos) << broken.error().message;
  EXPECT_EQ(files(), after);
  // "web" is the imported name. Finding "web renamed" here would mean that servers.json stayed
  // restored while the sets did not.
  EXPECT_EQ(ok("servers:load")["servers"][0]["name"], "web");
  EXPECT_TRUE(fs::exists(snap / "servers.json"));

  // With the missing file back the snapshot matches its list again, and the same undo now runs to
  // the end and removes the folder.
  apitest::write_file(snap / "batch.json", saved);
  auto undone = call("backup:undoLast");
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(ok("servers:load")["servers"][0]["name"], "web renamed");
  EXPECT_FALSE(fs::exists(snap));
}

}  // namespace
}  // namespace porttest
