/*
 * Checks how user names, host names and home folders in text are replaced by numbered tags. An
 * Identities object is built from known hosts and users, picks up more names through learn and
 * mask, and gives a name the same tag from then on. Users and hosts are numbered separately, by
 * first replacement. The order of calls on one object thus decides the expected numbers, and
 * adding a line in the middle of a test can shift the later ones.
 */
#include "orv_diag/mask.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orv_diag::redact::Identities;
using orv_diag::redact::is_common_name;
using orv_diag::redact::is_loopback_name;
using orv_diag::redact::looks_like_version;

struct Case {
  std::string input;
  std::string expected;
};

// Each case starts from a fresh masker without known names.
void expect_fresh(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // A new object restarts both counters, so no row's tags depend on the rows before it.
    Identities ids({}, {});
    EXPECT_EQ(ids.mask(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(Mask, KnownNamesWithDomainLabelsAndWordEdges) {
  Identities ids({"db1"}, {"alice"});
  EXPECT_EQ(ids.mask("Connecting to db1.corp.lan as alice"), "Connecting to host-1 as user-1");
  // Letters, underscores and hyphens next to a name make it part of a longer word, so those stay.
  // Host names ignore case; user names, in the next check, don't.
  EXPECT_EQ(ids.mask("xdb1 db1-backup DB1 db1. _db1 db1é"), "xdb1 db1-backup host-1 host-1. _db1 db1é");
  EXPECT_EQ(ids.mask("Alice alice"), "Alice user-1");
  EXPECT_EQ(ids.mask(""), "");
}

TEST(Mask, ListsAreCleanedAndLongestNamesGoFirst) {
  // Entries are trimmed, and duplicates, one-letter names, loopback hosts and common accounts such
  // as root are left out, so they use up no number.
  Identities ids({" db1 ", "DB1", "x", "localhost", "127.0.0.1", "db1.corp"},
                 {"al", "a", "root", "Admin", "alice", "alice"});
  // "db1.corp" is longer and listed before "db1"; "DB1" is a duplicate.
  EXPECT_EQ(ids.mask("db1.corp db1 localhost"), "host-1 host-2 localhost");
  EXPECT_EQ(ids.mask("alice al a root admin"), "user-1 user-2 a root admin");
}

TEST(Mask, ProfileAndHomeFoldersAndLearnedNames) {
  Identities ids({}, {});
  EXPECT_EQ(ids.mask(R"(C:\Users\Alice\AppData and Alice)"), R"(~\AppData and user-1)");
  EXPECT_EQ(ids.mask("c:/users/bob/x"), "~/x");
  EXPECT_EQ(ids.mask("cd /home/carol/src; /Users/dave"), "cd ~/src; ~");
  EXPECT_EQ(ids.mask("x/home/eve stays"), "x/home/eve stays");
  // Longer names are replaced first, so carol is tagged before bob.
  EXPECT_EQ(ids.mask("bob and carol"), "user-3 and user-2");
}

TEST(Mask, LearnedBeforeMaskingReachesEveryText) {
  Identities ids({}, {});
  ids.learn("log: /home/frank/.ssh");
  // What follows the first @ is a version, so pkg isn't learned as a user. Existing tags are
  // skipped too, which leaves user-1 free for frank.
  ids.learn("pkg@2.0.1 user-5@host-2");
  EXPECT_EQ(ids.mask("frank logged in; pkg stays"), "user-1 logged in; pkg stays");
}

TEST(Mask, FreeTextForms) {
  // Numeric ports survive, but the named port in server=db1:http goes with the value. Loopback
  // addresses, clock times and dotted numbers with five parts stay as they are.
  expect_fresh({
      {"root@10.0.0.5", "root@host-1"},
      {"pkg@2.0.1", "pkg@2.0.1"},
      {"mail bob.smith@example.com now", "mail user-1@host-1 now"},
      {"https://DB1.Corp.lan./x", "https://host-1/x"},
      {"http://localhost:3000 http://[::1]:8080/", "http://localhost:3000 http://[::1]:8080/"},
      {"http://[fe80::1]/ and fe80::1", "http://[host-1]/ and host-2"},
      {"ssh://alice@srv:22/", "ssh://user-1@host-1:22/"},
      {"10.0.0.5 127.0.0.1 127.1.2.3 0.0.0.0", "host-1 127.0.0.1 127.1.2.3 0.0.0.0"},
      {"10.0.0.1.5 2.10.0.0.1", "10.0.0.1.5 2.10.0.0.1"},
      {"2001:db8::1: at 12:30:45 and ::", "host-1: at 12:30:45 and ::"},
      {"addr=[fe80::1]:22", "addr=[host-1]:22"},
      {"login=alice ssh_user=root", "login=user-1 ssh_user=root"},
      {"peer=10.0.0.7:22)", "peer=host-1:22)"},
      {"server=db1:http", "server=host-1"},
      {R"(host="db2" Host=DB2.)", R"(host="host-1" Host=host-1)"},
      {"user-1@host-2 host=host-2", "user-1@host-2 host=host-2"},
  });
}

TEST(Mask, HostKeysIgnoreCaseAndTrailingDots) {
  Identities ids({}, {});
  EXPECT_EQ(ids.host_tag("DB1.Corp.lan"), "host-1");
  EXPECT_EQ(ids.host_tag("db1.corp.lan."), "host-1");
  // Something that is already a tag comes back without its dot and takes no number, so "other"
  // below still gets host-2.
  EXPECT_EQ(ids.host_tag("host-7."), "host-7");
  EXPECT_EQ(ids.host_tag("LocalHost"), "LocalHost");
  EXPECT_EQ(ids.host_tag("other"), "host-2");
  EXPECT_EQ(ids.user_tag("Bob"), "user-1");
  EXPECT_EQ(ids.user_tag("bob"), "user-2");
  // The common-name check ignores case, although user tags distinguish Bob from bob.
  EXPECT_EQ(ids.user_tag("ROOT"), "ROOT");
  EXPECT_EQ(ids.mask_host_value(""), "");
  EXPECT_EQ(ids.mask_user_value(""), "");
  EXPECT_EQ(ids.mask_user_value("Bob"), "user-1");
}

TEST(Mask, SearchThatGivesUpOmitsTheWholeText) {
  Identities ids({}, {});
  EXPECT_EQ(ids.mask("u@b" + std::string(5000, '.')), "[omitted]");
  // The abandoned text left no tags behind, so numbering still starts at 1.
  EXPECT_EQ(ids.mask("fine@example.org"), "user-1@host-1");
}

TEST(NameTests, CommonLoopbackAndVersions) {
  EXPECT_TRUE(is_common_name("Administrator"));
  EXPECT_TRUE(is_common_name("LOCALHOST"));
  EXPECT_FALSE(is_common_name("alice"));
  EXPECT_TRUE(is_loopback_name("LocalHost"));
  EXPECT_TRUE(is_loopback_name("::1"));
  // Only the name check is this narrow; mask leaves other 127 addresses alone, as FreeTextForms
  // shows.
  EXPECT_FALSE(is_loopback_name("127.0.0.2"));
  // Too few or too many parts, a part above 255 or a leading zero rule out an IPv4 address.
  for (const char* v : {"10", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4"}) {
    EXPECT_TRUE(looks_like_version(v)) << v;
  }
  for (const char* v : {"10.0.0.1", "", "1..2", "1.2.", "v1.2", "0.0.0.0"}) {
    EXPECT_FALSE(looks_like_version(v)) << v;
  }
}

}  // namespace
