/*
 * Checks how the diagnostic bundle is put together: which files are chosen, how their text is cut,
 * redacted and masked, and how the zip file reaches its destination. The fixture supplies Sources
 * over a temporary folder; collect and preview list the entries, and write_zip writes them, after
 * which the tests read the archive back. Entry order matters throughout: the README, system text
 * and settings come first, then the optional files, and the manifest, which describes all the
 * others, comes last. Masking shares one numbering across all entries, so the same host or user
 * gets the same tag everywhere.
 */
#include "orv_diag/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "orv_core/json.hpp"
#include "test_util.hpp"
#include "zip_view.hpp"

namespace orv_diag::export_ {
namespace {

using orv_core::Json;
using test_util::read_file;
using test_util::read_zip;
using test_util::TempDir;
using test_util::write_file;
namespace fs = std::filesystem;

std::vector<std::string> names_of(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::vector<std::string> names_of(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

// Sets the time of a symbolic link itself, not of its target. A failed assertion ends only this
// helper, not the test that called it.
void set_mtime(const fs::path& path, std::int64_t unix_s) {
  const timespec when{static_cast<time_t>(unix_s), 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Local "YYYY-MM-DD" of a moment, as the process's time zone sees it.
std::string local_date(std::int64_t unix_ms) {
  const core::LocalTime t = core::local_time_at(unix_ms);
  using namespace std::chrono;
  // Adding the offset and then reading the sum as UTC gives the local calendar day. For example,
  // 1741534200000 is 15:30 on 9 March 2025 in UTC; with an offset of 32400 seconds it becomes
  // 00:30 on the 10th.
  const sys_days day = floor<days>(sys_time<milliseconds>{milliseconds{t.unix_ms + t.utc_offset_s * 1000LL}});
  return fmt::format("{:%Y-%m-%d}", day);
}

std::string utc_rfc3339(std::int64_t unix_s) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::sys_seconds{std::chrono::seconds{unix_s}});
}

// Sources live under tmp and bundles under out, so a test can check that a failed export left out
// empty. The audit folder is neither created nor named in sources(); tests that need it do both
// themselves.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(diag()); }
  fs::path diag() const { return tmp.path() / "diag"; }
  fs::path audit() const { return tmp.path() / "logs"; }
  Sources sources() const {
    Sources s;
    s.diag_dir = diag();
    // These 28 bytes are tied to the size and hash expected in the manifest and to the preview's
    // size; change them together.
    s.system_txt = "Varnhelm system information\n";
    s.version = "1.0.6";
    s.build = BuildId{"abc1234", "2025-03-07T05:05:09Z", "stable"};
    s.settings_json = "{\n  \"_counts\": {}\n}";
    return s;
  }
  TempDir tmp;
  TempDir out;
};

TEST_F(ExportTest, EmptyFolderGivesTheFourFixedEntries) {
  const fs::path dest = out.path() / "bundle.zip";
  const auto written = write_zip(sources(), Options{}, dest);
  ASSERT_TRUE(written) << written.error().display();
  const std::vector<std::string> expected{"README.txt", "system.txt", "settings-sanitized.json", "manifest.json"};
  EXPECT_EQ(names_of(*written), expected);
  // The bundle is first written under its name plus ".partial", which must be gone after success.
  EXPECT_FALSE(fs::exists(out.path() / "bundle.zip.partial"));
  // Only the owner may read or write the bundle, since it can hold host and user names.
  EXPECT_EQ(fs::status(dest).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  const auto zip = read_zip(dest);
  ASSERT_TRUE(zip.ok);
  EXPECT_EQ(zip.names(), expected);
  // Method 8 is deflate in the zip format.
  for (const auto& m : zip.members) EXPECT_EQ(m.compress_type, 8) << m.name;
  EXPECT_EQ(zip.find("system.txt")->text, "Varnhelm system information\n");

  const std::string readme = zip.find("README.txt")->text;
  EXPECT_TRUE(readme.starts_with("Varnhelm diagnostic information\r\n\r\nGenerated: ")) << readme;
  EXPECT_NE(readme.find("\r\nApp version: 1.0.6\r\nHost names, addresses, user names and home folders masked: no\r\n"
                        "Audit log (last 24 hours) included: no\r\n\r\nSymptom (written by the user):\r\n(none)\r\n\r\n"
                        "This file was made on this computer and was not sent anywhere. Please send it together "
                        "with a description of what happened.\r\n"),
            std::string::npos)
      << readme;

  const auto manifest = orv_core::json::parse(zip.find("manifest.json")->text);
  ASSERT_TRUE(manifest);
  EXPECT_EQ((*manifest)["format"], 1);
  EXPECT_EQ((*manifest)["appVersion"], "1.0.6");
  EXPECT_EQ((*manifest)["build"], Json::parse(R"({"commit":"abc1234","time":"2025-03-07T05:05:09Z","channel":"stable"})"));
  EXPECT_EQ((*manifest)["masked"], false);
  EXPECT_EQ((*manifest)["includeAudit"], false);
  // The manifest lists the three entries before it but not itself, as it could not contain its own
  // hash.
  ASSERT_EQ((*manifest)["entries"].size(), 3u);
  const auto& system = (*manifest)["entries"][1];
  EXPECT_EQ(system["name"], "system.txt");
  EXPECT_EQ(system["size"], 28u);
  EXPECT_EQ(system["sha256"], "18e5c51ee8de711449b795d4da4ac673819c32e065e9f2f4e2c30f2b39ab2711");
  // Looking up keys says nothing about their order, so it is checked here. This works only because
  // the parser keeps the order of the text.
  std::vector<std::string> keys;
  for (auto it = manifest->begin(); it != manifest->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "appVersion", "build", "generatedAt", "masked",
                                            "includeAudit", "entries"}));
}

TEST_F(ExportTest, DiagnosticsFolderEntries) {
  // The first five names are accepted. The others fail: one for its capital letter, one for its
  // ending and two because they are no known log or report. The directory and the symbolic link
  // made below are skipped although their names fit.
  for (auto name : {"diag.log", "diag.1.log", "updater.log", "bridge.log", "crash-20250310-091500.txt",
                    "Diag.log", "diag.txt", "last-crash.marker", "notes.log"}) {
    write_file(diag() / name, name);
  }
  fs::create_directory(diag() / "diag.9.log");
  fs::create_symlink(diag() / "diag.log", diag() / "diag.2.log");
  write_file(diag() / "connections.json", "[]");
  const auto items = collect(sources(), false, core::local_now());
  // Files from the diagnostics folder are sorted by name, byte by byte, which puts diag.1.log
  // before diag.log.
  EXPECT_EQ(names_of(items), (std::vector<std::string>{"README.txt", "system.txt", "settings-sanitized.json",
                                                       "connections.json", "diag/bridge.log",
                                                       "diag/crash-20250310-091500.txt", "diag/diag.1.log",
                                                       "diag/diag.log", "diag/updater.log", "manifest.json"}));
  // Each file holds its own name as content, so "bridge.log" is 10 bytes long.
  EXPECT_EQ(items[4].size, 10u);
  // The manifest is not written yet, so its size is estimated: 390 bytes plus 130 for each of the
  // nine other entries, 1560 in all.
  EXPECT_EQ(items.back().size, 390u + 130u * 9u);

  // A file's time goes into the zip in local two-second units; a time
  // before 1980 is clamped to that year.
  const std::int64_t when = 1718029805;  // an odd second
  set_mtime(diag() / "diag.log", when);
  set_mtime(diag() / "bridge.log", 168000000);  // 1975
  const fs::path dest = out.path() / "b.zip";
  ASSERT_TRUE(write_zip(sources(), Options{}, dest));
  const auto zip = read_zip(dest);
  ASSERT_TRUE(zip.ok);
  EXPECT_EQ(zip.find("diag/diag.log")->text, "diag.log");
  // The offset is taken for the file's own moment, not for now, because daylight saving time may
  // differ between the two.
  const core::LocalTime local = core::local_time_at(when * 1000);
  const auto secs = std::chrono::sys_seconds{std::chrono::seconds{when + local.utc_offset_s}};
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{secs - day};
  // Dividing by two and multiplying again drops the odd second: 5 becomes 4, as zip times count in
  // steps of two.
  EXPECT_EQ(zip.find("diag/diag.log")->date_time,
            (std::vector<int>{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                              static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
                              static_cast<int>(hms.minutes().count()),
                              static_cast<int>(hms.seconds().count() / 2 * 2)}));
  EXPECT_EQ(zip.find("diag/bridge.log")->date_time[0], 1980);
}

TEST_F(ExportTest, AuditDayFilesOfTheLastDay) {
  fs::create_directories(audit());
  for (auto name : {"audit-2025-03-08.jsonl", "audit-2025-03-09.jsonl", "audit-2025-03-10.jsonl",
                    "audit-2025-02-30.jsonl", "audit-latest.jsonl"}) {
    write_file(audit() / name, "{}\n");
  }
  Sources s = sources();
  s.audit_dir = audit();
  // 2025-03-10 00:30 at +09:00
  const core::LocalTime now{1741534200000, 9 * 3600};
  auto names = names_of(collect(s, true, now));
  // Cuts off the three fixed entries in front and the manifest at the end.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 3, names.end() - 1),
            (std::vector<std::string>{"audit/audit-2025-03-09.jsonl", "audit/audit-2025-03-10.jsonl"}));
  // Without the flag, or with the flag but no audit folder, only the four fixed entries remain.
  EXPECT_EQ(names_of(collect(s, false, now)).size(), 4u);
  s.audit_dir.reset();
  EXPECT_EQ(names_of(collect(s, true, now)).size(), 4u);
}

// Only a line whose time can be read and is too old is dropped; lines with a missing or unreadable
// time are kept. A last line without a line feed gets one.
TEST_F(ExportTest, AuditLinesOlderThanADayAreLeftOut) {
  fs::create_directories(audit());
  using namespace std::chrono;
  const std::int64_t now_s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // The test lines lie 60 seconds to either side of this limit, because write_zip runs a little
  // later than this clock reading and its own limit moves along with it.
  const std::int64_t cutoff = now_s - 86400;
  // Doubled braces stand for single ones in a format string. The old line ends in CR LF, and both
  // characters must go with it.
  const std::string text = fmt::format(
      "{{\"ts\":\"{}\",\"event\":\"old\"}}\r\n{{\"ts\":\"{}\",\"event\":\"new\"}}\n{{\"event\":\"no-ts\"}}\n"
      "{{\"ts\":\"yesterday\",\"event\":\"bad-ts\"}}\n{{\"ts\":\"{}\",\"event\":\"last\"}}",
      utc_rfc3339(cutoff - 60), utc_rfc3339(cutoff + 60), utc_rfc3339(now_s));
  const std::string today = "audit-" + local_date(now_s * 1000) + ".jsonl";
  write_file(audit() / today, text);
  Sources s = sources();
  s.audit_dir = audit();
  const fs::path dest = out.path() / "a.zip";
  Options o;
  o.include_audit = true;
  ASSERT_TRUE(write_zip(s, o, dest));
  const auto zip = read_zip(dest);
  ASSERT_TRUE(zip.ok);
  const auto* entry = zip.find("audit/" + today);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text, fmt::format("{{\"ts\":\"{}\",\"event\":\"new\"}}\n{{\"event\":\"no-ts\"}}\n"
                                     "{{\"ts\":\"yesterday\",\"event\":\"bad-ts\"}}\n{{\"ts\":\"{}\",\"event\":\"last\"}}\n",
                                     utc_rfc3339(cutoff + 60), utc_rfc3339(now_s)));
  EXPECT_NE(zip.find("README.txt")->text.find("Audit log (last 24 hours) included: yes"), std::string::npos);
}

