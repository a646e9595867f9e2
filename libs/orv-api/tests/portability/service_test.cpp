// Previews, snapshots, exports and the apply's vault steps, against real
// stores.
#include <sys/stat.h>

#include "fixture.hpp"
#include "orv_api/batch/sets.hpp"
#include "orv_store/portability/format.hpp"

namespace porttest {
namespace {

using namespace std::chrono_literals;
namespace format = orv_store::portability::format;

// A view, not a copy: the string has to outlive the span, so callers pass a named string and not a
// temporary.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Seeds the data folder but leaves open() to the tests, because some must first write a policy
// file or put a vault in place that the api then finds when it starts.
class PortabilityService : public Portability {
 public:
  void SetUp() override {
    Portability::SetUp();
    seed();
  }
  // A plain backup of the servers.
  fs::path servers_file() {
    const fs::path file = out / "servers.orbackup";
    // Neither a password nor a vault section, so the file is plain and its preview needs no
    // password.
    export_file(file, Json{{"sections", Json::array({"servers"})}});
    return file;
  }
};

// ---- Dispatcher ------------------------------------------------------------------

TEST_F(PortabilityService, AnswersItsSixChannelsAndLeavesTheShellsAlone) {
  // The channels answered here are scan, preview, apply, discard, list and undoLast. The four in
  // the loop belong to the shell around the api and must fail with a code it can recognise.
  open();
  for (const char* channel : {"backup:export", "backup:exportCsv", "backup:openFolder", "backup:chooseSource"}) {
    auto r = call(channel);
    ASSERT_FALSE(r) << channel;
    EXPECT_EQ(r.error().code, "not_implemented") << channel;
  }
  EXPECT_EQ(ok("backup:discard"), Json(nullptr));
  // Discard takes a wrong type as calmly as a missing id and answers null, while apply below
  // refuses the same value with bad_args.
  EXPECT_EQ(ok("backup:discard", {5}), Json(nullptr));
  EXPECT_EQ(call("backup:apply", {5, request("merge")}).error().code, "bad_args");
  EXPECT_EQ(call("backup:apply", {"id"}).error().code, "bad_args");
  EXPECT_EQ(call("backup:preview", {"nope"}).error().code, "bad_args");
  // A well-formed but unknown id is not a bad argument. It gets the same message as a preview that
  // timed out or was pushed out, so the user is told to load the file again in each case.
  auto expired = call("backup:apply", {"unknown", request("merge")});
  EXPECT_EQ(expired.error().message, "The preview has expired. Load the file again.");
  auto nothing = call("backup:undoLast");
  EXPECT_EQ(nothing.error().message, "There is no import to undo.");
}

// The policy is written before open(), so it is in force from the start. Its own message replaces
// the built-in one for the scan, the preview and the export alike.
TEST_F(PortabilityService, ThePolicyBlocksWithItsOwnMessage) {
  write_policy(Json{{"version", 1},
                    {"message", "Ask the service desk."},
                    {"portability", {{"importFromOtherTools", false}, {"vaultExport", false}}}});
  open();
  EXPECT_EQ(call("backup:scan").error().message, "Ask the service desk.");
  EXPECT_EQ(call("backup:preview", {Json{{"kind", "csv"}, {"path", (out / "x.csv").string()}}}).error().message,
            "Ask the service desk.");
  auto vault = view::read_export_options(j(R"({"sections":["vault"],"password":"long enough password"})"));
  // The permission can be asked for ahead of the export, and the export on the next line still
  // checks it for itself.
  EXPECT_EQ(api->backup_export_allowed(vault->sections).error().message, "Ask the service desk.");
  EXPECT_FALSE(api->backup_export(out / "v.orbackup", *vault));
  // The vault export is refused twice above, by the check and by the export, yet a single denial
  // is recorded.
  EXPECT_EQ(details("vault.export.denied"), (std::vector<Json>{j(R"({"reason":"policy"})")}));
  // A failed export is filed under import.failed with the reason "export". The blocked scan and
  // preview add no entry of this name, or the list would be longer.
  EXPECT_EQ(details("import.failed"), (std::vector<Json>{j(R"({"reason":"export"})")}));
  // A backup file is still read: it needs the settings import only.
  EXPECT_EQ(preview(servers_file(), std::nullopt)["kind"], "preview");
}

// ---- Preview ---------------------------------------------------------------------

TEST_F(PortabilityService, WrongPasswordsCountAndAudit) {
  // Follows the attempt counter: a preview without a password is a question, not a failed try, so
  // the first wrong password is still recorded as attempt 1.
  open();
  const fs::path file = out / "sealed.orbackup";
  export_file(file, Json{{"sections", Json::array({"servers"})}, {"encrypt", true}, {"password", kPassword}});
  // No "error" key here. It appears once a password has been tried and has failed, which lets the
  // caller tell the first prompt from a repeated one.
  EXPECT_EQ(preview(file, std::nullopt), j(R"({"kind":"needsPassword"})"));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const Json r = preview(file, "not the password");
    EXPECT_EQ(r["kind"], "needsPassword");
    EXPECT_EQ(r["error"], "The password is wrong or the file is damaged.");
    EXPECT_EQ(details("import.decrypt.failed").back(), (Json{{"attempts", attempt}}));
  }
  // A file that couldn't be opened leaves no pending preview, so wrong guesses can't push out a
  // good one.
  EXPECT_EQ(service().pending_count(), 0u);
  EXPECT_EQ(preview(file)["kind"], "preview");
}

TEST_F(PortabilityService, OnlyARegularFileIsReadAsABackup) {
  open();
  // Opening a pipe for reading normally blocks until someone writes to it. The file type has to be
  // checked without such an open, or this test would hang instead of fail.
  ASSERT_EQ(::mkfifo((out / "pipe").c_str(), 0600), 0);
  fs::create_directory(out / "folder.orbackup");
  for (const char* name : {"pipe", "folder.orbackup"}) {
    auto r = call("backup:preview", {Json{{"kind", "orbackup"}, {"path", (out / name).string()}}});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code, "failed");
  }
  // Two equal entries, one for the pipe and one for the folder.
  EXPECT_EQ(details("import.failed"), (std::vector<Json>(2, j(R"({"source":"orbackup","reason":"read"})"))));
}

