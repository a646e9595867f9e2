// Records and texts that need no server: entry JSON, the number rule, error
// messages, account files, tree-run summaries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "orv_core/jsjson.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/accounts.hpp"
#include "orv_sftp/entry.hpp"
#include "orv_sftp/op_error.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/tree.hpp"

namespace orv_sftp {
namespace {

using orv_core::Json;
using orv_core::jsjson::to_js_compact;
using orv_ssh::sftp::ClientError;

// For tests that compare rendered English text. The language set here outlives a single test, so
// it is set again before each one instead of relying on what ran earlier.
class English : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
};

TEST(FileEntryJson, KeysInOrderOptionalsLeftOutExactIntegers) {
  FileEntry file;
  file.name = "a.txt";
  file.kind = FileKind::File;
  // The largest unsigned 64-bit value has no exact double, so it comes out digit for digit only if
  // the size stays an integer all the way to the text.
  file.size = 18446744073709551615ull;
  file.mtime = 1700000000000;
  // JSON has no octal: 0644 is 6*64 + 4*8 + 4, hence the 420 below.
  file.mode = 0644;
  file.uid = 1000;
  EXPECT_EQ(to_js_compact(to_json(file)),
            R"({"name":"a.txt","kind":"file","size":18446744073709551615,"mtime":1700000000000,"mode":420,"uid":1000})");
  FileEntry link;
  link.name = "l";
  link.kind = FileKind::Link;
  link.gid = 5;
  // An optional that is set to false is still written, while one that was never set (uid here)
  // leaves no key at all.
  link.link_to_dir = false;
  EXPECT_EQ(to_js_compact(to_json(link)), R"({"name":"l","kind":"link","size":0,"mtime":0,"mode":0,"gid":5,"linkToDir":false})");
  EXPECT_EQ(to_js_compact(to_json(DirListing{"/e", {}})), R"({"path":"/e","entries":[]})");
}

TEST(FileEntryJson, SerNumTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    const char* out;
    bool integer;
  };
  // Whole numbers up to 2^53 - 1 become JSON integers and print without a fraction; negative zero
  // loses its sign. NaN and infinity have no JSON form and become null.
  for (auto [in, out, integer] : {Case{9007199254740991.0, "9007199254740991", true}, Case{nan, "null", false},
                                  Case{inf, "null", false}, Case{-0.0, "0", true}, Case{-5, "-5", true},
                                  Case{1.5, "1.5", false}, Case{0, "0", true}}) {
    Json v = ser_num(in);
    EXPECT_EQ(to_js_compact(v), out) << in;
    EXPECT_EQ(v.is_number_integer(), integer) << in;
  }
  // 2^53 is the first whole number past the exact range, so it stays a float.
  EXPECT_TRUE(ser_num(9007199254740992.0).is_number_float());
  EXPECT_TRUE(ser_opt_num(std::nullopt).is_null());
}

TEST_F(English, SftpErrorTable) {
  using K = ClientError::Kind;
  // Builds a failure the server reported itself, with its status number and optional text. The
  // lambda `other` below builds failures of the client's own kinds, whose status number is just 0.
  auto st = [](orv_ssh::sftp::Status s, std::string text = {}) {
    return ClientError{K::Status, static_cast<std::uint32_t>(s), std::move(text), "en"};
  };
  auto other = [](K kind, std::string text = {}) { return ClientError{kind, 0, std::move(text), {}}; };
  using S = orv_ssh::sftp::Status;
  struct Case {
    ClientError e;
    std::string path;
    std::string message;
    bool code;
  };
  // A path, when given, is appended after a colon. Under Failure the server's text goes in
  // brackets, except that the Korean text replaces the general sentence. Permission denial comes
  // from the status number alone: "nope" is dropped there, and "permission trouble" under Failure
  // does not turn into a denial. Protocol errors are sorted by their text, and "Session Closed"
  // shows that letter case does not matter.
  const std::vector<Case> cases = {
      {st(S::NoSuchFile), "/x/y", "Path not found: /x/y", false},
      {st(S::PermissionDenied, "nope"), "", "Permission denied", true},
      {st(S::Failure, "Failure"), "", "The operation failed (Failure)", false},
      {st(S::Failure), "", "The operation failed", false},
      {st(S::Failure, "permission trouble"), "", "The operation failed (permission trouble)", false},
      {st(S::Failure, "디스크 오류"), "/a", "디스크 오류: /a", false},
      {st(S::ConnectionLost), "", "The connection was lost", false},
      {st(S::NoConnection), "", "The connection was lost", false},
      {other(K::Timeout), "", "The connection was lost", false},
      {other(K::Io, "reset"), "", "The connection was lost", false},
      {other(K::Protocol, "Session Closed"), "", "The connection was lost", false},
      {other(K::Protocol, "the channel went"), "", "The connection was lost", false},
      {other(K::Protocol, ""), "", "The operation failed", false},
      {other(K::Protocol, "Bad message"), "/a", "The server sent a malformed reply: /a", false},
      {other(K::Protocol, "Unsupported SFTP version 4"), "", "The operation failed (Unsupported SFTP version 4)", false},
      {other(K::UnexpectedPacket), "", "The server sent a malformed reply", false},
      {other(K::ListingTooLong), "/big",
       "The folder listing was stopped: the server sent more than 1,000,000 names or 256 MiB of names: /big", false},
  };
  for (const auto& c : cases) {
    auto e = names::sftp_error(c.e, c.path);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.code.has_value(), c.code) << c.message;
    // The code lets callers recognise a denial without reading translated text; the other rows
    // must leave it unset.
    if (c.code) {
      EXPECT_EQ(*e.code, "permission_denied");
    }
  }
  EXPECT_EQ(names::not_ready(), "The SFTP connection is not ready or was lost.");
}