TEST_F(ExportTest, ReadTail) {
  write_file(tmp.path() / "f", "first line\nsecond\nthird\n");
  EXPECT_EQ(read_tail(tmp.path() / "f", 1000), "first line\nsecond\nthird\n");
  EXPECT_EQ(read_tail(tmp.path() / "f", 10), "third\n");  // "ond\nthird\n" from its first whole line
  write_file(tmp.path() / "g", "no line feed at all \xff");
  // The last five bytes hold no line feed, so there is no whole line to start from and they are
  // kept as they are. The byte 0xff is not valid UTF-8 and becomes the replacement character
  // U+FFFD.
  EXPECT_EQ(read_tail(tmp.path() / "g", 5), "all \xEF\xBF\xBD");
  const auto missing = read_tail(tmp.path() / "missing", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::error_code(ENOENT, std::system_category()));
}

TEST_F(ExportTest, NoteIsTrimmedAndRedacted) {
  const core::LocalTime now{1741565700000, 0};
  // A note of nothing but white space counts as no note.
  EXPECT_NE(readme(sources(), false, false, now, "  \n\t ").find("user):\r\n(none)\r\n"), std::string::npos);
  EXPECT_NE(readme(sources(), true, true, now, "x").find("masked: yes\r\nAudit log (last 24 hours) included: yes"),
            std::string::npos);
  EXPECT_NE(readme(sources(), false, false, now, "x").find("Generated: 2025-03-10 00:15:00+00:00\r\n"),
            std::string::npos);

  Options o;
  // Only the outer blanks are trimmed; the line feed inside stays and is not turned into CR LF.
  // The values after --password and Bearer are removed although masking is off, so redaction does
  // not depend on that option.
  o.note = "  it hangs\nafter login --password hunter2 with Bearer abc.def.ghi  ";
  const fs::path dest = out.path() / "n.zip";
  ASSERT_TRUE(write_zip(sources(), o, dest));
  const std::string text = read_zip(dest).find("README.txt")->text;
  EXPECT_NE(text.find("user):\r\nit hangs\nafter login --password [omitted] with Bearer [omitted]\r\n"),
            std::string::npos)
      << text;
}

