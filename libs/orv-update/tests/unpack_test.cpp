// The archive readers against archives made by zip, GNU tar and Python's
// zipfile and tarfile, hostile ones included: each is refused or unpacked as
// its row says, and nothing outside the destination is ever touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>

#include "orv_i18n/message.hpp"
#include "orv_update/apply/unpack.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace orv_update::apply {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// Builds the expected refusal from the same message template the unpacker's text is compared with.
// The reason is either a message key to translate or, with key false, literal text such as the
// name of the refused entry.
std::string reason(std::string_view key_or_text, bool key = true) {
  const std::string r = key ? orv_i18n::Msg(key_or_text).render() : std::string(key_or_text);
  return orv_i18n::Msg("be.update.apply.zipInvalid").arg("reason", r).render();
}

// Everything below `root`, as relative paths.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code form doesn't throw, so a missing root gives an empty list. Links to folders are
  // listed but not entered, which is the default of this iterator.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().lexically_relative(root).string());
  }
  // Directory order is unspecified; sorting makes the list comparable.
  std::ranges::sort(out);
  return out;
}

// The archives are made once for the suite and only read afterwards, while each test gets its own
// scratch folder to unpack into.
class Unpack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orv_i18n::set_language("en");
    // Held by pointer so that TearDownTestSuite decides when the folder goes, not the end of the
    // program.
    fixtures_ = new test_support::ScratchDir("orv-update-archives");
    ASSERT_TRUE(test_support::run({"python3", VARNHELM_SOURCE_DIR "/libs/orv-update/tests/fixtures/make_archives.py",
                                   fixtures_->path().string()}));
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  static fs::path archive(const std::string& name) { return fixtures_->path() / name; }

  void SetUp() override {
    orv_i18n::set_language("en");
    // The sentinel sits beside the destinations, where an entry with ".." would land first.
    test_support::write_file(scratch / "outside.txt", "untouched");
  }
  // Nothing but the destination changed beside the sentinel.
  void expect_outside_untouched(const fs::path& dest) {
    EXPECT_EQ(read_file(scratch / "outside.txt"), "untouched");
    for (const auto& p : listing(scratch.path())) {
      const fs::path full = scratch / p;
      // The added "/" matters: without it a folder named "work2" would pass as part of "work". The
      // destination itself may exist as well as what lies below it.
      if (full == scratch / "outside.txt" || full == dest || full.native().starts_with(dest.native() + "/")) continue;
      if (fs::path(p).begin()->string() == dest.filename().string()) continue;
      ADD_FAILURE() << "written outside the destination: " << p;
    }
    // The absolute path from absolute.zip. It lies outside the scratch folder, so the listing
    // above can't see it.
    EXPECT_FALSE(fs::exists("/tmp/evil.exe"));
  }

  static inline test_support::ScratchDir* fixtures_ = nullptr;
  test_support::ScratchDir scratch{"orv-update-unpack"};
};

TEST_F(Unpack, PortableZipsGiveTheirFilesWithoutTheTopFolder) {
  struct Row {
    const char* archive;
    // The whole answer, compared in order and with repeats: twice.zip holds a.txt two times and
    // both are reported, though one file is on disk.
    std::vector<std::string> files;
  };
  const Row rows[] = {
      {"ok-top.zip", {"Tool.exe", "lib/a.dll"}},
      {"ok-flat.zip", {"Tool.exe", "lib/a.dll"}},
      {"ok-single.zip", {"Tool.exe"}},
      {"data-file.zip", {"Tool.exe", "data.txt"}},
      {"twice.zip", {"Tool.exe", "a.txt", "a.txt"}},
      {"deep-64.zip",
       {"Tool.exe",
        [] {
          std::string s;
          // 63 folders and the file make 64 path components, which still pass.
          for (int i = 0; i < 63; ++i) s += "d/";
          return s + "f";
        }()}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.archive);
    const fs::path dest = scratch / "work" / "unpacked";
    // A leftover from an earlier run has to go, or the new version would be mixed with old files.
    test_support::write_file(dest / "stale.txt", "from before");
    auto got = unpack_portable_zip(archive(row.archive), dest);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, row.files);
    EXPECT_FALSE(fs::exists(dest / "stale.txt"));
    expect_outside_untouched(scratch / "work");
  }
  auto twice = unpack_portable_zip(archive("twice.zip"), scratch / "u");
  ASSERT_TRUE(twice);
  // Of two entries with one name the later one wins.
  EXPECT_EQ(read_file(scratch / "u" / "a.txt"), "second");
}