// A vault under the operating system's key needs no input from the user, so a preview tries to
// open it instead of answering vaultLocked as it does for a master password.
TEST_F(PortabilityService, AVaultBehindAMasterPasswordIsReportedAndOneBehindTheOsKeyIsOpened) {
  seed_os_key_vault();
  // The vault is already on disk and the keyring can't hand out its key, so the api starts with a
  // locked vault.
  open_with_keyring_down();
  const fs::path file = out / "vault.orbackup";
  orv_store::portability::BackupData doc;
  // The document is built by hand with a vault section alone, since a locked vault could not
  // supply one through an export.
  doc.vault.emplace();
  doc.vault->accounts.push_back(account("a1", "s1", "root"));
  write_backup(file, std::move(doc));
  ASSERT_FALSE(api->core()->vault->status().unlocked);
  // The operating system's key is tried, and its failure is the answer.
  auto r = call("backup:preview", {Json{{"kind", "orbackup"}, {"path", file.string()}}, kPassword});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The OS secure storage is not available, so the vault can't be opened.");
  EXPECT_EQ(service().pending_count(), 0u);
  // A file without a vault section never asks the vault.
  EXPECT_EQ(preview(servers_file(), std::nullopt)["kind"], "preview");
}

// Locks the vault at two points, before the preview and between preview and apply. The first gives
// a kind the caller can act on, the second an error; neither changes the data, and both can be
// repeated after an unlock.
TEST_F(PortabilityService, AVaultBehindAMasterPasswordMustBeUnlockedFirst) {
  open();
  set_master();
  const fs::path file = out / "vault.orbackup";
  orv_store::portability::BackupData doc;
  doc.vault.emplace();
  doc.vault->accounts.push_back(account("a1", "s1", "root"));
  write_backup(file, std::move(doc));
  ok("vault:lock");
  EXPECT_EQ(preview(file), j(R"({"kind":"vaultLocked"})"));
  // The vaultLocked answer carries no previewId to apply, and nothing is held for it either.
  EXPECT_EQ(service().pending_count(), 0u);
  ok("vault:unlock", {kMaster});
  const Json shown = preview(file);
  ASSERT_EQ(shown["kind"], "preview");
  // Locked again before the apply: refused before anything is written.
  ok("vault:lock");
  auto refused = call("backup:apply", {shown["previewId"], request("merge", j(R"(["vault"])"))});
  ASSERT_FALSE(refused);
  // The detail is a fixed code for the caller, apart from the message meant for the user.
  EXPECT_EQ(refused.error().detail, "vault_locked");
  // The check comes ahead of the snapshot: the backups folder isn't even created.
  EXPECT_FALSE(fs::exists(data / "backups"));
  ok("vault:unlock", {kMaster});
  // The refusal left the preview in place, so the same id is applied here without loading the file
  // again.
  auto applied = call("backup:apply", {shown["previewId"], request("merge", j(R"(["vault"])"))});
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(ok("vault:list").size(), 1u);
  EXPECT_EQ(details("vault.import"), (std::vector<Json>{j(R"({"accounts":1,"replaced":0,"serversCreated":0,"skipped":0})")}));
}

