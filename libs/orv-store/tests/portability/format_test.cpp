/*
 * Checks the backup file format from the canonical text and its hash up to whole files on disk.
 * Sample backups are rendered plain or encrypted and opened again with open_bytes, while
 * hand-built envelopes cover input the renderer would not make. Rendering stores the hash of the
 * data, and opening a plain file reports whether it still matches. Failures are compared by
 * PortError kind and sometimes by display text. The last tests cover size limits, file modes,
 * scrubbing and translated errors.
 */
#include "orv_store/portability/format.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "testing.hpp"

namespace orv_store::portability::format {
namespace {

using namespace portability::testing;
using Kind = PortError::Kind;

// The language is shared by the whole process and one test leaves it at Korean, so it is set back
// before each test; most display texts are compared in English.
class BackupFormat : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
};

Json parsed(std::string_view text) {
  auto v = orv_core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

std::string canonical(const Json& v) {
  orv_vault::SecretBytes out;
  canonical_json(v, out);
  return std::string(out.view());
}

std::string kind_name(const PortError& e) {
  switch (e.kind()) {
    case Kind::Decrypt: return "Decrypt";
    case Kind::PasswordRequired: return "PasswordRequired";
    case Kind::NewerVersion: return "NewerVersion";
    case Kind::TooLarge: return "TooLarge";
    case Kind::NotBackup: return "NotBackup";
    case Kind::VaultInPlain: return "VaultInPlain";
    case Kind::Io: return "Io";
    case Kind::Other: return "Other";
  }
  return "?";
}

// The canonical form sorts the keys and drops the spaces, which leaves 23 bytes here. The fixed
// digest catches a change of form made in writing and reading alike, which a round trip would not
// notice.
TEST_F(BackupFormat, HashesTheCanonicalText) {
  const Json v = parsed(R"({"b": 1, "a": [true, null]})");
  EXPECT_EQ(canonical(v), R"({"a":[true,null],"b":1})");
  EXPECT_EQ(canonical(v).size(), 23u);
  EXPECT_EQ(data_sha256(v), "51705a2c9eb3e7e410a58f696a770c3ac3885a0cf43eb7fc88f5e47c11d4d30d");
  EXPECT_EQ(data_sha256(v), file_sha256(bytes(R"({"a":[true,null],"b":1})")));
  EXPECT_EQ(file_sha256(bytes("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The oracle gets our text and must return it byte for byte, so escapes, integers and key order
// are compared at once. The keys are inserted unsorted, so the writer has to order them.
TEST_F(BackupFormat, WritesTextsAndIntegersAsTheOracleDoes) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  Json v = Json::object();
  v["texts"] = Json::array({controls, "\"quote\" back\\slash /solidus \x7F", "한국어 é 😀", ""});
  v["z"] = 1;
  v["é"] = 2;
  v["ab"] = 3;
  // The lowest signed and the highest unsigned 64-bit value. The lowest is built by subtraction
  // because 9223372036854775808 does not fit a long long.
  v["a"] = Json::object({{"b", -9223372036854775807LL - 1}, {"a", 18446744073709551615ULL}});
  v["A"] = Json::array({0, -1, Json::array(), Json::object()});
  v["\x7F"] = false;
  const std::string ours = canonical(v);
  EXPECT_EQ(oracle({"canon"}, ours), ours);
  EXPECT_NE(ours.find(R"(\u001f)"), std::string::npos);
  EXPECT_NE(ours.find(R"(\b\t\n\u000b\f\r)"), std::string::npos);
}

TEST_F(BackupFormat, WritesDoublesByTheShortestDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.0000015, "1.5e-6"},
      {1.5e-7, "1.5e-7"},
      {123456789012345.6, "123456789012345.6"},
      {1e15, "1000000000000000.0"},
      {9.999999999999998e15, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(Json(c.value)), c.text) << c.text;
  // An integer read with a fraction or an exponent is a double.
  EXPECT_EQ(canonical(parsed("[1.0, 1e2, 10, -0]")), "[1.0,100.0,10,0]");
}

// There is no vault, so render_plain accepts it. The counts name themes before settings, the
// reverse of sections, so a writer that sorted them would be noticed.
BackupFile sample() {
  BackupFile f;
  f.created_at = "2026-01-02T03:04:05.678Z";
  f.app_version = "1.0.6";
  f.app_platform = "linux";
  f.meta.sections = {"settings", "themes"};
  f.meta.counts = parsed(R"({"themes":2,"settings":1})");
  f.meta.includes_device_settings = true;
  f.data.settings = parsed(R"({"ui":{"x":1.5}})");
  f.data.themes = std::vector<Json>{parsed(R"({"id":"t","colors":[]})")};
  return f;
}

// Unlike the canonical text, the file keeps members in their stored order, id before colors, and
// ends with a line feed.
TEST_F(BackupFormat, RendersTheIndentedEnvelope) {
  auto text = render_plain(sample());
  ASSERT_TRUE(text.has_value());
  // Hashed from a separate copy of the data, so a wrong hash in the output cannot confirm itself.
  // Only the data is covered, not createdAt, app or meta.
  const std::string expected_hash = data_sha256(parsed(R"({"settings":{"ui":{"x":1.5}},"themes":[{"id":"t","colors":[]}]})"));
  EXPECT_EQ(portability::testing::text(*text),
            "{\n"
            "  \"format\": \"varnhelm-backup\",\n"
            "  \"formatVersion\": 1,\n"
            "  \"createdAt\": \"2026-01-02T03:04:05.678Z\",\n"
            "  \"app\": {\n"
            "    \"version\": \"1.0.6\",\n"
            "    \"platform\": \"linux\"\n"
            "  },\n"
            "  \"meta\": {\n"
            "    \"sections\": [\n"
            "      \"settings\",\n"
            "      \"themes\"\n"
            "    ],\n"
            "    \"counts\": {\n"
            "      \"themes\": 2,\n"
            "      \"settings\": 1\n"
            "    },\n"
            "    \"policyLocked\": [],\n"
            "    \"includesDeviceSettings\": true\n"
            "  },\n"
            "  \"data\": {\n"
            "    \"settings\": {\n"
            "      \"ui\": {\n"
            "        \"x\": 1.5\n"
            "      }\n"
            "    },\n"
            "    \"themes\": [\n"
            "      {\n"
            "        \"id\": \"t\",\n"
            "        \"colors\": []\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"sha256\": \"" + expected_hash + "\"\n"
            "}\n");

  auto opened = open_bytes(*text, std::nullopt);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->integrity_ok);
  EXPECT_FALSE(opened->encrypted);
  EXPECT_EQ(opened->file.created_at, "2026-01-02T03:04:05.678Z");
  EXPECT_EQ(opened->file.app_platform, "linux");
  EXPECT_EQ(opened->file.meta.sections, sample().meta.sections);
  EXPECT_EQ(opened->file.meta.counts.dump(), R"({"themes":2,"settings":1})");
  EXPECT_TRUE(opened->file.meta.includes_device_settings);
  EXPECT_EQ(to_json(opened->file.data).dump(), to_json(sample().data).dump());
}

// Each section is written from where it is kept: what comes out must be
// to_json's document, member for member and in its order, and its hash.
TEST_F(BackupFormat, WritesEverySectionAsTheDocumentHasIt) {
  // The sample has settings and themes; the other five sections are added here, with unsorted keys
  // and empty values, so sorting a section or skipping an empty one would show.
  BackupFile f = sample();
  f.data.servers = ServersSection{{parsed(R"({"id":"g","parentId":null})")},
                                  {parsed(R"({"id":"s","tags":["b","a"],"port":22})"), parsed("{}")}};
  f.data.bookmarks = std::vector<Json>{};
  f.data.known_hosts = parsed(R"({"host":[{"z":1,"a":"k"}],"b":{}})");
  f.data.vault = VaultSection{};
  PortableAccount a;
  a.id = "a";
  a.username = "root";
  a.secret = SecretString("pw");
  f.data.vault->accounts.push_back(a);
  f.data.batch_sets = std::vector<Json>{parsed(R"([1,{"z":1,"a":2}])")};
  // The second pass clears the data, so an empty document and its hash are checked as well.
  for (const bool all : {true, false}) {
    if (!all) f.data = BackupData{};
    SCOPED_TRACE(all);
    auto text = render_json(f, true);
    ASSERT_TRUE(text.has_value());
    const auto root = orv_core::json::parse(text->view());
    ASSERT_TRUE(root.has_value());
    const Json expected = to_json(f.data);
    EXPECT_EQ(root->at("data").dump(), expected.dump());
    EXPECT_EQ(root->at("sha256"), data_sha256(expected));
  }
}

// The same data is refused as a plain file and accepted when encrypted. No password and an empty
// one both give PasswordRequired; a wrong one gives Decrypt.
TEST_F(BackupFormat, KeepsTheVaultOutOfPlainFiles) {
  BackupFile f = sample();
  f.data.vault = VaultSection{};
  PortableAccount a;
  a.id = "a";
  a.username = "root";
  a.secret = SecretString("hunter2");
  f.data.vault->accounts.push_back(a);
  EXPECT_EQ(render_plain(f).error().kind(), Kind::VaultInPlain);
  auto sealed = render_encrypted(f, "pw", {8192, 1, 1});
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(open_bytes(*sealed, std::nullopt).error().kind(), Kind::PasswordRequired);
  EXPECT_EQ(open_bytes(*sealed, "").error().kind(), Kind::PasswordRequired);
  EXPECT_EQ(open_bytes(*sealed, "wrong").error().kind(), Kind::Decrypt);
  auto opened = open_bytes(*sealed, "pw");
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->encrypted);
  EXPECT_TRUE(opened->integrity_ok);
  EXPECT_EQ(opened->file.data.vault->accounts.at(0).secret->view(), "hunter2");
  // The magic alone already marks an encrypted file, so the answer is Damaged and not NotBackup,
  // with or without a password.
  EXPECT_EQ(open_bytes(bytes("ORBK"), "pw").error().kind(), Kind::Damaged);
  EXPECT_EQ(open_bytes(bytes("ORBK"), std::nullopt).error().kind(), Kind::Damaged);
}

// What the header tells is said before a password is asked for: a newer
// format, and a file cut off anywhere after its magic. A file written before
// the length was recorded still opens, and without it a cut can only show as
// a failed decryption.
TEST_F(BackupFormat, TellsANewerOrCutOffFileBeforeThePassword) {
  const auto sealed = render_encrypted(sample(), "pw", {8192, 1, 1});
  ASSERT_TRUE(sealed.has_value());
  // The cuts fall before the header text, which starts at byte 8, then inside it, at half the
  // file, and just before the last byte.
  for (const std::size_t n : {std::size_t{5}, std::size_t{12}, sealed->size() / 2, sealed->size() - 1}) {
    EXPECT_EQ(open_bytes(std::span(*sealed).first(n), std::nullopt).error().kind(), Kind::Damaged) << n;
  }
  // The header's length is in bytes 4 and 5, low byte first: 0x2C and 0x01 would give 44 + 256 =
  // 300.
  const std::size_t h = (*sealed)[4] | (*sealed)[5] << 8;
  std::string newer = text(std::span(*sealed).subspan(8, h));
  // Old and new text are both 17 characters, so the stored length stays right and the header can
  // be copied back over the same bytes.
  newer.replace(newer.find(R"("formatVersion":1)"), 17, R"("formatVersion":2)");
  auto bumped = *sealed;
  std::copy(newer.begin(), newer.end(), bumped.begin() + 8);
  EXPECT_EQ(open_bytes(bumped, std::nullopt).error().kind(), Kind::NewerVersion);

  const std::array<std::uint8_t, 16> salt{};
  const std::array<std::uint8_t, 12> nonce{};
  auto plain = render_json(sample(), true);
  ASSERT_TRUE(plain.has_value());
  // Builds the older layout by hand, with no length in the header. Header and sealing get the same
  // salt, nonce and parameters, because open_bytes is given nothing but the file and the password.
  const auto old = seal_raw(header_text({8192, 1, 1}, salt, nonce), gzip(std::string(plain->view())), "pw", salt, nonce, {8192, 1, 1});
  EXPECT_TRUE(open_bytes(old, "pw").has_value());
  EXPECT_EQ(open_bytes(std::span(old).first(old.size() - 1), std::nullopt).error().kind(), Kind::PasswordRequired);
  EXPECT_EQ(open_bytes(std::span(old).first(old.size() - 1), "pw").error().kind(), Kind::Decrypt);
}

// A plain envelope around `data` with the given extra members.
std::string envelope(std::string_view data, std::string_view rest = R"("formatVersion":1)") {
  // The extra members stand between two commas, so there must be at least one, with no comma at
  // either end. Without a sha256 among them the file opens as not intact.
  return R"({"format":"varnhelm-backup",)" + std::string(rest) + R"(,"data":)" + std::string(data) + "}";
}

// The rows also fix the order of the checks. Format comes before version, so another format with
// version 2 is NotBackup; version comes before data, so version 2 without data is NewerVersion. A
// vault is refused even when null or malformed. A missing hash does not refuse the file but leaves
// integrity_ok false. One byte order mark is skipped, a second is not.
TEST_F(BackupFormat, OpensPlainFilesByTheirRules) {
  // The unknown section notes is hashed too: changing it from 1 to 2 clears the flag, while
  // reordering members or adding spaces does not.
  const std::string good_hash = data_sha256(parsed(R"({"themes":[],"notes":1})"));
  const struct {
    std::string bytes;
    std::string outcome;  // the error's kind, or "ok" with the integrity flag and unknown sections
  } cases[] = {
      {"", "NotBackup"},
      {"[]", "NotBackup"},
      {"{}", "NotBackup"},
      {"not json", "NotBackup"},
      {R"({"format":"varnhelm-backup","formatVersion":2})", "NewerVersion"},
      {R"({"format":"other","formatVersion":2,"data":{}})", "NotBackup"},
      {envelope("{}", R"("formatVersion":1.0)"), "NotBackup"},
      {envelope("{}", R"("formatVersion":0)"), "NotBackup"},
      {envelope("{}", R"("formatVersion":-1)"), "NotBackup"},
      {envelope("{}", R"("formatVersion":"1")"), "NotBackup"},
      {envelope("{}", R"("x":1)"), "NotBackup"},
      {envelope("[]"), "NotBackup"},
      {R"({"format":"varnhelm-backup","formatVersion":1})", "NotBackup"},
      {envelope(R"({"vault":null})"), "VaultInPlain"},
      {envelope(R"({"vault":{"accounts":[{"id":1}]}})"), "VaultInPlain"},
      {envelope(R"({"themes":{}})"), "NotBackup"},
      {envelope("{}") + " x", "NotBackup"},
      {envelope(R"({"themes":[],"notes":1})"), "ok false notes"},
      {envelope(R"({"themes":[],"notes":1})", R"("formatVersion":1,"sha256":")" + good_hash + "\""),
       "ok true notes"},
      {envelope(R"({"notes":1,  "themes":[]})", R"("formatVersion":1,"sha256":")" + good_hash + "\""),
       "ok true notes"},
      {envelope(R"({"themes":[],"notes":2})", R"("formatVersion":1,"sha256":")" + good_hash + "\""),
       "ok false notes"},
      {envelope(R"({"themes":[],"notes":1})", R"("formatVersion":1,"sha256":")" + [&] {
         // Digests are compared as exact text, so the same one in upper case does not match.
         std::string upper = good_hash;
         for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
         return upper;
       }() + "\""),
       "ok false notes"},
      {envelope(R"({"themes":[],"b":1,"a":2})", R"("formatVersion":1,"unknownEnvelopeKey":[])"), "ok false b,a"},
      {"\xEF\xBB\xBF" + envelope("{}", R"("formatVersion":1,"sha256":")" + data_sha256(Json::object()) + "\""),
       "ok true "},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + envelope("{}"), "NotBackup"},
      {std::string(129, '[') + std::string(129, ']'), "NotBackup"},
  };
  for (const auto& c : cases) {
    auto opened = open_bytes(bytes(c.bytes), "ignored for plain files");
    std::string outcome;
    if (!opened) {
      outcome = kind_name(opened.error());
    } else {
      outcome = std::string("ok ") + (opened->integrity_ok ? "true " : "false ");
      // Unknown names are joined in the order of the file, "b,a" here. With none, the outcome ends
      // in a space, as in "ok true ".
      for (std::size_t i = 0; i < opened->file.unknown_sections.size(); ++i) {
        outcome += (i ? "," : "") + opened->file.unknown_sections[i];
      }
    }
    EXPECT_EQ(outcome, c.outcome) << c.bytes.substr(0, 200);
  }
}