TEST_F(Unpack, HostileZipsAreRefusedAndLeaveNoUnpackFolder) {
  struct Row {
    const char* archive;
    // The exact message, or empty where the test settles for the refusal and its kind.
    std::string message;
  };
  // For a bad name or file type the reason is the entry's own name; for limits and contents it is
  // a translated text. The folder-then-file row expects the system's wording of the error, without
  // the template around it.
  const Row rows[] = {
      {"dotdot.zip", reason("../evil.exe", false)},
      {"dotdot-back.zip", reason("../evil.exe", false)},
      {"absolute.zip", reason("/tmp/evil.exe", false)},
      {"drive.zip", reason("C:evil.exe", false)},
      {"stream.zip", reason("Tool/file:stream", false)},
      {"data.zip", reason("be.update.apply.zipHasData")},
      {"many.zip", reason("be.update.apply.zipTooMany")},
      {"declared-big.zip", reason("be.update.apply.zipTooBig")},
      {"short-entry.zip", reason("be.update.apply.zipSizeMismatch")},
      {"file-then-folder.zip", ""},
      {"folder-then-file.zip", "Couldn't create the file: Is a directory"},
      {"link-mode.zip", reason("Tool/link", false)},
      {"zip-tool-link.zip", reason("Tool/hosts", false)},
      {"chardev-mode.zip", reason("Tool/dev", false)},
      {"fifo-mode.zip", reason("Tool/fifo", false)},
      // Without the UTF-8 flag the name is read as CP437, where 0x1b shows as an arrow.
      {"control.zip", reason("Tool/a\u2190b", false)},
      {"bidi.zip", reason("Tool/evil\u202etxt.exe", false)},
      {"deep.zip", ""},
      {"long.zip", ""},
      {"folders-only.zip", reason("be.update.apply.zipEmpty")},
      // Read errors carry the reader's text; only the refusal is certain.
      {"inflates.zip", ""},
      {"bad-crc.zip", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.archive);
    const fs::path dest = scratch / "work" / "unpacked";
    // Cleared for each archive, so a folder found afterwards can only come from this call.
    fs::remove_all(scratch / "work");
    auto got = unpack_portable_zip(archive(row.archive), dest);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, "unpack");
    if (!row.message.empty()) {
      EXPECT_EQ(got.error().message, row.message);
    }
    EXPECT_FALSE(fs::exists(dest)) << "the unpack folder stays after a refusal";
    expect_outside_untouched(scratch / "work");
  }
}

TEST_F(Unpack, RefusalsBeforeWritingLeaveTheDestinationAsItWas) {
  // Every check the directory allows comes before the destination is emptied.
  for (const char* name : {"many.zip", "dotdot.zip", "data.zip", "declared-big.zip", "link-mode.zip", "deep.zip"}) {
    SCOPED_TRACE(name);
    const fs::path dest = scratch / "keep";
    // The opposite setup to the test above: the folder exists beforehand, and the old file in it
    // tells a refusal before the emptying from one that comes after.
    test_support::write_file(dest / "old.txt", "old");
    ASSERT_FALSE(unpack_portable_zip(archive(name), dest));
    EXPECT_EQ(read_file(dest / "old.txt"), "old");
  }
}

TEST_F(Unpack, DeclaredSizesUpToTwoGibibytesPassTheLimit) {
  // The sum is exactly the limit: the archive passes it and then fails on
  // its real bytes, which are far fewer.
  auto got = unpack_portable_zip(archive("declared-2g.zip"), scratch / "u");
  ASSERT_FALSE(got);
  // A size mismatch and not "too big" shows that the limit itself is still allowed.
  EXPECT_EQ(got.error().message, reason("be.update.apply.zipSizeMismatch"));
  auto many = unpack_portable_zip(archive("exactly-many.zip"), scratch / "m");
  ASSERT_TRUE(many) << many.error().message;
  // The same for the number of files: 10000 pass.
  EXPECT_EQ(many->size(), 10000u);
}