// A vault that never had a master password differs from a locked one. The apply goes ahead, stores
// what needs no encryption and turns each password it can't store into a warning.
TEST_F(PortabilityService, ThePreviewCountsTheSecretsAndSaysWhenAMasterPasswordMustComeFirst) {
  open();  // a fresh vault: no master password
  const fs::path file = out / "vault.orbackup";
  orv_store::portability::BackupData doc;
  doc.vault.emplace();
  doc.vault->accounts.push_back(account("a1", "s1", "deploy"));
  // The two password accounts describe their server differently, one by name and one by host, so
  // the warnings below show both ways of naming it.
  doc.vault->accounts.back().server->name = "web";
  doc.vault->accounts.push_back(account("a2", "s2", "deploy"));
  doc.vault->accounts.back().server->host = "db.example";
  auto key = account("a3", "s3", "ops");
  key.kind = orv_store::portability::PortableKind::Key;
  // With no passphrase and no private key in it, this account is just a path. Nothing in it has to
  // be encrypted, so it can be stored before a master password exists.
  key.secret.reset();
  apitest::write_file(out / "id_ed25519", "key");
  key.key_path = (out / "id_ed25519").string();
  doc.vault->accounts.push_back(std::move(key));
  write_backup(file, std::move(doc));

  Json shown = preview(file);
  // a1 and a2 are the two passwords, a3 the key. "needs" tells the caller what to ask for before
  // applying.
  EXPECT_EQ(shown["vaultSecrets"], j(R"({"passwords":2,"keys":1,"needs":"masterPassword"})"));
  // Applied anyway: each lost password names its server, and the key file path is kept.
  auto applied = call("backup:apply", {shown["previewId"], request("merge", j(R"(["vault"])"))});
  ASSERT_TRUE(applied) << applied.error().message;
  std::vector<std::string> warnings;
  for (const auto& w : (*applied)["warnings"]) warnings.push_back(w.get<std::string>());
  const std::string refused = "The vault is locked. Set a master password to use saved passwords.";
  EXPECT_EQ(warnings, (std::vector<std::string>{"Couldn't import account \"deploy\" of server \"web\": " + refused,
                                                "Couldn't import account \"deploy\" of server \"db.example\": " + refused}));
  // Just the key account a3 arrived; a1 and a2 were left out whole, not saved without their
  // passwords.
  EXPECT_EQ(ok("vault:list").size(), 1u);

  set_master();
  shown = preview(file);
  // "needs" is gone now that there is a master password, while the counts still describe the file
  // and stay the same.
  EXPECT_EQ(shown["vaultSecrets"], j(R"({"passwords":2,"keys":1})"));
  applied = call("backup:apply", {shown["previewId"], request("merge", j(R"(["vault"])"))});
  ASSERT_TRUE(applied) << applied.error().message;
  // Three and not four: the merge adds a1 and a2 to the a3 of the first round and does not store
  // a3 twice.
  EXPECT_EQ(ok("vault:list").size(), 3u);
}

// A CSV list passes through the same preview call, but its answer describes kinds of servers
// instead of backup sections.
TEST_F(PortabilityService, OtherToolsGetKindCounts) {
  open();
  apitest::write_file(out / "list.csv",
                      "name,host,port,username,group,environment,tags,notes\n"
                      "a,a.test,22,root,,,,\nb,b.test,2200,root,,,,\n");
  const Json r = preview(out / "list.csv", std::nullopt, "csv");
  ASSERT_EQ(r["kind"], "preview");
  // Kinds that don't occur are listed with zero. Both rows count as ssh; the port 2200 in the
  // second changes nothing.
  EXPECT_EQ(r["kindCounts"], j(R"({"ssh":2,"rdp":0,"vnc":0,"serial":0})"));
  EXPECT_EQ(r["skipped"], Json::array());
  EXPECT_EQ(r["fileName"], "list.csv");
  // A list from another tool has no creation time to report, so the key is left out, not sent as
  // null.
  EXPECT_FALSE(r.contains("createdAt"));
}

