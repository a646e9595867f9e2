/*
 * Checks the PPK reader against files made by puttygen. The fixture generates one plain v3 file
 * per key kind, derives the other versions and an OpenSSH export from it, and shares them through
 * a static scratch folder. Good files must give the same key as the export. The refusal tests edit
 * or cut the text in memory and then look at the error, above all to see that it does not read
 * like the refusal of a DSA key.
 */
#include "ppk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "openssh_container.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace orv_ssh::ppk {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run;
using test_support::write_file;

constexpr std::string_view kPassphrase = "correct horse";

// tolower is undefined for negative values, so the characters go through unsigned char first.
std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The caller takes a description naming DSA for the DSA refusal, so no
// other failure may read like one.
bool reads_as_dsa(const std::string& description) {
  // This is a substring match, so an error that names an ECDSA type counts as well: "ecdsa"
  // contains "dsa".
  const std::string l = lower(description);
  return l.contains("dsa") || l.contains("dss");
}

// The text with the first occurrence of `from` replaced.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  // A missing `from` fails the test. Otherwise the text would come back unchanged and the test
  // would no longer check the edit it names.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The value of a header line, e.g. "Private-MAC".
std::string header_value(const std::string& text, std::string_view name) {
  const std::size_t at = text.find(std::string(name) + ": ");
  if (at == std::string::npos) return {};
  // The 2 skips the colon and the space after the name. An absent header gives an empty string.
  const std::size_t start = at + name.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

// A base64 character changed to another one, at a spot that is whole data
// (not padding), so the text still decodes.
std::string flip_base64_after(std::string text, std::string_view marker) {
  // The marker finds a header line and the newline after it ends that line, so `line` is the start
  // of the first base64 row. The sixth character there is changed: an A becomes B, anything else
  // becomes A.
  const std::size_t line = text.find('\n', text.find(marker)) + 1;
  char& c = text[line + 5];
  c = c == 'A' ? 'B' : 'A';
  return text;
}

// One kind of key: the stem of its files, the puttygen arguments that make it, and the type name
// the reader must report.
struct Kind {
  std::string name;  // file stem
  std::vector<std::string> generate;
  std::string type;
};

// Keys made once by puttygen: each kind as PPK v2 and v3, plain and under a
// passphrase, and its OpenSSH export to compare against.
class PpkTest : public testing::Test {
 protected:
  // Runs once for the suite, as making keys is slow. The order matters: the passphrase files come
  // first because puttygen reads them, then the plain v3 file, which the conversions and the
  // export take as their source. An empty passphrase file means no encryption and keeps puttygen
  // from prompting.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test_support::ScratchDir>("ppk");
    write_file(*dir_ / "pass", kPassphrase);
    write_file(*dir_ / "empty", "");
    for (const Kind& k : kinds()) {
      const std::string base = (*dir_ / k.name).string();
      std::vector<std::string> gen = {"puttygen"};
      gen.insert(gen.end(), k.generate.begin(), k.generate.end());
      gen.insert(gen.end(), {"-C", "key " + k.name, "-o", base + ".v3.ppk", "-O", "private",
                             "--new-passphrase", (*dir_ / "empty").string()});
      ASSERT_TRUE(puttygen(gen)) << k.name;
      ASSERT_TRUE(convert(k.name, "v2", {"version=2"}, false));
      ASSERT_TRUE(convert(k.name, "v2-enc", {"version=2"}, true));
      // The pass count is fixed at 2 so that the cost of reading these files does not depend on
      // puttygen's own choice. The truncation test reads one of them again for each cut.
      ASSERT_TRUE(convert(k.name, "v3-enc", {"version=3,passes=2"}, true));
      ASSERT_TRUE(puttygen({"puttygen", base + ".v3.ppk", "-O", "private-openssh-new", "-o",
                            base + ".openssh", "--new-passphrase", (*dir_ / "empty").string()}));
    }
  }
  // The folder is held by a static, which would otherwise live until the program ends.
  static void TearDownTestSuite() { dir_.reset(); }

  static const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"ed25519", {"-t", "ed25519"}, "ssh-ed25519"},
        {"rsa", {"-t", "rsa", "-b", "2048"}, "ssh-rsa"},
        {"p256", {"-t", "ecdsa", "-b", "256"}, "ecdsa-sha2-nistp256"},
        {"p384", {"-t", "ecdsa", "-b", "384"}, "ecdsa-sha2-nistp384"},
        {"p521", {"-t", "ecdsa", "-b", "521"}, "ecdsa-sha2-nistp521"},
    };
    return all;
  }

  static bool puttygen(const std::vector<std::string>& argv) {
    const fs::path log = *dir_ / "puttygen.log";
    return run(argv, &log);
  }

  // Rewrites the plain v3 file, so no old passphrase is needed. `form` only names the output, as
  // in p256.v2-enc.ppk; the version comes from `params` and the encryption from `encrypted`, and
  // the caller has to keep the three in step.
  static bool convert(const std::string& name, const std::string& form,
                      const std::vector<std::string>& params, bool encrypted) {
    const std::string base = (*dir_ / name).string();
    std::vector<std::string> argv = {"puttygen",
                                     base + ".v3.ppk",
                                     "-O",
                                     "private",
                                     "--reencrypt",
                                     "-o",
                                     base + "." + form + ".ppk",
                                     "--new-passphrase",
                                     (*dir_ / (encrypted ? "pass" : "empty")).string()};
    // One string may hold several settings separated by commas, such as "version=3,passes=2".
    for (const std::string& p : params) argv.insert(argv.end(), {"--ppk-param", p});
    return puttygen(argv);
  }

  static std::string text(const std::string& name, const std::string& form) {
    return read_file(*dir_ / (name + "." + form + ".ppk"));
  }

  // The plain v3 file of `name` rewritten by puttygen with extra arguments.
  static std::string made(const std::string& name, const std::vector<std::string>& extra) {
    // Repeated calls for one name overwrite the same file, so the result is handed back as text.
    // The caller gives the passphrase file among the extra arguments.
    const std::string out = (*dir_ / (name + ".extra.ppk")).string();
    std::vector<std::string> argv = {
        "puttygen", (*dir_ / (name + ".v3.ppk")).string(), "-O", "private", "--reencrypt", "-o", out};
    argv.insert(argv.end(), extra.begin(), extra.end());
    EXPECT_TRUE(puttygen(argv));
    return read_file(out);
  }

  // Static because the suite setup is static and the tests share the files. Tests leave the
  // generated files as they are, since a change would reach the tests that run later.
  static std::unique_ptr<test_support::ScratchDir> dir_;
};