TEST_F(Unpack, ZipModesKeepOnlyTheOwnersExecuteBit) {
  const fs::path dest = scratch / "u";
  ASSERT_TRUE(unpack_portable_zip(archive("modes.zip"), dest));
  // 0744 is 0644 plus the owner's execute bit. Group and others get no execute right, whatever the
  // archive says.
  EXPECT_EQ(test_support::file_mode(dest / "Tool.exe") & 07777, 0744u);
  EXPECT_EQ(test_support::file_mode(dest / "plain.txt") & 07777, 0644u);
  struct stat st {};
  ASSERT_EQ(::stat((dest / "Tool.exe").c_str(), &st), 0);
  // An archive must not be able to hand out setuid, setgid or sticky, so these bits are looked at
  // separately from the permissions.
  EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u);
  ASSERT_EQ(::stat((dest / "sticky").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_ISVTX, 0u);
}

TEST_F(Unpack, AppArchivesGiveTheirBundle) {
  const fs::path dest = scratch / "stage";
  fs::create_directories(dest);
  auto got = unpack_app_archive(archive("app-ok.tar.gz"), dest);
  ASSERT_TRUE(got) << got.error().message;
  // The answer is the path of the bundle inside the destination, not a list of files as for zips.
  EXPECT_EQ(*got, dest / "Tool.app");
  EXPECT_EQ(read_file(dest / "Tool.app/Contents/MacOS/tool"), "#!/bin/sh\necho new\n");
  // The link is stored with its relative target, unlike in portable zips, where links are refused.
  // Reading through it in the next check shows that the target was unpacked too.
  EXPECT_EQ(fs::read_symlink(dest / "Tool.app/Contents/Frameworks/A.framework/A"), "Versions/Current/A");
  EXPECT_EQ(read_file(dest / "Tool.app/Contents/Frameworks/A.framework/A"), "lib");
  EXPECT_EQ(test_support::file_mode(dest / "Tool.app/Contents/MacOS/tool") & 07777, 0744u);

  // Each value is a path and the expected content, split at the first "=". In app-link-then-file
  // the later file must take the place of the link; writing through the link would leave a symlink
  // behind and change its target.
  const std::map<std::string, std::string> contents = {
      {"app-twice.tar.gz", "Tool.app/a.txt=second"},
      {"app-link-then-file.tar.gz", "Tool.app/a=plain"},
      {"app-modes.tar.gz", "Tool.app/plain=p"},
  };
  for (const auto& [name, expect] : contents) {
    SCOPED_TRACE(name);
    const fs::path d = scratch / ("s-" + name);
    fs::create_directories(d);
    ASSERT_TRUE(unpack_app_archive(archive(name), d));
    const auto eq = expect.find('=');
    const fs::path file = d / expect.substr(0, eq);
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read_file(file), expect.substr(eq + 1));
  }
  struct stat st {};
  ASSERT_EQ(::stat((scratch / "s-app-modes.tar.gz" / "Tool.app/Contents/MacOS/tool").c_str(), &st), 0);
  // The mask covers the special bits as well, so 0744 also means that none of them is set.
  EXPECT_EQ(st.st_mode & 07777, 0744u);
}

TEST_F(Unpack, HostileAppArchivesAreRefusedAndTheirBundleRemoved) {
  // These messages stand without the template that reason adds for zips.
  const std::string bad = orv_i18n::Msg("be.update.apply.badEntry").render();
  const std::string too_big = orv_i18n::Msg("be.update.apply.zipTooBig").render();
  const std::string damaged = orv_i18n::Msg("be.update.apply.badTar").render();
  struct Row {
    const char* archive;
    std::string message;  // a prefix of the message
  };
  const Row rows[] = {
      {"app-readme.tar.gz", bad},
      {"app-second.tar.gz", bad},
      {"app-no-ext.tar.gz", bad},
      {"app-link-up.tar.gz", bad},
      {"app-link-abs.tar.gz", bad},
      {"app-link-out-deep.tar.gz", bad},
      {"app-link-chain.tar.gz", bad},
      {"app-link-loop.tar.gz", bad},
      {"app-hard.tar.gz", bad},
      {"gnu-hard.tar.gz", bad},
      {"gnu-device.tar.gz", bad},
      {"app-fifo.tar.gz", bad},
      {"app-chr.tar.gz", bad},
      {"app-through-link.tar.gz", bad},
      {"app-file-then-folder.tar.gz", bad},
      {"app-control.tar.gz", bad},
      {"app-bidi.tar.gz", bad},
      {"app-deep.tar.gz", bad},
      {"app-many.tar.gz", too_big},
      {"app-big.tar.gz", too_big},
      {"app-partial-header.tar.gz", damaged},
      {"app-short-data.tar.gz", damaged},
      {"app-cut-gzip.tar.gz", damaged},
      {"app-plain.tar.gz", damaged},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.archive);
    // Just the device archive may be absent. For another missing name the ASSERT fails, so a
    // broken fixture script can't quietly shorten the list.
    if (!fs::exists(archive(row.archive))) {
      // mknod needs a privilege some machines withhold.
      ASSERT_STREQ(row.archive, "gnu-device.tar.gz");
      continue;
    }
    const fs::path dest = scratch / "stage";
    fs::remove_all(dest);
    fs::create_directories(dest);
    // Stands for what the caller already had in the folder. After a refusal the unpacker must take
    // away its own bundle and leave this alone, so the listing has to show this one name.
    test_support::write_file(dest / "mine.txt", "kept");
    auto got = unpack_app_archive(archive(row.archive), dest);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, "unpack");
    EXPECT_TRUE(got.error().message.starts_with(row.message)) << got.error().message;
    EXPECT_EQ(listing(dest), std::vector<std::string>{"mine.txt"});
    expect_outside_untouched(dest);
    EXPECT_FALSE(fs::exists(scratch / "escape"));
    EXPECT_FALSE(fs::exists(scratch / "y"));
  }
}