// Previews end in three ways here: pushed out by newer ones, by age, and by a discard.
TEST_F(PortabilityService, PreviewsExpireOnTheClockAndTwoAreKept) {
  open();
  const fs::path file = servers_file();
  const Json first = preview(file, std::nullopt), second = preview(file, std::nullopt);
  const Json third = preview(file, std::nullopt);
  // Three were made and two are held, so the oldest had to go; applying it next gives the expired
  // message.
  EXPECT_EQ(service().pending_count(), 2u);
  EXPECT_EQ(call("backup:apply", {first["previewId"], request("merge")}).error().message,
            "The preview has expired. Load the file again.");
  // Moves the clock the service sees instead of waiting. At 599 seconds both previews are still
  // there, at 600 they are gone, so the limit itself already counts as expired.
  skew = 599s;
  // A harmless call comes before the count, so the service has had a chance to drop what has
  // expired.
  ok("backup:list");
  EXPECT_EQ(service().pending_count(), 2u);
  skew = 600s;
  ok("backup:list");
  EXPECT_EQ(service().pending_count(), 0u);
  EXPECT_FALSE(call("backup:apply", {third["previewId"], request("merge")}));

  // Made with the clock already moved on, and its age runs from that moment, so the earlier expiry
  // doesn't touch it.
  const Json kept = preview(file, std::nullopt);
  ok("backup:discard", {kept["previewId"]});
  EXPECT_EQ(service().pending_count(), 0u);
  (void)second;
}

// ---- Snapshots -------------------------------------------------------------------

TEST_F(PortabilityService, SnapshotNamesPruningAndOrder) {
  // Makes six snapshots in quick succession to check the names, the limit of five and the order of
  // the list together.
  open();
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    auto made = service().make_backup(view::ImportSourceKind::Csv, view::ImportMode::Merge);
    ASSERT_TRUE(made) << made.error().message;
    names.push_back(*made);
  }
  // Names made within one second share the base, then take "-2", "-3"...
  std::size_t same_second = 0;
  for (std::size_t i = 1; i < names.size(); ++i) {
    EXPECT_NE(names[i], names[i - 1]);
    // The base name is 26 characters: 11 for "pre-import-", 8 for the date, a dash and 6 for the
    // time. Neighbours with different bases fell into different seconds and have no suffix to
    // compare.
    if (names[i].substr(0, 26) != names[i - 1].substr(0, 26)) continue;
    ++same_second;
    // A 26-character predecessor has no suffix, so "-2" follows. Otherwise the number starts at
    // position 27, after the dash: a name ending in "-2" gives 2 + 1 and so "-3".
    const std::string expected_suffix =
        "-" + std::to_string(names[i - 1].size() == 26 ? 2 : std::stoi(names[i - 1].substr(27)) + 1);
    EXPECT_EQ(names[i].substr(26), expected_suffix);
  }
  // Guards the loop itself: had each snapshot fallen into a second of its own, no suffix would
  // have been checked.
  EXPECT_GE(same_second, 1u);
  struct stat st {};
  ASSERT_EQ(::stat((data / "backups" / names[5]).c_str(), &st), 0);
  // The folder and the files in it are open to their owner alone, since a snapshot holds copies of
  // the user's data.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((data / "backups" / names[5] / "servers.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const Json listed = ok("backup:list");
  // The sixth snapshot pushed out the first. The list runs from newest to oldest, so names[5]
  // leads it and names[0] is gone from disk.
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0]["name"], names[5]);
  EXPECT_EQ(listed[0]["source"], "csv");
  EXPECT_EQ(listed[0]["mode"], "merge");
  EXPECT_FALSE(fs::exists(data / "backups" / names[0]));

  using orv_api::portability::snapshot_before;
  // The suffix is compared as a number. As text "-10" would sort ahead of "-9", and an undo could
  // then pick the wrong snapshot as the latest.
  EXPECT_TRUE(snapshot_before("pre-import-20260101-000000-9", "pre-import-20260101-000000-10"));
  // A name without a suffix is the first of its second and comes before "-2".
  EXPECT_TRUE(snapshot_before("pre-import-20260101-000000", "pre-import-20260101-000000-2"));
  // The time outranks the suffix: the tenth snapshot of one second is still older than the first
  // of the next.
  EXPECT_TRUE(snapshot_before("pre-import-20260101-000000-10", "pre-import-20260101-000001"));
}

// Without its manifest a snapshot doesn't say which files it held. An undo that took the empty
// folder at its word would delete the user's data, so it must refuse.
TEST_F(PortabilityService, AManifestlessSnapshotIsRefusedAndNothingIsDeleted) {
  open();
  const auto before = files();
  // The far-off year makes this the newest snapshot, so it is the one the undo picks.
  fs::create_directories(data / "backups" / "pre-import-29990101-000000");
  // The right prefix but a plain file: it must not be taken for a snapshot, and the list below
  // leaves it out.
  apitest::write_file(data / "backups" / "pre-import-99", "not a folder");
  auto r = call("backup:undoLast");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("Couldn't undo"), std::string::npos) << r.error().message;
  EXPECT_EQ(files(), before);
  const Json listed = ok("backup:list");
  // The refused snapshot is still listed: a failed undo doesn't remove it.
  ASSERT_EQ(listed.size(), 1u);
  // What the manifest would have told is filled with fixed values: an empty createdAt, the source
  // "orbackup" and a null mode.
  EXPECT_EQ(listed[0], j(R"({"name":"pre-import-29990101-000000","createdAt":"","source":"orbackup","mode":null})"));
}