// One bad value resets the whole meta: ["a",1] as sections gives the defaults throughout. Given as
// a list, meta takes four values by position, and a fifth also gives the defaults. The members of
// app are read one by one, so a numeric version is dropped while platform stays. createdAt need
// not be a date.
TEST_F(BackupFormat, ReadsEnvelopeFieldsLeniently) {
  const struct {
    const char* rest;
    const char* meta;  // the metadata read, as JSON
    const char* created;
    const char* version;
    const char* platform;
  } cases[] = {
      {R"("meta":"x")", R"({"sections":[],"counts":{},"policyLocked":[],"includesDeviceSettings":false})", "", "", ""},
      {R"("meta":{"sections":5})", R"({"sections":[],"counts":{},"policyLocked":[],"includesDeviceSettings":false})",
       "", "", ""},
      {R"("meta":{"sections":["a",1]})", R"({"sections":[],"counts":{},"policyLocked":[],"includesDeviceSettings":false})",
       "", "", ""},
      {R"("meta":{"sections":["a"],"counts":{"b":2,"a":1},"extra":1})",
       R"({"sections":["a"],"counts":{"b":2,"a":1},"policyLocked":[],"includesDeviceSettings":false})", "", "", ""},
      {R"("meta":[["s"],{},["p"],true])",
       R"({"sections":["s"],"counts":{},"policyLocked":["p"],"includesDeviceSettings":true})", "", "", ""},
      {R"("meta":[["s"],{},["p"],true,5])",
       R"({"sections":[],"counts":{},"policyLocked":[],"includesDeviceSettings":false})", "", "", ""},
      {R"("meta":{"includesDeviceSettings":null})",
       R"({"sections":[],"counts":{},"policyLocked":[],"includesDeviceSettings":false})", "", "", ""},
      {R"("createdAt":5,"app":{"version":1,"platform":"win32"})",
       R"({"sections":[],"counts":{},"policyLocked":[],"includesDeviceSettings":false})", "", "", "win32"},
      {R"("createdAt":"yesterday","app":"x")",
       R"({"sections":[],"counts":{},"policyLocked":[],"includesDeviceSettings":false})", "yesterday", "", ""},
  };
  for (const auto& c : cases) {
    const std::string file = envelope("{}", std::string(R"("formatVersion":1,)") + c.rest);
    auto opened = open_bytes(bytes(file), std::nullopt);
    ASSERT_TRUE(opened.has_value()) << c.rest;
    const Meta& m = opened->file.meta;
    Json meta = Json::object();
    meta["sections"] = m.sections;
    meta["counts"] = m.counts;
    meta["policyLocked"] = m.policy_locked;
    meta["includesDeviceSettings"] = m.includes_device_settings;
    EXPECT_EQ(meta.dump(), c.meta) << c.rest;
    EXPECT_EQ(opened->file.created_at, c.created) << c.rest;
    EXPECT_EQ(opened->file.app_version, c.version) << c.rest;
    EXPECT_EQ(opened->file.app_platform, c.platform) << c.rest;
  }
}