TEST(SftpErrorKorean, RendersInTheCurrentLanguage) {
  orv_i18n::set_language("ko");
  EXPECT_EQ(names::sftp_error(ClientError{ClientError::Kind::Timeout, 0, {}, {}}).message, "연결이 끊어졌습니다");
  // One failure is kept with its path while the total is 3, so the text names that one and counts
  // the other 2.
  remote::TreeRun run{{{"/a/b", "x"}}, 0, 3};
  EXPECT_EQ(run.describe("/a"), "x (/a/b) 외 2건");
  EXPECT_EQ(orv_i18n::Msg("be.sftp.remote.readOnlyBlocked").arg("top", "/C:/a").render(),
            "읽기 전용 파일이라 Windows가 삭제를 막았습니다. 우클릭 메뉴의 '읽기 전용 풀기' 뒤 다시 삭제하세요: /C:/a");
  // Asks for English while Korean is still the current language, so the argument has to win over
  // the setting.
  EXPECT_EQ(orv_i18n::Msg("be.sftp.remote.deleteDeniedWindows").arg("top", "/C:/d").render_in("en"),
            "Permission denied. On Windows servers a folder can't be deleted while it holds read-only files or "
            "another program is using it: /C:/d");
  // The setting outlives this test, so English is put back for tests that do not use the English
  // fixture.
  orv_i18n::set_language("en");
}

TEST_F(English, TreeRunDescribeAndPathResultJson) {
  // A failure on the very path that was asked for is shown without its path, since the caller
  // already knows it. A failure further down is named in brackets, followed by the total less one,
  // with "error" in the singular for 1.
  remote::TreeRun one{{{"/srv", "Permission denied"}}, 0, 1};
  EXPECT_EQ(one.describe("/srv"), "Permission denied");
  remote::TreeRun two{{{"/srv/a/b", "Permission denied"}}, 0, 2};
  EXPECT_EQ(two.describe("/srv"), "Permission denied (/srv/a/b) and 1 more error");
  remote::TreeRun three{{{"/srv/a/b", "Permission denied"}}, 0, 3};
  EXPECT_EQ(three.describe("/srv"), "Permission denied (/srv/a/b) and 2 more errors");
  EXPECT_EQ(to_js_compact(remote::to_json(remote::PathResult::success("/a"))), R"({"path":"/a","ok":true})");
  EXPECT_EQ(to_js_compact(remote::to_json(remote::PathResult::fail("/a", "no"))), R"({"path":"/a","ok":false,"error":"no"})");
}