// Undo is more than copying files back. A data file that the import created has no copy in the
// snapshot and must be deleted to reach the earlier state.
TEST_F(PortabilityService, UndoRemovesDataFilesTheImportCreated) {
  open();
  const fs::path file = out / "sets.orbackup";
  export_file(file, Json{{"sections", Json::array({"settings", "batchSets"})}});
  // Both files go after the export, so the import has to create them anew.
  fs::remove(data / "batch.json");
  fs::remove(data / "settings.json");
  const auto before = files();
  const Json shown = preview(file, std::nullopt);
  auto applied = call("backup:apply", {shown["previewId"], request("merge", j(R"(["settings","batchSets"])"))});
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_TRUE(fs::exists(data / "batch.json"));
  const Json manifest = Json::parse(apitest::read_file(data / "backups" / (*applied)["backup"].get<std::string>() /
                                                       "manifest.json"));
  // The manifest names what existed when the snapshot was made. batch.json and settings.json are
  // missing from it, and that is how the undo can tell that they came with the import.
  EXPECT_EQ(manifest["files"], j(R"(["servers.json","bookmarks.json","known_hosts.json","themes"])"));
  auto undone = call("backup:undoLast");
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(fs::exists(data / "batch.json"));
  // Four is the number of entries in the manifest, with "themes" counted as one. The two files the
  // undo deletes are not part of it.
  EXPECT_EQ(details("import.undo"), (std::vector<Json>{Json{{"restored", (*applied)["backup"]}, {"files", 4}}}));
}

// ---- Export ----------------------------------------------------------------------

TEST_F(PortabilityService, ExportChecksSectionsAndPasswords) {
  open();
  const auto attempt = [&](const Json& options) { return api->backup_export(out / "x.orbackup", *view::read_export_options(options)); };
  EXPECT_EQ(attempt(j(R"({"sections":[]})")).error().message, "Select at least one item to export.");
  // "encrypt" isn't set, yet a password is demanded: a vault section can't go into a plain file.
  EXPECT_EQ(attempt(j(R"({"sections":["vault"]})")).error().message,
            "The export password must be at least 12 characters long.");
  // Eleven characters, one short of the limit, and with encryption asked for the limit holds for
  // sections other than the vault too.
  EXPECT_FALSE(attempt(Json{{"sections", {"themes"}}, {"encrypt", true}, {"password", "elevenchars"}}));
  // Twelve characters, which take 36 bytes in UTF-8. The minimum is meant in characters and this
  // password just meets it.
  auto korean = attempt(Json{{"sections", {"themes", "settings"}}, {"encrypt", true}, {"password", "가나다라마바사아자차카타"}});
  ASSERT_TRUE(korean) << korean.error().message;
  EXPECT_EQ((*korean)["sections"], j(R"(["settings","themes"])"));
  EXPECT_EQ((*korean)["fileName"], "x.orbackup");
  // One entry each for the empty selection, the missing password and the short one; the successful
  // export adds none.
  EXPECT_EQ(details("import.failed").size(), 3u);
  EXPECT_EQ(details("settings.export").back()["encrypted"], true);
  EXPECT_TRUE(api->backup_export_file_name().starts_with("varnhelm-backup-"));
  // The name holds the current date and time to the minute, so just its beginning and its length
  // can be compared.
  EXPECT_EQ(api->backup_export_file_name().size(), std::string("varnhelm-backup-20260101-1200.orbackup").size());
}

