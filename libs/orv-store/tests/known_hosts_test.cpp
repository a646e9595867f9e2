/*
 * Tests a store that remembers host keys and TLS certificate digests in a JSON file, under ids of
 * the form "[host]:port". The free functions behind it come first: ids, key algorithm names,
 * fingerprints and the sort order. The KnownHostsFile tests then give each case its own directory,
 * load the store, and follow check, trust, list, remove and apply through memory and file.
 * Fingerprints are compared with what ssh-keygen and openssl print. The last tests cover writes
 * that fail and a file that cannot be loaded.
 */
#include "orv_store/known_hosts.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>

#include "support.hpp"

namespace {

using namespace orv_store::known_hosts;
using store_test::compact;
using store_test::J;

using Bytes = std::vector<std::uint8_t>;

Bytes base64_decode(std::string_view text) {
  // Every four characters decode to three bytes; the extra three leave room for a length that is
  // not a multiple of four.
  Bytes out(text.size() * 3 / 4 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes, so one byte is taken off per "=": "QQ==" reports
  // 3 and leaves 1.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --len;
  out.resize(len);
  return out;
}

// Returns what the command prints, without trailing line ends. A command that cannot be started
// yields empty text, and its exit status is not looked at.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// An SSH key blob: the length-prefixed algorithm name and some key bytes.
Bytes blob_of(std::string_view algorithm) {
  Bytes b(4 + algorithm.size() + 40, 1);
  // The length is four bytes, most significant first, and the vector was filled with ones.
  // "ssh-ed25519" thus starts with 0, 0, 0, 11. One byte holds names of up to 255 characters.
  b[0] = b[1] = b[2] = 0;
  b[3] = static_cast<std::uint8_t>(algorithm.size());
  std::copy(algorithm.begin(), algorithm.end(), b.begin() + 4);
  return b;
}

TEST(KnownHostFunctions, IdsAlgorithmsAndLocaleOrder) {
  // The port is part of the id even when it is 22, and the brackets keep the colons of an IPv6
  // address apart from it.
  EXPECT_EQ(host_id("Host.Example", 22), "[host.example]:22");
  EXPECT_EQ(host_id("Db1.Example", 2222), "[db1.example]:2222");
  EXPECT_EQ(host_id("::1", 22), "[::1]:22");
  EXPECT_EQ(host_id("\u0130X", 1), "[i\u0307x]:1");  // full lower-case mapping

  EXPECT_EQ(key_algorithm(blob_of("ssh-ed25519")), "ssh-ed25519");
  // 0xE1 without its top bit is 0x61, the letter "a".
  EXPECT_EQ(key_algorithm(Bytes{0, 0, 0, 3, 0xE1, 'b', 'c'}), "abc");  // high bit cleared
  // A name length of 1 to 63 is accepted. Zero, 64, a length beyond the bytes present and a blob
  // too short for its length field all give "unknown" and no read past the end.
  EXPECT_EQ(key_algorithm(Bytes{0, 0, 0, 64}), "unknown");
  EXPECT_EQ(key_algorithm(Bytes{0, 0, 0, 0}), "unknown");
  EXPECT_EQ(key_algorithm(Bytes{0, 0, 0, 5, 'a'}), "unknown");
  EXPECT_EQ(key_algorithm(Bytes{0, 0}), "unknown");
  Bytes long_name{0, 0, 0, 63};
  long_name.insert(long_name.end(), 63, 'x');
  EXPECT_EQ(key_algorithm(long_name), std::string(63, 'x'));

  std::array<std::uint8_t, 32> digest{};
  const std::string fp = tls_fingerprint(digest);
  // 32 bytes make 44 base64 characters, the last of them padding. Dropping that leaves 43 after
  // the seven of "SHA256:".
  EXPECT_EQ(fp.size(), 7u + 43u);
  EXPECT_EQ(fp.find('='), std::string::npos);
  EXPECT_EQ(fp, "SHA256:" + std::string(43, 'A'));

  // Punctuation sorts before digits and digits before letters. Case matters after the letter
  // itself, with lower case first, so the order is a, A, b, where plain byte order would give A,
  // a, b. An accented letter comes after z.
  auto less = [](std::string_view a, std::string_view b) { return locale_cmp(a, b) < 0; };
  EXPECT_TRUE(less("_x", "1host"));
  EXPECT_TRUE(less("-", ","));
  EXPECT_TRUE(less("$", "0"));
  EXPECT_TRUE(less("9", "a"));
  EXPECT_TRUE(less("a", "A"));
  EXPECT_TRUE(less("A", "b"));
  EXPECT_TRUE(less("z", "\u00E9"));
  EXPECT_TRUE(less("ab", "abc"));
  EXPECT_TRUE(less(" ", "a"));
  EXPECT_TRUE(locale_cmp("\u00C9", "\u00E9") > 0);
  EXPECT_TRUE(locale_cmp("Ab", "Ab") == 0);
}

class KnownHostsFile : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "known_hosts.json"; }
  // A failed ASSERT here leaves this helper but not the calling test, which then carries on with a
  // store that was not loaded.
  void load(std::string_view text) {
    store_test::write_file(file(), text);
    auto loaded = store_.load();
    ASSERT_TRUE(loaded) << loaded.error().display();
  }
  // Must stay declared before store_, whose initializer uses it; members are built in declaration
  // order.
  store_test::TempDir dir_;
  KnownHosts store_{dir_ / "known_hosts.json"};
};