std::unique_ptr<test_support::ScratchDir> PpkTest::dir_;

TEST_F(PpkTest, EveryKindAndFormMatchesTheOpenSshExport) {
  for (const Kind& k : kinds()) {
    auto container = openssh::decode(read_file(*dir_ / (k.name + ".openssh")));
    ASSERT_TRUE(container) << k.name;
    // The export was written without a passphrase, so the empty one opens it.
    auto expected = openssh::open(*container, "");
    ASSERT_TRUE(expected) << k.name;
    for (const std::string form : {"v2", "v3", "v2-enc", "v3-enc"}) {
      SCOPED_TRACE(k.name + " " + form);
      const bool encrypted = form.ends_with("-enc");
      // A passphrase given for a plain file is ignored.
      const auto key = read(text(k.name, form), kPassphrase);
      ASSERT_TRUE(key) << key.error();
      EXPECT_EQ(key->type, k.type);
      EXPECT_EQ(key->public_blob, expected->public_blob);
      // Equal bytes mean that the private fields come out in the layout of the OpenSSH reader,
      // although a PPK file stores them in its own way.
      EXPECT_EQ(key->fields.view(), expected->fields.view());
      EXPECT_EQ(key->comment, "key " + k.name);
      if (!encrypted) {
        // A plain file must also open when no passphrase is given at all.
        EXPECT_TRUE(read(text(k.name, form), std::nullopt));
      }
    }
  }
}

TEST_F(PpkTest, EachArgon2FlavourAndParallelismDerivesTheKey) {
  // The plain file holds the same key, so its fields show whether the derived key decrypted the
  // private part correctly.
  const auto reference = read(text("p256", "v3"), std::nullopt);
  ASSERT_TRUE(reference);
  for (const std::string params :
       {"kdf=argon2i,passes=1", "kdf=argon2d,passes=1", "parallelism=3,passes=1", "memory=64,passes=3"}) {
    SCOPED_TRACE(params);
    const std::string t =
        made("p256", {"--ppk-param", params, "--new-passphrase", (*dir_ / "pass").string()});
    const auto key = read(t, kPassphrase);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->fields.view(), reference->fields.view());
  }
}