// Masking covers the connection records, the log, and the note in the README, and must leave the
// rest of each record intact: port, code, time and algorithm names keep their values, and an
// element that is not an object passes unchanged.
TEST_F(ExportTest, MaskingTagsTheSameIdentityAlikeEverywhere) {
  write_file(diag() / "connections.json", R"([
  {
    "at": "2025-03-10T09:15:30.000+09:00",
    "protocol": "ssh",
    "host": "db1.corp.lan",
    "port": 22,
    "user": "alice",
    "reason": "auth failed for alice@db1.corp.lan",
    "serverBanner": "SSH-2.0-OpenSSH_9.2 db1.corp.lan",
    "via": "10.0.0.7",
    "code": "SSH-1",
    "algorithms": {"kex": {"client": ["curve25519-sha256"], "server": []}}
  },
  "not a record"
])");
  write_file(diag() / "diag.log", "2025-03-10 INFO  [ssh.connect] connected host=db1.corp.lan user=alice\n");
  Sources s = sources();
  // Only this host is given beforehand and becomes host-1. The address in "via" is not listed but
  // is recognised all the same and gets the next number, host-2.
  s.hosts = {"db1.corp.lan"};
  s.users = {"alice"};
  Options o;
  o.mask = true;
  o.note = "db1.corp.lan is slow";
  const fs::path dest = out.path() / "m.zip";
  ASSERT_TRUE(write_zip(s, o, dest));
  const auto zip = read_zip(dest);
  ASSERT_TRUE(zip.ok);
  const std::string connections = zip.find("connections.json")->text;
  const auto doc = orv_core::json::parse(connections);
  ASSERT_TRUE(doc) << connections;
  const Json& r = (*doc)[0];
  EXPECT_EQ(r["host"], "host-1");
  EXPECT_EQ(r["user"], "user-1");
  EXPECT_EQ(r["reason"], "auth failed for user-1@host-1");
  EXPECT_EQ(r["serverBanner"], "SSH-2.0-OpenSSH_9.2 host-1");
  EXPECT_EQ(r["via"], "host-2");
  EXPECT_EQ(r["port"], 22);
  EXPECT_EQ(r["code"], "SSH-1");
  EXPECT_EQ(r["at"], "2025-03-10T09:15:30.000+09:00");
  EXPECT_EQ(r["algorithms"]["kex"]["client"][0], "curve25519-sha256");
  EXPECT_EQ((*doc)[1], "not a record");
  // The masked records are written anew with two-space indentation and their keys in the original
  // order.
  EXPECT_TRUE(connections.starts_with("[\n  {\n    \"at\": ")) << connections;
  EXPECT_EQ(zip.find("diag/diag.log")->text, "2025-03-10 INFO  [ssh.connect] connected host=host-1 user=user-1\n");
  EXPECT_NE(zip.find("README.txt")->text.find("\r\nhost-1 is slow\r\n"), std::string::npos);
  EXPECT_EQ(read_file(diag() / "diag.log").find("host-1"), std::string::npos);  // the source stays as it is
}