TEST_F(KnownHostsFile, FingerprintsMatchSshKeygen) {
  if (!store_test::have_program("ssh-keygen")) GTEST_SKIP() << "ssh-keygen is not installed";
  // No file exists yet. Loading then succeeds with no entries.
  ASSERT_TRUE(store_.load());
  for (const char* type : {"ed25519", "rsa", "ecdsa"}) {
    const auto key = dir_ / (std::string("key_") + type);
    ASSERT_EQ(std::system(("ssh-keygen -q -t " + std::string(type) + " -N '' -C test -f " +
                           key.string() + " >/dev/null 2>&1")
                              .c_str()),
              0);
    // The public key file holds the algorithm name, the base64 blob and the comment, separated by
    // spaces.
    const std::string pub = store_test::read_file(key.string() + ".pub");
    const auto first_space = pub.find(' ');
    const std::string name = pub.substr(0, first_space);
    const std::string b64 =
        pub.substr(first_space + 1, pub.find(' ', first_space + 1) - first_space - 1);
    const Bytes blob = base64_decode(b64);
    const std::string listed = run("ssh-keygen -lf " + key.string() + ".pub");
    // Cuts the fingerprint out between the bit count and the comment "test" given to ssh-keygen
    // above. In "256 SHA256:abc test (ED25519)" the spaces are at 3 and 14, so 10 characters are
    // taken from position 4.
    const std::string expected =
        listed.substr(listed.find(' ') + 1, listed.find(" test") - listed.find(' ') - 1);
    EXPECT_EQ(fingerprint(blob), expected) << type;
    EXPECT_EQ(key_algorithm(blob), name) << type;

    // The capital letter checks that the stored id and later lookups use the same folded host
    // name.
    const std::string host = std::string("Host-") + type;
    EXPECT_EQ(store_.check(host, 22, blob).outcome, HostKeyCheck::Outcome::Unknown);
    ASSERT_TRUE(store_.trust_at(host, 22, blob, 1700000000000));
    EXPECT_EQ(store_.check(host, 22, blob).outcome, HostKeyCheck::Outcome::Match);
    const Json entry = store_.entries()[host_id(host, 22)];
    EXPECT_EQ(entry["algorithm"], name);
    EXPECT_EQ(entry["fingerprint"], expected);
  }
  // Owner read and write, with no access for others.
  EXPECT_EQ(store_test::file_mode(file()), 0600u);
}