TEST(AccountFiles, ParseIdFileTable) {
  // The third field is read as a number in several notations: 0x3E9 is 1001, 1002.0 is 1002 and
  // 0x-A is -10. Fractions, 1e16, words and "+-3" yield no entry, and neither do comment lines,
  // lines with too few fields or an empty name. CRLF line ends are accepted.
  const std::string text =
      "root:x:0:0:root:/root:/bin/sh\r\n"
      "# comment:x:5\n"
      "two:fields\n"
      "\n"
      "alice:x:1000:1000::/home/alice:/bin/sh\n"
      "dup:x:1000:1\n"
      "hex:x:0x3E9\n"
      "dec:x:1002.0\n"
      "exp:x:1e3\n"
      "half:x:1.5\n"
      "big:x:1e16\n"
      "word:x:abc\n"
      "blank:x:   \n"
      "neg:x:-2\n"
      "neghex:x:0x-A\n"
      "plusminus:x:+-3\n"
      ":x:77\n"
      "noid:x:\n";
  Json m = names::parse_id_file(text);
  EXPECT_EQ(to_js_compact(m),
            R"({"0":"root","1000":"alice","1001":"hex","1002":"dec","-2":"neg","-10":"neghex"})");
  // 1e3 repeats 1000 and "blank" gives 0, which root holds: first line wins.
}

TEST(AccountFiles, AccountIds) {
  // alice appears twice in passwd and the first line decides, giving uid 1000 and primary group
  // 100. In the group file her name has spaces around it in one member list, and group 100 comes
  // up again.
  const std::string passwd = "bob:x:1001:1001::/:/bin/sh\r\nalice:x:1000:100::/:/bin/sh\r\nalice:x:5:5::/:/bin/sh\n";
  const std::string group = "users:x:100:\nwheel:x:10: alice , bob\nstaff:x:50:carol,alice\nagain:x:100:alice\n";
  auto ids = remote::account_ids("alice", passwd, group);
  ASSERT_TRUE(ids.uid);
  EXPECT_EQ(*ids.uid, 1000u);
  // The primary group leads, then the groups that list the user in file order, without repeats:
  // 100 from passwd, 10 from wheel, 50 from staff.
  EXPECT_EQ(ids.gids, (std::vector<std::uint32_t>{100, 10, 50}));
  EXPECT_EQ(remote::account_ids("alice", passwd, "").gids, (std::vector<std::uint32_t>{100}));
  // The uid of an account is read more strictly than the ids of the name table: "1000 " with a
  // trailing space gives no uid here, yet parse_id_file accepts the same line at the end of this
  // test.
  EXPECT_FALSE(remote::account_ids("bob", "bob:x:1000 :1:\n", "").uid);
  EXPECT_FALSE(remote::account_ids("", passwd, group).uid);
  // An empty user name is compared like any other, so it matches a line whose name field is empty.
  EXPECT_EQ(*remote::account_ids("", ":x:7:7\n", "").uid, 7u);
  EXPECT_TRUE(names::parse_id_file("bob:x:1000 :1:\n").contains("1000"));
}

TEST(AccountFiles, ArbitraryBytesNeverBreakTheParsers) {
  // The fixed seed produces the same texts on every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  // Mixes separators, line ends and number characters with two bytes that cannot form valid UTF-8
  // here.
  const std::string alphabet = "ab:x0123456789+-.eE \t\r\n,#\xff\xc3";
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 200, ' ');
    for (auto& ch : text) ch = alphabet[rng() % alphabet.size()];
    Json m = names::parse_id_file(text);
    for (const auto& [key, name] : m.items()) {
      EXPECT_FALSE(key.empty());
      EXPECT_TRUE(name.is_string());
    }
    auto ids = remote::account_ids("a", text, text);
    // A group id needs at least one byte of text, so a longer list would mean that ids were made
    // up or repeated.
    EXPECT_LE(ids.gids.size(), text.size());
  }
}

TEST(FsErrors, LocalKinds) {
  using K = fs::FsError::Kind;
  EXPECT_EQ(fs::FsError::from(std::make_error_code(std::errc::no_space_on_device)).kind, K::NoSpace);
  EXPECT_EQ(fs::FsError::from(std::make_error_code(std::errc::no_such_file_or_directory)).kind, K::NotFound);
  EXPECT_EQ(fs::FsError::from(std::make_error_code(std::errc::permission_denied)).kind, K::PermissionDenied);
  EXPECT_EQ(fs::FsError::from(std::make_error_code(std::errc::io_error)).kind, K::Other);
  // Status 2 is the protocol's "no such file"; with no text from the server, a standard message is
  // filled in.
  auto st = fs::FsError::from(ClientError{ClientError::Kind::Status, 2, "", ""});
  EXPECT_EQ(st.kind, K::NotFound);
  EXPECT_EQ(st.message, "No such file");
}

}  // namespace
}  // namespace orv_sftp