TEST_F(PpkTest, AWrongOrMissingPassphraseIsRefused) {
  for (const std::string form : {"v2-enc", "v3-enc"}) {
    SCOPED_TRACE(form);
    // Near misses: the last letter changed, nothing typed, and a trailing space, which must not be
    // trimmed away. An empty passphrase counts as one that was given and ends in a MAC mismatch.
    for (const std::string_view wrong : {"correct horsf", "", "correct horse "}) {
      const auto key = read(text("p384", form), wrong);
      ASSERT_FALSE(key);
      EXPECT_TRUE(key.error().contains("MAC mismatch")) << key.error();
      EXPECT_FALSE(reads_as_dsa(key.error())) << key.error();
    }
    // No passphrase at all is a different case from an empty one. Its wording is left open, apart
    // from not reading like DSA.
    const auto none = read(text("p384", form), std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_FALSE(reads_as_dsa(none.error())) << none.error();
  }
}

// The MAC covers the comment, the public key and the private key, plain or
// not; damage to any of them is caught before a field is used.
TEST_F(PpkTest, TamperingIsCaughtByTheMac) {
  for (const std::string form : {"v2", "v3", "v2-enc", "v3-enc"}) {
    const std::string t = text("ed25519", form);
    const std::string mac = header_value(t, "Private-MAC");
    std::string other_mac = mac;
    // The last digit is swapped for another hex digit, so the MAC still parses and it is the
    // comparison that must fail.
    other_mac.back() = other_mac.back() == '0' ? '1' : '0';
    std::map<std::string, std::string> cases = {
        {"mac", replaced(t, mac, other_mac)},
        {"comment", replaced(t, "Comment: key ed25519", "Comment: key ed25518")},
        {"private blob", flip_base64_after(t, "Private-Lines")},
    };
    // The ciphertext is passed off as plain data. This needs an encrypted file, so the plain forms
    // do not get the case.
    if (form.ends_with("-enc"))
      cases["encryption claimed"] = replaced(t, "Encryption: aes256-cbc", "Encryption: none");
    for (const auto& [what, changed] : cases) {
      SCOPED_TRACE(form + ": " + what);
      const auto key = read(changed, kPassphrase);
      ASSERT_FALSE(key);
      EXPECT_FALSE(reads_as_dsa(key.error())) << key.error();
      // A false encryption header may be refused before the MAC is compared, so its error text is
      // not pinned down.
      if (what != "encryption claimed") {
        EXPECT_TRUE(key.error().contains("MAC mismatch")) << key.error();
      }
    }
  }
}

TEST_F(PpkTest, EveryTruncationIsRefused) {
  // A plain v2 file and an encrypted v3 file, so that cuts fall in both header layouts.
  for (const auto& [name, form] :
       std::vector<std::pair<std::string, std::string>>{{"rsa", "v2"}, {"p521", "v3-enc"}}) {
    const std::string t = text(name, form);
    // The loop relies on this final newline. For a file of 1000 bytes it tries the lengths 0 to
    // 998, which must fail, and the check after it tries 999, which must pass.
    ASSERT_EQ(t.back(), '\n');
    // The last cut only drops the final line end, which a file may lack.
    for (std::size_t n = 0; n + 1 < t.size(); ++n) {
      const auto key = read(std::string_view(t).substr(0, n), kPassphrase);
      ASSERT_FALSE(key) << name << " " << form << " cut at " << n;
      ASSERT_FALSE(reads_as_dsa(key.error())) << key.error();
    }
    EXPECT_TRUE(read(std::string_view(t).substr(0, t.size() - 1), kPassphrase));
  }
}

// Costs a hostile file could ask for are refused before any work is done.
TEST_F(PpkTest, ArgonCostsBeyondTheCapsAreRefused) {
  const std::string t = text("ed25519", "v3-enc");
  // Whole header lines are replaced, because a bare value such as "2" would also match earlier in
  // the file.
  const std::string memory = "Argon2-Memory: " + header_value(t, "Argon2-Memory");
  const std::string passes = "Argon2-Passes: " + header_value(t, "Argon2-Passes");
  const std::string lanes = "Argon2-Parallelism: " + header_value(t, "Argon2-Parallelism");
  const std::vector<std::string> cases = {
      replaced(t, memory, "Argon2-Memory: 1048576"),  // 1 GiB
      replaced(t, memory, "Argon2-Memory: 4294967295"),
      replaced(t, passes, "Argon2-Passes: 65"),
      replaced(t, lanes, "Argon2-Parallelism: 17"),
      // Each within its own cap, but 16 GiB of passes together.
      replaced(replaced(t, memory, "Argon2-Memory: 262144"), passes, "Argon2-Passes: 64"),
  };
  // A changed cost also derives a different key and would end in a MAC mismatch. The wording
  // therefore shows that the cost check itself refused the file.
  for (const std::string& c : cases) {
    const auto key = read(c, kPassphrase);
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().contains("beyond the accepted cost")) << key.error();
  }
}