// Choosing servers narrows the other sections as well: bookmarks, sets, known hosts and accounts
// that belong to servers left out must not end up in the file.
TEST_F(PortabilityService, ExportNarrowsToChosenServers) {
  open();
  set_master();
  save_account("s1", "root", "web secret");
  save_account("s2", "postgres", "pg secret");
  const fs::path file = out / "pg.orbackup";
  const Json r = export_file(file, Json{{"sections", {"servers", "bookmarks", "batchSets", "knownHosts", "vault"}},
                                        {"serverIds", {"s2"}},
                                        {"password", kPassword},
                                        {"masterPassword", kMaster}});
  const std::string raw = apitest::read_file(file);
  // externalPm is reported with zero as long as the vault section is part of the export.
  EXPECT_EQ(r["counts"], j(R"({"servers":1,"bookmarks":1,"batchSets":2,"knownHosts":1,"vault":1,"externalPm":0})"));
  auto opened = format::open_bytes(bytes_of(raw), kPassword);
  ASSERT_TRUE(opened);
  const auto& d = opened->file.data;
  std::vector<std::string> groups;
  for (const Json& g : d.servers->groups) groups.push_back(g["id"].get<std::string>());
  EXPECT_EQ(groups, (std::vector<std::string>{"g1", "g2"}));
  // A set is trimmed and not dropped when one of its servers stays: the one named "both" keeps its
  // id and name and lists s2 alone.
  EXPECT_EQ((*d.batch_sets)[0], j(R"({"id":"t2","name":"both","serverIds":["s2"]})"));
  EXPECT_EQ((*d.batch_sets)[1]["serverIds"], j(R"(["s2"])"));
  // Known hosts belong to a server by address and port, not by id, so s2 is matched through
  // "[pg.test]:2222".
  EXPECT_TRUE(d.known_hosts->contains("[pg.test]:2222"));
  EXPECT_EQ(d.vault->accounts[0].username, "postgres");

  const fs::path csv = out / "list.csv";
  // The CSV export takes the chosen ids directly and needs no password, as the list contains
  // servers and no accounts' secrets.
  ASSERT_TRUE(api->backup_export_csv(csv, std::vector<std::string>{"s1"}));
  EXPECT_NE(apitest::read_file(csv).find("web.test"), std::string::npos);
  EXPECT_EQ(apitest::read_file(csv).find("pg.test"), std::string::npos);
  // A CSV list is audited as a settings export, told apart by its format.
  EXPECT_EQ(details("settings.export").back()["format"], "csv");
}

// An export asks for the master password even though it is a read, and opens a locked vault for
// its own use without leaving it open.
TEST_F(PortabilityService, AnExportChecksTheMasterPasswordAndLocksAgain) {
  open();
  set_master();
  save_account("s1", "root", "web secret");
  ok("vault:lock");
  auto wrong = api->backup_export(out / "w.orbackup",
                                  *view::read_export_options(Json{{"sections", {"vault"}}, {"password", kPassword},
                                                                  {"masterPassword", "nope"}}));
  EXPECT_EQ(wrong.error().message, "The master password is incorrect.");
  EXPECT_EQ(details("vault.export.denied").back(), j(R"({"reason":"master-mismatch"})"));
  // The password is checked before the target is written, so a refusal leaves no half-made file.
  EXPECT_FALSE(fs::exists(out / "w.orbackup"));
  export_file(out / "m.orbackup", Json{{"sections", {"vault"}}, {"password", kPassword}, {"masterPassword", kMaster}});
  // The vault was locked before the export and is locked after it, although the export had to read
  // the accounts in between.
  EXPECT_FALSE(ok("vault:status")["unlocked"].get<bool>());
  // The one account exported holds a password, so none is counted as having a key.
  EXPECT_EQ(details("vault.export").back()["withKeys"], 0);
}

// ---- Apply -----------------------------------------------------------------------

TEST_F(PortabilityService, ReplaceDeletesCascadesAndAudits) {
  open();
  set_master();
  save_account("s2", "postgres", "pg secret");
  const fs::path file = out / "web.orbackup";
  // The file is narrowed to s1, so the replace has to delete the other servers.
  export_file(file, Json{{"sections", {"servers"}}, {"serverIds", {"s1"}}});
  const Json shown = preview(file, std::nullopt);
  auto applied = call("backup:apply", {shown["previewId"], request("replace", j(R"(["servers"])"))});
  ASSERT_TRUE(applied) << applied.error().message;
  const Json tree = ok("servers:load");
  std::vector<std::string> ids;
  for (const Json& s : tree["servers"]) ids.push_back(s["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"s1"}));
  // s2's account and favourite went with it.
  EXPECT_TRUE(ok("vault:list").empty());
  // Other favourites may stay; the rule is just that none points to the deleted server.
  for (const Json& b : ok("bookmarks:list")) EXPECT_NE(b["serverId"], "s2");
  // One event for the whole import, not one for each server that was deleted.
  EXPECT_EQ(sink->named("servers:changed").size(), 1u);
  EXPECT_EQ(sink->named("backup:applied").back().args[0], j(R"(["servers"])"));
  // Sections that weren't applied send no change event.
  EXPECT_TRUE(sink->named("settings:changed").empty());
  const auto audits = details("import.apply");
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0]["source"], "orbackup");
  EXPECT_EQ(audits[0]["mode"], "replace");
  // Used up.
  EXPECT_FALSE(call("backup:apply", {shown["previewId"], request("replace", j(R"(["servers"])"))}));
}