// Bad JSON or a bad section inside an encrypted file gives Decrypt, where a plain file gives
// NotBackup; a byte order mark is not skipped here either. A newer version keeps its own kind. A
// null vault is accepted, and the stored hash does not count: even "wrong" leaves the file intact.
TEST_F(BackupFormat, SealedPayloadsFailAsDecryption) {
  const auto seal = [](std::string_view text) { return *crypto::encrypt(bytes(text), "pw", {8192, 1, 1}); };
  const struct {
    std::string payload;
    std::string outcome;
  } cases[] = {
      {"not json", "Decrypt"},
      {"[]", "Decrypt"},
      {envelope(R"({"themes":{}})"), "Decrypt"},
      {envelope("{}", R"("formatVersion":2)"), "NewerVersion"},
      {envelope(R"({"vault":null})", R"("formatVersion":1,"sha256":"wrong")"), "ok"},
      {"\xEF\xBB\xBF" + envelope("{}"), "Decrypt"},
  };
  for (const auto& c : cases) {
    auto opened = open_bytes(seal(c.payload), "pw");
    EXPECT_EQ(opened ? (opened->integrity_ok ? "ok" : "ok but not intact") : kind_name(opened.error()), c.outcome)
        << c.payload;
  }
}

TEST_F(BackupFormat, LimitsTheRenderedText) {
  // The settings text is sized so that the text before the line feed is
  // exactly the limit's last byte, then one byte longer.
  BackupFile f;
  f.data.settings = Json::object({{"pad", ""}});
  const std::size_t base = render_json(f, false)->size();  // line feed included
  std::string& pad = f.data.settings->at("pad").get_ref<std::string&>();
  // An 'a' needs no escape and takes one byte, and the hash keeps its length whatever the data.
  // The size is therefore base + (kMaxFile - base) = kMaxFile, line feed included.
  pad.assign(kMaxFile - base, 'a');
  auto fits = render_json(f, false);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->size(), kMaxFile);
  EXPECT_EQ(fits->view().back(), '\n');
  pad.push_back('a');
  EXPECT_EQ(render_json(f, false).error().kind(), Kind::TooLarge);
}