TEST_F(KnownHostsFile, PinsMatchOpensslFingerprint) {
  if (!store_test::have_program("openssl")) GTEST_SKIP() << "openssl is not installed";
  const auto pem = dir_ / "c.pem";
  ASSERT_EQ(
      std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                   "-subj /CN=test -days 1 -keyout " +
                   (dir_ / "k.pem").string() + " -out " + pem.string() + " >/dev/null 2>&1")
                      .c_str()),
      0);
  ASSERT_EQ(std::system(("openssl x509 -in " + pem.string() + " -outform DER -out " +
                         (dir_ / "c.der").string())
                            .c_str()),
            0);
  const std::string der = store_test::read_file(dir_ / "c.der");
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_Digest(der.data(), der.size(), digest.data(), &len, EVP_sha256(), nullptr);
  // openssl prints "sha256 Fingerprint=AB:CD:..."
  std::string hex = run("openssl x509 -in " + pem.string() + " -noout -fingerprint -sha256");
  hex = hex.substr(hex.find('=') + 1);
  Bytes from_openssl;
  // Each byte is two hex digits and a colon, hence steps of three; the last pair has no colon
  // after it.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
    from_openssl.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  // Confirms the digest computed here against openssl's own before the store is tested with it.
  ASSERT_EQ(from_openssl, Bytes(digest.begin(), digest.end()));

  ASSERT_TRUE(store_.load());
  EXPECT_EQ(store_.check_pinned("rdp-tls", "Desk", 3389, digest).outcome,
            HostKeyCheck::Outcome::Unknown);
  ASSERT_TRUE(store_.trust_pinned("rdp-tls", "Desk", 3389, digest));
  EXPECT_EQ(store_.check_pinned("rdp-tls", "desk", 3389, digest).outcome,
            HostKeyCheck::Outcome::Match);
  // The digest is the same but the kind is not, and that alone counts as a change. The stored and
  // the presented fingerprint are then equal, so comparing those two would not explain the
  // outcome.
  const auto other = store_.check_pinned("vnc-tls", "desk", 3389, digest);
  EXPECT_EQ(other.outcome, HostKeyCheck::Outcome::Changed);
  EXPECT_EQ(other.stored, tls_fingerprint(digest));
  // Read back from the file, which shows that trusting wrote the entry and did not merely keep it
  // in memory.
  const Json entry = store_test::read_json(file())["[desk]:3389"];
  EXPECT_EQ(entry["algorithm"], "x509-sha256");
  EXPECT_EQ(entry["kind"], "rdp-tls");
  EXPECT_EQ(entry["fingerprint"], tls_fingerprint(digest));
}

TEST_F(KnownHostsFile, ChecksOnOddEntries) {
  // An entry that is not an object or lacks a fingerprint still marks the host as known. The
  // outcome is Changed with an empty stored fingerprint, not Unknown, so a damaged entry never
  // makes a host look new.
  load(R"({"[five]:22":5,"[nofp]:22":{"algorithm":"x"}})");
  const Bytes blob = blob_of("ssh-ed25519");
  auto five = store_.check("five", 22, blob);
  EXPECT_EQ(five.outcome, HostKeyCheck::Outcome::Changed);
  EXPECT_EQ(five.stored, "");
  EXPECT_EQ(five.presented, fingerprint(blob));
  EXPECT_EQ(store_.check("nofp", 22, blob).outcome, HostKeyCheck::Outcome::Changed);
  auto unknown = store_.check("new", 22, blob);
  EXPECT_EQ(unknown.outcome, HostKeyCheck::Outcome::Unknown);
  EXPECT_EQ(unknown.presented, fingerprint(blob));
}

TEST_F(KnownHostsFile, TrustKeepsOrMembersOfEarlierEntry) {
  load(R"({"[a]:22":{"fingerprint":"old","kind":"rdp-tls","note":"n"},"[b]:22":{}})");
  // trust_at replaces algorithm, fingerprint and addedAt and puts them first, then keeps the other
  // members, here kind and note. The entry holds its place before "[b]:22".
  ASSERT_TRUE(store_.trust_at("a", 22, blob_of("ssh-rsa"), 5));
  EXPECT_EQ(compact(store_.entries()),
            R"({"[a]:22":{"algorithm":"ssh-rsa","fingerprint":")" +
                fingerprint(blob_of("ssh-rsa")) +
                R"(","addedAt":5,"kind":"rdp-tls","note":"n"},"[b]:22":{}})");
  std::array<std::uint8_t, 32> digest{};
  // trust_pinned starts the entry afresh, so the note goes, and it takes addedAt from the clock,
  // where trust_at was handed 5.
  ASSERT_TRUE(store_.trust_pinned("vnc-tls", "a", 22, digest));
  const Json a = store_.entries()["[a]:22"];
  EXPECT_FALSE(a.contains("note"));
  EXPECT_EQ(a["kind"], "vnc-tls");
  EXPECT_GT(a["addedAt"].get<std::int64_t>(), 1700000000000);
}