TEST_F(ExportTest, ConnectionsThatAreNoArrayAreStillMasked) {
  write_file(diag() / "connections.json", R"({"host": "db1.corp.lan"})");
  Sources s = sources();
  s.hosts = {"db1.corp.lan"};
  Options o;
  o.mask = true;
  const fs::path dest = out.path() / "m.zip";
  ASSERT_TRUE(write_zip(s, o, dest));
  // Without an array the file is masked as plain text, so its spacing stays as it was instead of
  // being laid out anew.
  EXPECT_EQ(read_zip(dest).find("connections.json")->text, R"({"host": "host-1"})");
}

TEST_F(ExportTest, PreviewEstimates) {
  write_file(diag() / "connections.json", "[]");
  for (auto name : {"diag.log", "diag.1.log", "crash-1.txt"}) write_file(diag() / name, "12345");
  Options o;
  const auto a = preview(sources(), o);
  // Three fixed entries, connections.json, three files from the diagnostics folder and the
  // manifest make eight. The manifest estimate checked next is 390 + 7 * 130 = 1300.
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(a.back(), (Entry{"manifest.json", 1300}));
  EXPECT_EQ(a[1], (Entry{"system.txt", 28}));
  EXPECT_EQ(a[4], (Entry{"diag/crash-1.txt", 5}));
  o.note = "twelve chars";
  const auto b = preview(sources(), o);
  EXPECT_EQ(b[0].size, a[0].size - 6 + 12);  // "(none)" gave way to the note
  const auto written = write_zip(sources(), o, out.path() / "p.zip");
  ASSERT_TRUE(written);
  // The preview must promise the same entries in the same order as the bundle; the sizes are left
  // out here because the manifest's is only an estimate.
  EXPECT_EQ(names_of(*written), names_of(b));
  EXPECT_EQ((Entry{"a", 3}.to_json().dump()), R"({"name":"a","size":3})");
}