TEST_F(BackupFormat, ReadsFilesUpToTheLimit) {
  test_support::ScratchDir dir;
  // A valid file of exactly the limit, padded with white space.
  std::string file = envelope("{}");
  // White space after the closing brace is valid JSON, so the file grows without changing its
  // meaning.
  file.resize(kMaxFile, ' ');
  test_support::write_file(dir / "exact", file);
  auto read = read_file_limited(dir / "exact");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), kMaxFile);
  EXPECT_TRUE(open_bytes(*read, std::nullopt).has_value());
  file.push_back(' ');
  test_support::write_file(dir / "over", file);
  // The limit holds both when reading from disk and in open_bytes, which can be given bytes from
  // elsewhere.
  EXPECT_EQ(read_file_limited(dir / "over").error().kind(), Kind::TooLarge);
  EXPECT_EQ(open_bytes(bytes(file), std::nullopt).error().kind(), Kind::TooLarge);

  test_support::write_file(dir / "empty", "");
  EXPECT_EQ(read_file_limited(dir / "empty")->size(), 0u);

  const auto missing = read_file_limited(dir / "missing");
  EXPECT_EQ(missing.error().kind(), Kind::Io);
  EXPECT_TRUE(missing.error().display().starts_with("Couldn't open the file: ")) << missing.error().display();
  EXPECT_EQ(read_file_limited(dir.path()).error().kind(), Kind::Io);
  // A FIFO with no writer is refused at once instead of blocking.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const auto fifo = read_file_limited(dir / "fifo");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().kind(), Kind::Io);
  // This device never ends, so reading up to the limit would give TooLarge; Io shows that it is
  // turned away for another reason.
  EXPECT_EQ(read_file_limited("/dev/zero").error().kind(), Kind::Io);
}