TEST_F(KnownHostsFile, ListSortsAndSkipsMalformedIds) {
  // Skipped are ids with a port that is not a number, is empty or is too large, without brackets,
  // or with a line break in the host. A wrong value, such as null or 5, does not hide an entry.
  // The host decides the order before the port, so "[a]:2222" precedes "[A]:22".
  load(R"({"[b]:22":{"algorithm":"x","fingerprint":"f","addedAt":1},"[a]:2222":{},"[a]:22":null,
           "[_x]:22":5,"[1host]:22":{"kind":7},"[A]:22":{"kind":"rdp-tls"},"[h]:x22":{},"h:22":{},
           "[h]:":{},"[l\nf]:22":{},"[h]:99999999999999999999":{},"[h]:1]:22":{}})");
  std::vector<std::string> ids;
  for (const auto& i : store_.list()) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"[_x]:22", "[1host]:22", "[a]:22", "[a]:2222", "[A]:22",
                                           "[b]:22", "[h]:1]:22"}));
  const auto list = store_.list();
  EXPECT_EQ(
      compact(list[5].to_json()),
      R"({"id":"[b]:22","host":"b","port":22,"algorithm":"x","fingerprint":"f","addedAt":1})");
  // Missing members appear as empty text or null, while kind is left out altogether.
  EXPECT_EQ(
      compact(list[0].to_json()),
      R"({"id":"[_x]:22","host":"_x","port":22,"algorithm":"","fingerprint":"","addedAt":null})");
  EXPECT_EQ(list[4].kind, "rdp-tls");
  // A kind that is not a string, here 7, reads as absent.
  EXPECT_FALSE(list[1].kind);
  // The id splits at its last "]:", so the host keeps the earlier one.
  EXPECT_EQ(list[6].host, "h]:1");

  // An id that list() skips cannot be removed either: the call succeeds and reports that nothing
  // was found.
  auto missing = store_.remove("[h]:x22");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto removed = store_.remove("[a]:2222");
  // The outer result tells whether the operation worked, the inner one whether there was such an
  // entry.
  ASSERT_TRUE(removed && *removed);
  EXPECT_EQ((*removed)->port, 2222u);
  EXPECT_FALSE(store_test::read_json(file()).contains("[a]:2222"));
  EXPECT_TRUE(store_test::read_json(file()).contains("[h]:x22"));  // kept in the file
}

TEST_F(KnownHostsFile, ApplyEntriesRemovesThenPuts) {
  load(R"({"[a]:22":{"v":1},"[b]:22":{"v":2}})");
  // "[a]:22" is in both lists. It is removed first and then added at the end, while "[b]:22" is
  // replaced in place. Putting before removing would lose the new "[a]:22".
  ASSERT_TRUE(store_.apply_entries({{"[a]:22", J(R"({"v":3})")}, {"[b]:22", J("5")}}, {"[a]:22"}));
  EXPECT_EQ(compact(store_.entries()), R"({"[b]:22":5,"[a]:22":{"v":3}})");
}

TEST_F(KnownHostsFile, FailedWriteTrustsNothing) {
  load(R"({"[a]:22":{"fingerprint":"x"}})");
  // Writes are refused after loading, so the store has good entries in memory when its file can no
  // longer be changed.
  store_test::refuse_writes(file());
  const Bytes blob = blob_of("ssh-ed25519");
  EXPECT_FALSE(store_.trust_at("new", 22, blob, 1));
  // A key that could not be saved must not count as trusted in memory either, or the answer would
  // differ after a restart.
  EXPECT_EQ(store_.check("new", 22, blob).outcome, HostKeyCheck::Outcome::Unknown);
  std::array<std::uint8_t, 32> digest{};
  EXPECT_FALSE(store_.trust_pinned("rdp-tls", "new", 3389, digest));
  EXPECT_EQ(store_.check_pinned("rdp-tls", "new", 3389, digest).outcome,
            HostKeyCheck::Outcome::Unknown);
  EXPECT_FALSE(store_.remove("[a]:22"));
  EXPECT_FALSE(store_.apply_entries({}, {"[a]:22"}));
  EXPECT_TRUE(store_.entries().contains("[a]:22"));
}

TEST_F(KnownHostsFile, BadFileIsRefusedAndNotOverwritten) {
  // Valid JSON, but an array where the store expects an object.
  store_test::write_file(file(), "[1]");
  auto loaded = store_.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().key(), "be.store.knownHosts.badFile");
  // After a failed load the store refuses to write, since saving its empty state would destroy
  // what the file holds.
  EXPECT_FALSE(store_.trust_at("h", 22, blob_of("ssh-ed25519"), 1));
  EXPECT_EQ(store_test::read_file(file()), "[1]");
  std::filesystem::remove(file());
  // With the file gone, loading again clears the failure and starts empty.
  EXPECT_TRUE(store_.load());
  EXPECT_TRUE(store_.entries().empty());
}

}  // namespace