TEST_F(ExportTest, DestinationHandling) {
  // A folder that does not exist: the creation error, and nothing left behind.
  const fs::path nowhere = out.path() / "missing" / "x.zip";
  const auto failed = write_zip(sources(), Options{}, nowhere);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(failed.error().display(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_empty(out.path()));

  // An existing bundle is replaced; the entries and the manifest agree.
  const fs::path dest = out.path() / "report";
  write_file(dest, "old bundle");
  // A leftover temporary file must not stop a new export, and must not remain after it.
  write_file(out.path() / "report.partial", "stale");
  const auto written = write_zip(sources(), Options{}, dest);
  ASSERT_TRUE(written);
  EXPECT_FALSE(fs::exists(out.path() / "report.partial"));
  const auto zip = read_zip(dest);
  ASSERT_TRUE(zip.ok);
  const auto manifest = orv_core::json::parse(zip.find("manifest.json")->text);
  ASSERT_TRUE(manifest);
  // The manifest is in the returned list but not in its own, hence the one extra. The loop leaves
  // out the last entry for the same reason.
  ASSERT_EQ((*manifest)["entries"].size() + 1, written->size());
  for (std::size_t i = 0; i + 1 < written->size(); ++i) {
    EXPECT_EQ((*manifest)["entries"][i]["name"], (*written)[i].name);
    EXPECT_EQ((*manifest)["entries"][i]["size"], (*written)[i].size);
    // The reported sizes are those of the text after unpacking, not of the compressed data.
    EXPECT_EQ(zip.members[i].text.size(), (*written)[i].size);
  }

  // When the temporary file cannot be made, the existing bundle stays.
  fs::create_directories(out.path() / "report.partial" / "busy");
  ASSERT_FALSE(write_zip(sources(), Options{}, dest));
  EXPECT_TRUE(read_zip(dest).ok);
}

TEST(ExportNames, DefaultFileName) {
  const core::LocalTime at{1741565100000, 9 * 3600};  // 2025-03-10 09:05 at +09:00
  // The name carries local time: 00:05 in UTC plus nine hours gives 0905.
  EXPECT_EQ(default_file_name("1.0.6", at), "varnhelm-diag-1.0.6-20250310-0905.zip");
}

TEST(ExportOptions, Reading) {
  // Options come as an object or as an array read by position, with mask second. Missing values
  // take their defaults and unknown keys are ignored.
  const auto read = [](std::string_view text) { return read_options(Json::parse(text)); };
  const auto a = read(R"({"includeAudit": true, "note": "n", "other": 1})");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->include_audit);
  EXPECT_FALSE(a->mask);
  EXPECT_EQ(a->note, "n");
  const auto b = read(R"([false, true])");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->mask);
  EXPECT_EQ(b->note, "");
  // Refused are values of the wrong type, including null for the note, arrays with more than three
  // elements, and anything that is neither object nor array.
  for (auto bad : {R"({"includeAudit": true, "mask": "yes"})", R"({"note": null})", R"([true, false, "x", 1])",
                   R"([1])", R"("mask")", "null"}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
}

}  // namespace
}  // namespace orv_diag::export_