TEST_F(PpkTest, MalformedHeadersAreRefused) {
  const std::string v2 = text("p256", "v2");
  // The encrypted v3 file is used because a plain one has no key derivation lines to damage.
  const std::string v3 = text("p256", "v3-enc");
  // "Public-Lines: " is 14 characters long, and the one-digit count and its newline make 16. What
  // follows is the first 8 base64 characters of the public key.
  const std::string pub_first = v2.substr(v2.find("Public-Lines: ") + 16, 8);
  const std::string mac = header_value(v2, "Private-MAC");
  // Each entry makes one edit to a good file, or two where values must clash. Argon2 needs at
  // least 8 KiB for each lane, so 16 lanes need 128 and a memory of 64 is too little. The short
  // MAC loses two hex digits, one byte, while the non-hex one keeps its length.
  const std::map<std::string, std::string> cases = {
      {"version 1", replaced(v2, "File-2:", "File-1:")},
      {"version 22", replaced(v2, "File-2:", "File-22:")},
      {"no space after the colon", replaced(v2, "File-2: ", "File-2:")},
      {"unknown algorithm", replaced(v2, "ecdsa-sha2-nistp256\n", "ecdsa-sha2-nistp255\n")},
      {"header differs from the public key", replaced(v2, "ecdsa-sha2-nistp256\n", "ecdsa-sha2-nistp384\n")},
      {"unknown encryption", replaced(v2, "Encryption: none", "Encryption: aes128-cbc")},
      {"indented header", replaced(v2, "Encryption: none", " Encryption: none")},
      {"lines out of order",
       replaced(v2, "Encryption: none\nComment: key p256", "Comment: key p256\nEncryption: none")},
      {"no comment line", replaced(v2, "Comment: key p256\n", "")},
      {"zero public lines", replaced(v2, "Public-Lines: 3", "Public-Lines: 0")},
      {"too many public lines", replaced(v2, "Public-Lines: 3", "Public-Lines: 1025")},
      {"signed count", replaced(v2, "Public-Lines: 3", "Public-Lines: +3")},
      {"one public line too few", replaced(v2, "Public-Lines: 3", "Public-Lines: 2")},
      {"one public line too many", replaced(v2, "Public-Lines: 3", "Public-Lines: 4")},
      {"padding dropped", replaced(v2, "=\nPrivate-Lines", "\nPrivate-Lines")},
      {"bad base64 symbol", replaced(v2, pub_first, "AAAA*AAA")},
      {"short MAC", replaced(v2, mac, mac.substr(2))},
      {"MAC not hex", replaced(v2, mac, "zz" + mac.substr(2))},
      {"text after the MAC", v2 + "Extra: 1\n"},
      {"unknown key derivation", replaced(v3, "Argon2id", "Argon2x")},
      {"derivation lines missing", replaced(v3, "Key-Derivation: Argon2id\n", "")},
      {"short salt", replaced(v3, header_value(v3, "Argon2-Salt"), "0011")},
      {"odd salt", replaced(v3, header_value(v3, "Argon2-Salt"), header_value(v3, "Argon2-Salt") + "0")},
      {"memory below parallelism", replaced(replaced(v3, "Argon2-Memory: 8192", "Argon2-Memory: 64"),
                                            "Argon2-Parallelism: 1", "Argon2-Parallelism: 16")},
      {"zero passes",
       replaced(v3, "Argon2-Passes: " + header_value(v3, "Argon2-Passes"), "Argon2-Passes: 0")},
  };
  for (const auto& [what, t] : cases) {
    SCOPED_TRACE(what);
    const auto key = read(t, kPassphrase);
    ASSERT_FALSE(key);
    // For the algorithm cases this also means that the error cannot quote the name in the header,
    // as an ecdsa name contains "dsa".
    EXPECT_FALSE(reads_as_dsa(key.error())) << key.error();
  }
}

TEST_F(PpkTest, DsaKeysAreRefusedByName) {
  // Made here and not in kinds(), whose keys must all be readable.
  const fs::path dsa = *dir_ / "dsa.ppk";
  ASSERT_TRUE(puttygen({"puttygen", "-t", "dsa", "-b", "1024", "-o", dsa.string(), "-O", "private",
                        "--new-passphrase", (*dir_ / "pass").string()}));
  // The file is encrypted, yet it must be refused as DSA with or without the passphrase, so the
  // refusal cannot depend on having one.
  for (const auto& passphrase :
       {std::optional<std::string_view>(kPassphrase), std::optional<std::string_view>()}) {
    const auto key = read(read_file(dsa), passphrase);
    ASSERT_FALSE(key);
    EXPECT_TRUE(lower(key.error()).contains("dsa")) << key.error();
  }
}

}  // namespace
}  // namespace orv_ssh::ppk
