/*
 * Checks how transfers choose file names: expanding a backup rule, validating a typed name,
 * numbering a name to find a free one, and moving a replaced target aside and back. The first
 * tests call pure functions on strings; the later ones queue jobs on a shared queue and check the
 * job's paths, its runtime record and the audit entries after each call. Remote targets live in an
 * in-memory file system or on a real SFTP server, and local ones in a scratch directory with a
 * null remote. Restoring needs an earlier successful backup, because that call records the pair of
 * paths to swap back. Calls that return an optional string give nullopt for success and the
 * message otherwise.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "conflict_fixture.hpp"
#include "sftp_peer.hpp"
#include "orv_sftp/backup_names.hpp"
#include "orv_sftp/backups.hpp"
#include "orv_sftp/free_names.hpp"
#include "orv_sftp/transfer_queue.hpp"
#include "test_support/scratch.hpp"

namespace {

using orv_sftp::backup::backup_name;
using orv_sftp::backup::Stamp;
using orv_sftp::localfs::Platform;
using orv_sftp::transfers::numbered_name;
using orv_sftp::transfers::validate_new_name;

// Month, day, hour, minute and second are single digits, so a missing zero pad shows up in each of
// those units.
constexpr Stamp kMarch7{2025, 3, 7, 9, 5, 1};

// Expected errors are compared as English text and the interface language is process-wide, so each
// test sets it first instead of relying on what ran before.
class BackupName : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
};

TEST_F(BackupName, ExpandsItemsAndDateUnits) {
  struct Case {
    const char* rule;
    const char* name;
    const char* user;
    const char* expected;
  };
  // The split into {name} and {ext} matters here. "archive.tar.gz" splits into "archive" and
  // ".tar.gz", so the year lands before both suffixes. ".bashrc" has no extension, because its
  // only dot is the leading one, and so the "~" comes last.
  const Case cases[] = {
      {"{name}{ext}_{yyMMdd}", "report.txt", "", "report.txt_250307"},
      {"{name}_{yyyy-MM-dd_HH.mm.ss}{ext}", "report.txt", "", "report_2025-03-07_09.05.01.txt"},
      {"{name}_{yy}{ext}", "archive.tar.gz", "", "archive_25.tar.gz"},
      {"{user}@{name}{ext}", "a.log", "kim", "kim@a.log"},
      {"{name}~{ext}", ".bashrc", "", ".bashrc~"},
      // "MM" is the month and "mm" the minute; white space at the ends is kept.
      {" {MM mm} {name}", "x", "", " 03 05 x"},
      {"{name}\\{dd}", "f", "", "f\\07"},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_name(c.rule, c.name, kMarch7, c.user), c.expected) << c.rule;
}

TEST_F(BackupName, FirstProblemWins) {
  struct Case {
    std::string rule;
    std::string name;
    const char* user;
    const char* error;
  };
  // The 199 letters alone would fit the limit of 200. Only the two blanks take the rule over it,
  // which shows that the ends are not trimmed before counting.
  const std::string long_rule = " " + std::string(199, 'x') + " ";  // 201 characters
  // Rule errors come before result errors. "{na{me}" fails at the second opening brace, before any
  // item name is looked up, while "{name}{bad}}" reports the unknown item because the scan meets
  // it before the stray brace. For the result, "{ext}." on ".txt" leaves just ".", which counts as
  // empty, and 251 letters plus "_2025" make 256, one over the 255 allowed.
  const Case cases[] = {
      {"", "a.txt", "", "The backup name rule is empty."},
      {"   ", "a.txt", "", "The backup name rule is empty."},
      {long_rule, "a.txt", "", "The backup name rule is too long."},
      {"{name", "a.txt", "", "A { has no matching }."},
      {"{na{me}", "a.txt", "", "A { has no matching }."},
      {"x}{name}", "a.txt", "", "A } has no matching {."},
      {"{yyy}", "a.txt", "", "Unknown item: {yyy}"},
      {"{Name}", "a.txt", "", "Unknown item: {Name}"},
      {"{}", "a.txt", "", "Unknown item: {}"},
      // Items are checked in scan order, all before anything is expanded.
      {"{name}{bad}}", "a.txt", "", "Unknown item: {bad}"},
      {"{ext}", "README", "", "The rule produces an empty name."},
      {"{user}", "a.txt", "", "The rule produces an empty name."},
      {"{ext}.", ".txt", "", "The rule produces an empty name."},
      {"{name}/{yy}", "a.txt", "", "The backup name can't contain /."},
      {"{name}{ext}_{yyyy}", std::string(251, 'n'), "", "The rule produces a name that is too long."},
      {"{name}{ext}", "a.txt", "", "The rule produces the same name as the original file. Add an item such as a date."},
  };
  for (const auto& c : cases) {
    auto result = backup_name(c.rule, c.name, kMarch7, c.user);
    // A fatal check, because error() is read next and is only there when the call failed.
    ASSERT_FALSE(result) << c.rule;
    EXPECT_EQ(result.error(), c.error) << c.rule;
  }
  // The limit counts characters, not bytes.
  EXPECT_TRUE(backup_name(std::string(194, 'x') + "{name}", "a", kMarch7, ""));
  std::string hangul;
  for (int i = 0; i < 84; ++i) hangul += "한";  // 252 bytes
  // The rule has 84 + 6 = 90 characters although it takes 258 bytes, so a byte count would refuse
  // it. The result is 252 + 1 = 253 bytes and still fits in a file name.
  EXPECT_EQ(backup_name(hangul + "{name}", "a", kMarch7, ""), hangul + "a");
  // 111 more syllables give 195, and with "{name}" the rule has 201 characters, one too many.
  for (int i = 84; i < 195; ++i) hangul += "한";
  EXPECT_EQ(backup_name(hangul + "{name}", "a", kMarch7, "").error(), "The backup name rule is too long.");
}

TEST_F(BackupName, YearDigits) {
  // {yyyy} pads to at least four digits and {yy} takes the last two, so 987 gives "0987" followed
  // by "87". A five-digit year is written in full, not cut.
  EXPECT_EQ(backup_name("{name}{yyyy}{yy}", "f", Stamp{987, 1, 1, 0, 0, 0}, ""), "f098787");
  EXPECT_EQ(backup_name("{name}{yyyy}", "f", Stamp{12345, 1, 1, 0, 0, 0}, ""), "f12345");
}

TEST(BackupNameKorean, RenderedInTheInterfaceLanguage) {
  orv_i18n::set_language("ko");
  auto result = backup_name("{name}{ext}", "a.txt", kMarch7, "");
  // English is put back before the first check, since a failed ASSERT returns at once and would
  // leave Korean set for later tests. The message is still not English afterwards, so its text was
  // fixed when backup_name ran.
  orv_i18n::set_language("en");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error(), "The rule produces the same name as the original file. Add an item such as a date.");
  EXPECT_FALSE(result.error().empty());
}

class FreeName : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
};

TEST_F(FreeName, NameChecks) {
  // An empty optional means the name is accepted; otherwise the value is the message to show.
  const std::optional<std::string> ok;
  const std::string empty = "The name is empty.";
  const std::string bad_char = "The name contains characters that can't be used.";
  struct Case {
    std::optional<std::string> name;
    bool local;
    Platform platform;
    std::optional<std::string> expected;
  };
  // The platform counts only for local names: "report:1" passes for a remote target even with
  // Platform::windows, but not for a local one. An ideographic space is blank too, so a name made
  // of white space alone is empty. Names with a NUL are built with an explicit length, because a
  // plain literal would end at the NUL and hide it.
  const Case cases[] = {
      {std::nullopt, false, Platform::posix, empty},
      {"", true, Platform::posix, empty},
      {" \t\u3000", false, Platform::posix, empty},
      {".", false, Platform::posix, "This name can't be used."},
      {"..", true, Platform::windows, "This name can't be used."},
      {std::string("a\0b", 3), false, Platform::posix, bad_char},
      {"a/b", false, Platform::posix, "The name can't contain /."},
      // NUL is reported before the slash.
      {std::string("/\0", 2), false, Platform::posix, bad_char},
      {"report:1", false, Platform::windows, ok},
      {"report:1", true, Platform::windows, bad_char},
      {"a\\b", true, Platform::windows, bad_char},
      // Local names on this platform refuse only "/" and NUL.
      {"report:1", true, Platform::posix, ok},
      {"a*b?\"<>|\\", true, Platform::posix, ok},
      {std::string(255, 'x'), false, Platform::posix, ok},
      {std::string(256, 'x'), false, Platform::posix, "The name is too long."},
      // Passed on as they are: trailing dots and blanks, device names, controls.
      {"name. ", true, Platform::windows, ok},
      {"con", true, Platform::windows, ok},
      {"a\x01", false, Platform::posix, ok},
      {"...", false, Platform::posix, ok},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validate_new_name(c.name, c.local, c.platform), c.expected) << c.name.value_or("<none>");
}

TEST_F(FreeName, NumberedNames) {
  // The number goes before the extension, and ".tar.gz" counts as one extension. A leading dot
  // starts no extension, so ".bashrc" gets its number at the end. An empty name is not refused
  // here; that is left to validate_new_name.
  EXPECT_EQ(numbered_name("report.txt", 2), "report (2).txt");
  EXPECT_EQ(numbered_name("backup.tar.gz", 1), "backup (1).tar.gz");
  EXPECT_EQ(numbered_name("archive.tar.gz", 3), "archive (3).tar.gz");
  EXPECT_EQ(numbered_name(".bashrc", 4), ".bashrc (4)");
  EXPECT_EQ(numbered_name("", 1), " (1)");
  EXPECT_EQ(numbered_name("x.txt", 10000), "x (10000).txt");

  // A stem of two-byte characters is shortened by whole characters.
  std::string stem;
  // 125 two-byte characters give 250 bytes, and "a.txt" brings the name to the full 255, so any
  // suffix forces the stem to shrink.
  for (int i = 0; i < 125; ++i) stem += "é";
  const std::string name = stem + "a.txt";  // 255 bytes
  const std::string numbered = numbered_name(name, 7);
  EXPECT_LE(numbered.size(), 255u);
  EXPECT_TRUE(numbered.ends_with(" (7).txt")) << numbered;
  EXPECT_TRUE(orv_core::utf8::is_valid(numbered));
  // " (7)" and ".txt" take 8 bytes, leaving 247 for the stem. 123 characters fill 246 of them, and
  // 246 + 8 = 254. Cutting at byte 247 would split a character and leave invalid UTF-8.
  EXPECT_EQ(numbered.size(), 254u);  // one more "é" would pass 255

  // A one-character stem stays, even when the result is too long.
  const std::string ext = "." + std::string(260, 'e');
  // The extension has 261 bytes, so nothing could make this fit. The result is 266 bytes long:
  // neither the last stem character nor the extension is given up.
  EXPECT_EQ(numbered_name("s" + ext, 1), "s (1)" + ext);
}


// ---- Free names and renamed targets -------------------------------------------

using orv_core::Json;
using orv_sftp::fs::FsError;
using orv_sftp::transfers::All;
using orv_sftp::transfers::ConflictPolicy;
using orv_sftp::transfers::Direction;
using orv_sftp::transfers::JobState;
using orv_sftp::transfers::RenameMode;
using orv_sftp::transfers::TransferJob;
using orv_sftp::transfers::testing::QueueFixture;
using test_support::read_file;
using test_support::write_file;
namespace tr = orv_sftp::transfers;

class FreeNameSearch : public QueueFixture {};

// A name is free when no file has it and no unfinished job on the same connection is going to
// write it. Without the second condition two queued jobs could pick the same name and one would
// overwrite the other.
TEST_F(FreeNameSearch, SkipsExistingNamesAndOtherJobsTargets) {
  auto b = batch(ConflictPolicy::rename);
  mem->put_file("/d/notes.txt", "x");
  mem->put_file("/d/notes (1).txt", "x");
  auto job = add(b, Direction::upload, "/d/notes.txt");
  // No file exists at this path; the queued job alone reserves it. A relay writes to the same side
  // as an upload, so it blocks the upload's search.
  auto other = add(b, Direction::relay, "/d/notes (2).txt", 0, 0, JobState::queued);
  // With no base name given, the search starts from the job's own target: (1) is a file, (2) is
  // reserved, so (3) is the first free number.
  EXPECT_EQ(tr::free_name_for(*shared, job, std::nullopt, mem.get()), "notes (3).txt");
  EXPECT_FALSE(tr::is_free(*shared, job, "/d/notes (2).txt", mem.get()));
  EXPECT_FALSE(tr::is_free(*shared, job, "/d/notes (1).txt", mem.get()));
  EXPECT_TRUE(tr::is_free(*shared, job, "/d/notes (3).txt", mem.get()));
  // A finished job reserves nothing; nor does a job of another connection.
  {
    // Queue state is changed only while the guard is held, and the block releases it before the
    // next call that takes the shared queue.
    auto guard = shared->lock();
    shared->state().find(other.id)->state = JobState::done;
  }
  auto elsewhere = add(b, Direction::upload, "/d/notes (2).txt", 0, 0, JobState::queued);
  {
    auto guard = shared->lock();
    shared->state().find(elsewhere.id)->sftp_id = "c2";
  }
  EXPECT_EQ(tr::free_name_for(*shared, job, std::nullopt, mem.get()), "notes (2).txt");
  // From another base name, in the job's folder.
  EXPECT_EQ(tr::free_name_for(*shared, job, "x.tar.gz", mem.get()), "x (1).tar.gz");
}

TEST_F(FreeNameSearch, LastResortWhenEveryNumberIsTaken) {
  auto b = batch(ConflictPolicy::rename);
  auto job = add(b, Direction::upload, "/d/r.log");
  // Fills every number the search tries, so it has to end with eight hex digits in the brackets
  // instead of counting on or failing.
  for (unsigned n = 1; n <= 10000; ++n) mem->put_file("/d/r (" + std::to_string(n) + ").log", "");
  const auto name = tr::free_name_for(*shared, job, std::nullopt, mem.get());
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(r \([0-9a-f]{8}\)\.log)"))) << name;
}

TEST_F(FreeNameSearch, LocalTargetsOnDisk) {
  test_support::ScratchDir dir;
  const std::string folder = dir.path().string();
  write_file(dir / "report.txt", "old");
  write_file(dir / "report (1).txt", "old");
  auto b = batch(ConflictPolicy::rename);
  auto job = add(b, Direction::download, folder + "/report.txt");
  // Local names keep their case here, so another case is another target.
  add(b, Direction::download, folder + "/Report (2).txt", 0, 0, JobState::queued);
  // (1) is on disk and the queued "Report (2).txt" differs in case, so (2) is still free. Once the
  // next job takes the exact spelling, the search moves on to (3).
  EXPECT_EQ(tr::free_name_for(*shared, job, std::nullopt, nullptr), "report (2).txt");
  add(b, Direction::download, folder + "/report (2).txt", 0, 0, JobState::queued);
  EXPECT_EQ(tr::free_name_for(*shared, job, std::nullopt, nullptr), "report (3).txt");
  // A dangling link is nothing there.
  std::filesystem::create_symlink(dir / "gone", dir / "report (3).txt");
  EXPECT_EQ(tr::free_name_for(*shared, job, std::nullopt, nullptr), "report (3).txt");
}

// The mode records who chose the name. A usable requested name gives user. With no request,
// by_policy decides between policy and suggested. A request that is invalid, blank or taken is not
// an error: the job gets the numbered name and the mode is fallback.
TEST_F(FreeNameSearch, RenameTargetModesAndAudit) {
  auto b = batch(ConflictPolicy::ask);
  mem->put_file("/d/a.txt", "x");
  mem->put_file("/d/taken.txt", "x");
  struct Case {
    std::optional<std::string> requested;
    bool by_policy;
    std::string to;
    RenameMode mode;
  };
  const Case cases[] = {
      {"mine.txt", false, "/d/mine.txt", RenameMode::user},
      {std::nullopt, true, "/d/a (1).txt", RenameMode::policy},
      {std::nullopt, false, "/d/a (1).txt", RenameMode::suggested},
      {"a/b", false, "/d/a (1).txt", RenameMode::fallback},
      {"taken.txt", false, "/d/a (1).txt", RenameMode::fallback},
      {"a.txt", false, "/d/a (1).txt", RenameMode::fallback},
      {"  ", false, "/d/a (1).txt", RenameMode::fallback},
      // Remote names may hold ":" even where local ones may not.
      {"report:1", false, "/d/report:1", RenameMode::user},
  };
  for (const auto& c : cases) {
    const std::string label = c.requested.value_or("<none>");
    auto job = add(b, Direction::upload, "/d/a.txt");
    // Taken before the rename so that exactly one update per call can be checked; a missing one
    // would leave the old name on display.
    const auto updates = host->update_count();
    tr::rename_target(*shared, job, mem.get(), c.requested, c.by_policy);
    EXPECT_EQ(shared->job(job.id)->remote_path, c.to) << label;
    EXPECT_EQ(rt_of(job).renamed_from, "/d/a.txt") << label;
    EXPECT_EQ(rt_of(job).rename_mode, c.mode) << label;
    EXPECT_EQ(host->update_count(), updates + 1) << label;
    const auto audit = host->audits_of("transfer.rename").back();
    EXPECT_EQ(audit.sftp_id, "c1");
    Json expected{{"batchId", "b1"}, {"direction", "upload"}, {"from", "/d/a.txt"}, {"to", c.to},
                  {"mode", tr::as_str(c.mode)}};
    // Only a fallback drops what was asked for, so only then does the audit entry carry the
    // requested name. Every fallback case above has a value, which makes the dereference valid.
    if (c.mode == RenameMode::fallback) expected["requestedName"] = *c.requested;
    EXPECT_EQ(audit.fields.dump(), expected.dump()) << label;
    // Finished, so that its new target reserves nothing for the next case.
    auto guard = shared->lock();
    shared->state().find(job.id)->state = JobState::done;
  }
}

TEST_F(FreeNameSearch, RenamedAgainKeepsTheFirstPathAndReportsTheRelaySource) {
  auto b = batch(ConflictPolicy::rename);
  mem->put_file("/d/a.txt", "x");
  auto job = add(b, Direction::relay, "/d/a.txt");
  tr::rename_target(*shared, job, mem.get(), std::nullopt, true);
  // Occupies the target chosen by the first rename, giving the job a reason to be renamed again.
  mem->put_file("/d/a (1).txt", "x");
  tr::rename_target(*shared, job, mem.get(), "b.txt", false);
  EXPECT_EQ(shared->job(job.id)->remote_path, "/d/b.txt");
  // The runtime record keeps the path from before the first rename, while the audit entry below
  // uses "/d/a (1).txt", the path just before this one. The mode follows the latest rename.
  EXPECT_EQ(rt_of(job).renamed_from, "/d/a.txt");
  EXPECT_EQ(rt_of(job).rename_mode, RenameMode::user);
  const auto audit = host->audits_of("transfer.rename").back();
  EXPECT_EQ(audit.fields.dump(),
            Json({{"batchId", "b1"}, {"direction", "relay"}, {"from", "/d/a (1).txt"}, {"to", "/d/b.txt"},
                  {"mode", "user"}, {"sourceSftpId", "c0"}, {"sourceServer", "db"}, {"sourcePath", job.source_path.value()}})
                .dump());
  // A job that left the queue is not renamed or audited.
  const auto audits = host->audits().size();
  {
    // The test's own job value outlives the queue entry, so the call below gets a job whose id can
    // no longer be found and must do nothing.
    auto guard = shared->lock();
    shared->state().jobs.clear();
  }
  tr::rename_target(*shared, job, mem.get(), std::nullopt, true);
  EXPECT_EQ(host->audits().size(), audits);
}

TEST_F(FreeNameSearch, LocalRenameOnDisk) {
  test_support::ScratchDir dir;
  write_file(dir / "a.txt", "old");
  auto b = batch(ConflictPolicy::ask);
  auto job = add(b, Direction::download, (dir / "a.txt").string());
  // A download renames its local path, so no remote is needed, and the colon is allowed because
  // local names follow the rules of the platform the test runs on.
  tr::rename_target(*shared, job, nullptr, "x:y.txt", false);
  EXPECT_EQ(shared->job(job.id)->local_path, (dir / "x:y.txt").string());
  EXPECT_EQ(rt_of(job).rename_mode, RenameMode::user);
}

// ---- Backups of replaced targets ----------------------------------------------

class BackupNameAndRestore : public QueueFixture {};

// Backup names skip only files that exist, unlike the free-name search, which also respects
// targets of other jobs. The first backup has no number, so the next one ends in _2.
TEST_F(BackupNameAndRestore, MovesTheTargetToAFreeBackupName) {
  auto b = batch(ConflictPolicy::backup);
  mem->put_file("/d/app.log", "old", 77);
  mem->put_file("/d/app.log.bak", "older");
  // Another job's target does not stop the backup name.
  add(b, Direction::upload, "/d/app.log.bak_2", 0, 0, JobState::queued);
  auto job = add(b, Direction::upload, "/d/app.log");
  // The preview only expands the rule and does not look at the folder: it gives "app.log.bak"
  // although that file exists and the real backup will get another name.
  EXPECT_EQ(tr::preview_backup_name(*shared, job), "app.log.bak");
  EXPECT_EQ(tr::backup_target(*shared, job, mem.get()), std::nullopt);
  EXPECT_FALSE(mem->node("/d/app.log"));
  EXPECT_EQ(mem->node("/d/app.log.bak_2")->data, "old");
  // The pair holds the original path first and the backup path second; restore_backup needs both
  // to move the file back.
  EXPECT_EQ(rt_of(job).backup, (std::pair<std::string, std::string>{"/d/app.log", "/d/app.log.bak_2"}));
  const auto audits = host->audits_of("transfer.backupRename");
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0].sftp_id, "c1");
  EXPECT_EQ(audits[0].fields.dump(), Json({{"batchId", "b1"}, {"direction", "upload"}, {"from", "/d/app.log"},
                                           {"to", "/d/app.log.bak_2"}, {"pattern", "{name}{ext}.bak"}})
                                         .dump());

  // The run failed: the copy it wrote is gone, the backup comes back.
  EXPECT_EQ(tr::restore_backup(*shared, job.id, mem.get()), std::nullopt);
  EXPECT_EQ(mem->node("/d/app.log")->data, "old");
  EXPECT_FALSE(mem->node("/d/app.log.bak_2"));
  EXPECT_EQ(rt_of(job).backup, std::nullopt);
  const auto restore = host->audits_of("transfer.backupRestore");
  ASSERT_EQ(restore.size(), 1u);
  EXPECT_EQ(restore[0].level, orv_core::audit::Level::Info);
  EXPECT_EQ(restore[0].fields.dump(), Json({{"batchId", "b1"}, {"from", "/d/app.log.bak_2"}, {"to", "/d/app.log"},
                                            {"ok", true}, {"error", nullptr}})
                                          .dump());
  // Taken out, so a second restore has nothing to do.
  EXPECT_EQ(tr::restore_backup(*shared, job.id, mem.get()), std::nullopt);
  EXPECT_EQ(host->audits_of("transfer.backupRestore").size(), 1u);
}

// Whatever step fails, the old file must stay at its path with its content, since the transfer has
// not replaced it yet.
TEST_F(BackupNameAndRestore, FailuresLeaveTheTargetAlone) {
  auto b = batch(ConflictPolicy::backup);
  mem->put_file("/d/a.txt", "old");
  auto job = add(b, Direction::upload, "/d/a.txt");
  struct Case {
    std::string pattern;
    std::string error;
  };
  const Case cases[] = {
      {"{name}{ext}",
       "The existing file can't be renamed and kept: The rule produces the same name as the original file. Add an "
       "item such as a date."},
      {"{nope}", "The existing file can't be renamed and kept: Unknown item: {nope}"},
  };
  for (const auto& c : cases) {
    host->set_backup_pattern(c.pattern);
    EXPECT_EQ(tr::backup_target(*shared, job, mem.get()), c.error) << c.pattern;
    EXPECT_EQ(tr::preview_backup_name(*shared, job), std::nullopt) << c.pattern;
    EXPECT_EQ(mem->node("/d/a.txt")->data, "old") << c.pattern;
  }
  // A rule that can't be expanded stops the backup before any rename, so there is nothing to
  // audit.
  EXPECT_TRUE(host->audits().empty());
  host->set_backup_pattern("{name}.1{ext}");
  // Fails only the rename and lets other operations through, so the name search still succeeds and
  // the error comes from the move itself.
  mem->set_fault([](std::string_view op, std::string_view) -> std::optional<FsError> {
    if (op == "rename") return FsError{FsError::Kind::PermissionDenied, "denied"};
    return std::nullopt;
  });
  EXPECT_EQ(tr::backup_target(*shared, job, mem.get()), "Couldn't rename and keep the existing file: Permission denied.");
  EXPECT_EQ(mem->node("/d/a.txt")->data, "old");
  // An upload's target is remote, so a null remote is reported as a lost connection and not taken
  // as a local rename.
  EXPECT_EQ(tr::backup_target(*shared, job, nullptr),
            "Couldn't rename and keep the existing file: The SFTP connection was lost, so the transfer can't start.");
  {
    auto guard = shared->lock();
    shared->state().jobs.clear();
  }
  EXPECT_EQ(tr::backup_target(*shared, job, mem.get()), "The transfer was not found.");
}

TEST_F(BackupNameAndRestore, RestoreWithoutTheConnection) {
  auto b = batch(ConflictPolicy::backup);
  mem->put_file("/d/a.txt", "old");
  auto job = add(b, Direction::upload, "/d/a.txt");
  ASSERT_EQ(tr::backup_target(*shared, job, mem.get()), std::nullopt);
  // The file can't be moved back without a remote, so the message names the kept copy, by file
  // name only, and the user can find it. The reason for the failure goes to the audit entry
  // instead.
  EXPECT_EQ(tr::restore_backup(*shared, job.id, nullptr),
            "Couldn't restore the original name. Kept copy: a.txt.bak");
  EXPECT_EQ(mem->node("/d/a.txt.bak")->data, "old");
  const auto restore = host->audits_of("transfer.backupRestore").back();
  EXPECT_EQ(restore.level, orv_core::audit::Level::Error);
  EXPECT_EQ(restore.fields["ok"], false);
  EXPECT_EQ(restore.fields["error"], "The SFTP connection was lost, so the transfer can't start.");
}

TEST_F(BackupNameAndRestore, LocalTargetsOnDisk) {
  test_support::ScratchDir dir;
  write_file(dir / "a.txt", "old");
  write_file(dir / "a.txt.bak", "older");
  auto b = batch(ConflictPolicy::backup);
  auto job = add(b, Direction::download, (dir / "a.txt").string());
  ASSERT_EQ(tr::backup_target(*shared, job, nullptr), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.txt"));
  EXPECT_EQ(read_file(dir / "a.txt.bak_2"), "old");
  EXPECT_EQ(read_file(dir / "a.txt.bak"), "older");
  // The run's partial copy was removed; the backup goes back.
  EXPECT_EQ(tr::restore_backup(*shared, job.id, nullptr), std::nullopt);
  EXPECT_EQ(read_file(dir / "a.txt"), "old");

  // A rule that gives ":" is fine for local names here.
  host->set_backup_pattern("{name}:{yyyy}{ext}");
  ASSERT_EQ(tr::backup_target(*shared, job, nullptr), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.txt"));

  // A failed restore keeps the backup and says where it is.
  const auto kept = rt_of(job).backup->second;
  // With the backup gone from disk the move back has no source, which forces the restore to fail.
  std::filesystem::remove(kept);
  const auto note = tr::restore_backup(*shared, job.id, nullptr);
  EXPECT_EQ(note, "Couldn't restore the original name. Kept copy: " + std::filesystem::path(kept).filename().string());
  EXPECT_EQ(host->audits_of("transfer.backupRestore").back().fields["error"], "File or path not found.");
}

TEST_F(BackupNameAndRestore, PickBackupName) {
  EXPECT_EQ(orv_sftp::backup::pick_backup_name("x.bak", "/d", false, mem.get()), "x.bak");
  mem->put_file("/d/x.bak", "");
  mem->put_file("/d/x.bak_2", "");
  EXPECT_EQ(orv_sftp::backup::pick_backup_name("x.bak", "/d", false, mem.get()), "x.bak_3");
  // Together with the two files above this takes the plain name and every number from 2 to 10000,
  // so the suffix becomes eight hex digits.
  for (unsigned n = 3; n <= 10000; ++n) mem->put_file("/d/x.bak_" + std::to_string(n), "");
  const auto last = orv_sftp::backup::pick_backup_name("x.bak", "/d", false, mem.get());
  EXPECT_TRUE(std::regex_match(last, std::regex(R"(x\.bak_[0-9a-f]{8})"))) << last;
}

// The same steps against OpenSSH's sftp-server, whose RENAME refuses an
// existing target.
TEST_F(BackupNameAndRestore, OverARealServer) {
  test_support::ScratchDir dir;
  // The server works on the scratch directory itself, so results of remote calls can be read back
  // straight from disk.
  orv_sftp::testing::SftpServer server({"-d", dir.path().string()});
  auto session = server.open();
  ASSERT_TRUE(session) << session.error().display();
  auto remote = orv_sftp::fs::over_session(*session);
  const std::string folder = dir.path().string();
  write_file(dir / "a.txt", "old");
  write_file(dir / "a.txt.bak", "older");
  write_file(dir / "a (1).txt", "x");
  auto job = add(batch(ConflictPolicy::backup), Direction::upload, folder + "/a.txt");

  EXPECT_EQ(tr::free_name_for(*shared, job, std::nullopt, remote.get()), "a (2).txt");
  ASSERT_EQ(tr::backup_target(*shared, job, remote.get()), std::nullopt);
  EXPECT_EQ(read_file(dir / "a.txt.bak_2"), "old");
  EXPECT_EQ(read_file(dir / "a.txt.bak"), "older");
  EXPECT_EQ(tr::restore_backup(*shared, job.id, remote.get()), std::nullopt);
  EXPECT_EQ(read_file(dir / "a.txt"), "old");
  // The restore moves the backup and does not copy it, so no second copy may remain.
  EXPECT_FALSE(std::filesystem::exists(dir / "a.txt.bak_2"));
}

}  // namespace