// The policy is aimed at passwords kept in the local vault. Keys with their passphrases and
// accounts linked to an external manager come through, and an account that loses its password is
// still imported.
TEST_F(PortabilityService, RequiredExternalPasswordsDropOnlyPlainLocalPasswords) {
  write_policy(Json{{"version", 1}, {"externalPm", {{"requireExternal", true}}}});
  open();
  set_master();
  const fs::path file = out / "accounts.orbackup";
  orv_store::portability::BackupData doc;
  doc.vault.emplace();
  // The linked account below refers to this profile by its id, so the two have to be carried over
  // together.
  doc.vault->external_pm.push_back(Json{{"id", "p-old"}, {"provider", "bitwarden"}, {"name", "Work"},
                                        {"cliPath", "/usr/bin/bw"}, {"serverUrl", nullptr}, {"account", nullptr},
                                        {"createdAt", 1767225600000LL}});
  doc.vault->accounts.push_back(account("a1", "s1", "root"));
  auto key = account("a2", "s2", "deploy");
  // For a key account the generic secret means the passphrase, so the policy must look at the kind
  // before dropping it.
  key.kind = orv_store::portability::PortableKind::Key;
  key.secret.emplace("key phrase");  // a backup carries a key's passphrase as its secret
  key.private_key.emplace("PRIVATE KEY");
  doc.vault->accounts.push_back(std::move(key));
  auto linked = account("a3", "s3", "admin");
  linked.source = "external";
  linked.external = Json{{"profileId", "p-old"}, {"itemId", "item-1"}};
  doc.vault->accounts.push_back(std::move(linked));
  auto empty = account("a4", "s1", "guest");
  empty.secret.emplace("");
  doc.vault->accounts.push_back(std::move(empty));
  write_backup(file, std::move(doc));

  const Json shown = preview(file);
  auto applied = call("backup:apply", {shown["previewId"], request("merge", j(R"(["vault"])"))});
  ASSERT_TRUE(applied) << applied.error().message;
  const Json warnings = (*applied)["warnings"];
  // The one password counted is root's; the passphrase of the key account doesn't add to it.
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      Json("Admin policy (external password manager required) skipped importing 1 password.")),
            warnings.end())
      << warnings.dump();

  // The usernames differ in this document, so they can serve as keys; the ids in the vault need
  // not match those in the file.
  std::map<std::string, orv_vault::types::VaultAccountInfo> by_user;
  for (auto& a : api->core()->vault->list()) by_user.emplace(a.username, a);
  ASSERT_EQ(by_user.size(), 4u);
  EXPECT_FALSE(by_user.at("root").has_secret);
  EXPECT_FALSE(by_user.at("guest").has_secret);
  const auto key_secret = api->core()->vault->get_secret(by_user.at("deploy").id);
  ASSERT_TRUE(key_secret);
  // The file's secret arrives in the passphrase field and the private key beside it, both
  // unchanged.
  EXPECT_EQ(key_secret->passphrase->view(), "key phrase");
  EXPECT_EQ(key_secret->private_key->view(), "PRIVATE KEY");
  EXPECT_EQ(by_user.at("admin").source, "external");
  ASSERT_TRUE(by_user.at("admin").external);
  // Compared with the profile as it is now stored, not with "p-old": the link has to follow
  // whatever id the import gave the profile.
  EXPECT_EQ((*by_user.at("admin").external)["profileId"], api->core()->extpm->file().profiles.at(0).id);
  // "skipped" counts accounts and stays zero, because root came in without its password. The loss
  // is reported through the warning alone.
  EXPECT_EQ(details("vault.import"),
            (std::vector<Json>{j(R"({"accounts":4,"replaced":0,"serversCreated":0,"skipped":0})")}));
}

// Writing the settings file isn't enough: the running service and its listeners must learn the new
// values as well.
TEST_F(PortabilityService, ImportedSettingsReachTheServices) {
  open();
  const fs::path file = out / "settings.orbackup";
  export_file(file, Json{{"sections", {"settings"}}});
  // Changes the local file after the export, so that 18 here stands against 15 in the backup and
  // preferImported has something to decide.
  apitest::write_file(data / "settings.json", R"({"fontSize":18,"ui":{"language":"en"}})");
  const Json shown = preview(file, std::nullopt);
  auto applied = call("backup:apply", {shown["previewId"], request("preferImported", j(R"(["settings"])"))});
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(ok("settings:load")["fontSize"], 15);
  ASSERT_EQ(sink->named("settings:changed").size(), 1u);
  EXPECT_EQ(sink->named("settings:changed")[0].args[0]["fontSize"], 15);
  // Taking the change clears it. False shows that the dispatcher has already taken it to send the
  // event, so a later call can't send it again.
  EXPECT_FALSE(service().take_settings_change());  // taken by the dispatcher
}

}  // namespace
}  // namespace porttest