TEST_F(Unpack, AnAppArchiveIsCheckedWholeBeforeAnythingIsWritten) {
  // A bundle of that name already there is not the unpacker's to remove, so
  // only a check before writing keeps it as it was.
  const fs::path dest = scratch / "stage";
  test_support::write_file(dest / "Tool.app" / "Contents" / "Info.plist", "mine");
  for (const char* name : {"app-fifo.tar.gz", "gnu-hard.tar.gz", "app-second.tar.gz", "app-partial-header.tar.gz"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(unpack_app_archive(archive(name), dest));
    // The same three names and the old content mean that nothing was added, replaced or removed.
    EXPECT_EQ(listing(dest),
              (std::vector<std::string>{"Tool.app", "Tool.app/Contents", "Tool.app/Contents/Info.plist"}));
    EXPECT_EQ(read_file(dest / "Tool.app" / "Contents" / "Info.plist"), "mine");
  }
}

TEST_F(Unpack, MissingAndUnreadableArchives) {
  auto zip = unpack_portable_zip(scratch / "none.zip", scratch / "u");
  ASSERT_FALSE(zip);
  // The text after the colon comes from the system and isn't compared.
  EXPECT_TRUE(zip.error().message.starts_with(orv_i18n::Msg("be.update.apply.openZip").render() + ": "));
  test_support::write_file(scratch / "junk.zip", "not a zip at all");
  auto junk = unpack_portable_zip(scratch / "junk.zip", scratch / "u");
  ASSERT_FALSE(junk);
  // The reader's own reason is unknown here, so the first 20 characters of the template have to
  // do. They must end before the place where the reason is filled in, or the comparison would
  // fail.
  EXPECT_TRUE(junk.error().message.starts_with(reason("", false).substr(0, 20)));
  auto tar = unpack_app_archive(scratch / "none.tar.gz", scratch.path());
  ASSERT_FALSE(tar);
  EXPECT_TRUE(tar.error().message.starts_with(orv_i18n::Msg("be.update.apply.openZip").render()));
  // No bytes at all must be a refusal, not an archive without entries.
  test_support::write_file(scratch / "empty.tar.gz", "");
  auto empty = unpack_app_archive(scratch / "empty.tar.gz", scratch.path());
  ASSERT_FALSE(empty);
}

// walk gives regular files relative to the root. The folder "data" is left out at the top level,
// while "Data.txt" merely resembles it and "lib/data" lies deeper, so both stay.
TEST_F(Unpack, WalkListsFilesButNotTopDataOrLinks) {
  const fs::path root = scratch / "install";
  test_support::write_file(root / "Tool.exe", "x");
  test_support::write_file(root / "Data.txt", "x");
  test_support::write_file(root / "data" / "settings.json", "x");
  test_support::write_file(root / "lib" / "data" / "kept.bin", "x");
  // The link points outside the install folder; listing it would make a foreign file look like
  // part of the app.
  fs::create_symlink("/etc/hosts", root / "link");
  auto got = walk(root);
  ASSERT_TRUE(got);
  std::vector<std::string> names;
  for (const auto& p : *got) names.push_back(p.string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Data.txt", "Tool.exe", "lib/data/kept.bin"}));
  // A missing root is an error, so a caller can tell it from an empty install folder.
  EXPECT_FALSE(walk(scratch / "missing"));
}

}  // namespace
}  // namespace orv_update::apply