TEST_F(BackupFormat, WritesOwnerOnlyFiles) {
  test_support::ScratchDir dir;
  const auto path = dir / "sub" / "backup.json";
  ASSERT_TRUE(write_file(path, bytes("first")));
  EXPECT_EQ(test_support::read_file(path), "first");
  // The mode is loosened first, so the check below shows that replacing a file brings it back to
  // 0600.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(write_file(path, bytes("second")));
  EXPECT_EQ(test_support::read_file(path), "second");
  EXPECT_EQ(test_support::file_mode(path), 0600u);
  // A folder in the way fails with the save text and stays.
  std::filesystem::create_directory(dir / "folder");
  const auto failed = write_file(dir / "folder", bytes("x"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), Kind::Io);
  EXPECT_TRUE(failed.error().display().starts_with("Couldn't save the file: ")) << failed.error().display();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
}

TEST_F(BackupFormat, ScrubsEveryText) {
  Json v = parsed(R"({"a":"secret","b":[1,"x",{"c":"long enough to live on the heap"}],"d":null})");
  std::string& heap = v["b"][2]["c"].get_ref<std::string&>();
  // Address and capacity are saved first because the string is empty afterwards. The loop below
  // reads through this address, so scrub must zero the buffer without releasing it.
  const char* bytes_at = heap.data();
  const std::size_t capacity = heap.capacity();
  scrub(v);
  // Keys are zeroed too, in place.
  EXPECT_EQ(v.dump(), R"({"\u0000":"","\u0000":[1,"",{"\u0000":""}],"\u0000":null})");
  // Runs to the capacity, not the length, so spare bytes behind the text are checked too.
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(bytes_at[i], '\0') << i;
}

// An error made from a kind looks its text up when display is called, so e, made under English,
// shows Korean after the switch. One made by other() keeps the text it was given.
TEST_F(BackupFormat, ShowsErrorsInTheCurrentLanguage) {
  EXPECT_EQ(PortError(Kind::Decrypt).display(), "The password is wrong or the file is damaged.");
  const PortError e(Kind::NotBackup);
  orv_i18n::set_language("ko");
  EXPECT_EQ(e.display(), "Varnhelm 백업 파일이 아닙니다.");
  EXPECT_EQ(PortError::other("as made").display(), "as made");
}

}  // namespace
}  // namespace orv_store::portability::format