namespace porttest {
namespace {

// These tests import vault sections with profiles of an external password manager, so the api is
// opened and a master password set for each of them.
class PortabilityProfiles : public Portability {
 public:
  void SetUp() override {
    Portability::SetUp();
    seed();
    open();
    set_master();
  }
  // Builds a profile as it stands in a backup's vault section. The id is left to the caller, since
  // the tests differ in whether it can be kept.
  static Json profile(std::string_view id, std::string_view name) {
    return Json{{"id", id}, {"provider", "bitwarden"}, {"name", name}, {"cliPath", "/usr/bin/bw"},
                {"serverUrl", nullptr}, {"account", nullptr}, {"createdAt", 1767225600000LL}};
  }
};

// The vault section has profiles and no accounts. That is still a change to the data folder, so it
// needs a snapshot and has to be undone like any other.
TEST_F(PortabilityProfiles, AProfilesOnlyImportTakesASnapshotAndUndoRemovesTheFile) {
  const fs::path file = out / "profiles.orbackup";
  orv_store::portability::BackupData doc;
  doc.vault.emplace();
  doc.vault->external_pm.push_back(profile("6f1c2a9e-52b4-4c1e-9d0a-3b7f1e2d4c5a", "Work"));
  write_backup(file, std::move(doc));
  // Makes sure the file isn't there yet; otherwise its removal by the undo at the end would prove
  // nothing.
  ASSERT_FALSE(fs::exists(data / "extpm-profiles.json"));
  const Json shown = preview(file);
  auto applied = call("backup:apply", {shown["previewId"], request("merge", j(R"(["vault"])"))});
  ASSERT_TRUE(applied) << applied.error().message;
  // An empty name would mean that no snapshot was made, and the undo below would have nothing to
  // go back to.
  EXPECT_FALSE((*applied)["backup"].get<std::string>().empty());
  EXPECT_TRUE(fs::exists(data / "extpm-profiles.json"));
  ASSERT_EQ(details("vault.external.profile").size(), 1u);
  EXPECT_EQ(details("vault.external.profile")[0]["via"], "import");
  EXPECT_NE((*applied)["warnings"].back().get<std::string>().find("reconnected"), std::string::npos);
  ASSERT_TRUE(call("backup:undoLast"));
  EXPECT_FALSE(fs::exists(data / "extpm-profiles.json"));
}

// Two accounts with links: one to a profile in the same file, whose id must be replaced, and one
// to a profile the file doesn't contain. The first link is rewritten, the second is dropped, and
// both accounts stay.
TEST_F(PortabilityProfiles, LinkedAccountsFollowTheirProfilesNewIdOrLoseTheLink) {
  const fs::path file = out / "linked.orbackup";
  orv_store::portability::BackupData doc;
  doc.vault.emplace();
  // The id is not a UUID, so the import gives the profile a new one and has to remember which old
  // id it stands for.
  doc.vault->external_pm.push_back(profile("not-a-uuid", "Work"));
  auto linked = account("a1", "s1", "root");
  linked.source = "external";
  linked.external = Json{{"profileId", "not-a-uuid"}, {"itemId", "item-1"}, {"display", {{"itemName", "Web"}}}};
  auto orphan = account("a2", "s2", "postgres");
  orphan.source = "external";
  // "gone" matches no profile in the document, so there is no new id to translate it to.
  orphan.external = Json{{"profileId", "gone"}, {"itemId", "item-2"}};
  doc.vault->accounts.push_back(std::move(linked));
  doc.vault->accounts.push_back(std::move(orphan));
  write_backup(file, std::move(doc));
  const Json shown = preview(file);
  auto applied = call("backup:apply", {shown["previewId"], request("merge", j(R"(["vault"])"))});
  ASSERT_TRUE(applied) << applied.error().message;

  const auto profiles = api->core()->extpm->file().profiles;
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_NE(profiles[0].id, "not-a-uuid");
  // The program path from the file must not be taken over as it is. Having no path or a different
  // one both satisfy the check.
  EXPECT_FALSE(profiles[0].cli_path && *profiles[0].cli_path == "/usr/bin/bw");
  std::map<std::string, Json> by_user;
  for (const Json& a : ok("vault:list")) by_user[a["username"].get<std::string>()] = a;
  // The link was translated from "not-a-uuid" to the new id; left as it was, it would point to a
  // profile that doesn't exist.
  EXPECT_EQ(by_user["root"]["external"]["profileId"], profiles[0].id);
  // The account is there but no longer external, whether "source" is missing or has another value.
  EXPECT_FALSE(by_user["postgres"].contains("source") && by_user["postgres"]["source"] == "external");
  const Json warnings = (*applied)["warnings"];
  bool no_link = false;
  // Looks through the whole list, since the import may add other warnings before or after this
  // one.
  for (const Json& w : warnings) no_link = no_link || w.get<std::string>().find("without the link") != std::string::npos;
  EXPECT_TRUE(no_link) << warnings.dump();
}

}  // namespace
}  // namespace porttest
