// Private keys in PEM PKCS#8, as `openssl genpkey` writes them, used for real
// logins: a key that loads signs, and its fingerprint is that of its public
// key.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/keys.hpp"
#include "orv_ssh/session.hpp"
#include "orv_store/known_hosts.hpp"
#include "orv_core/base64.hpp"
#include "peer_helpers.hpp"

namespace orv_ssh::testing {
namespace {

namespace fs = std::filesystem;
using connect::open_client;

// Reads in binary so that no byte is changed. A file that cannot be opened gives an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The wire blob of a public key given as an OpenSSH public-key line.
std::vector<std::uint8_t> blob_of(const std::string& line) {
  // The blob is the second field of the line. When no comment follows, the second find gives npos,
  // which is passed on as the length and takes the rest of the line.
  const auto start = line.find(' ') + 1;
  const auto end = line.find(' ', start);
  auto raw = orv_core::base64::decode(line.substr(start, end == std::string::npos ? end : end - start));
  // A field that does not decode gives an empty blob.
  return raw ? std::vector<std::uint8_t>(raw->data(), raw->data() + raw->size()) : std::vector<std::uint8_t>();
}

// Appends an SSH wire string: the length as four bytes, highest first, then the bytes. For the 11
// characters of "ssh-ed25519" the prefix is 00 00 00 0b.
void put_string(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(bytes.size() >> shift));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The public-key line of a PEM key: ssh-keygen reads PKCS#8 RSA and EC keys
// but no Ed25519 ones, whose line is made here from OpenSSL's reading.
std::string public_line(const fs::path& pem, const std::string& passphrase) {
  std::FILE* f = std::fopen(pem.c_str(), "r");
  if (f == nullptr) return {};
  // With no callback, OpenSSL takes the last argument as the passphrase, ended by a zero byte, and
  // does not prompt on the terminal.
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, const_cast<char*>(passphrase.c_str()));
  std::fclose(f);
  if (key == nullptr) return {};
  const bool ed25519 = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
  std::vector<std::uint8_t> pub(32);
  std::size_t len = pub.size();
  const bool raw = ed25519 && EVP_PKEY_get_raw_public_key(key, pub.data(), &len) == 1 && len == 32;
  // The key is freed here, once its type and raw bytes are copied out, so the returns below have
  // nothing left to release.
  EVP_PKEY_free(key);
  if (!ed25519) {
    // The shell is needed for the redirect. No passphrase is handed over, so this branch suits
    // unencrypted keys; the encrypted keys in these tests are Ed25519 and take the other branch.
    const fs::path out = pem.string() + ".pub";
    if (!run({"sh", "-c", "ssh-keygen -y -f '" + pem.string() + "' > '" + out.string() + "'"})) return {};
    std::string line = read_text(out);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  if (!raw) return {};
  // The blob is the type and the 32 key bytes as two wire strings, 4 + 11 + 4 + 32 = 51 bytes. The
  // line made from it has no comment field.
  const std::string type = "ssh-ed25519";
  std::vector<std::uint8_t> blob;
  put_string(blob, std::span(reinterpret_cast<const std::uint8_t*>(type.data()), type.size()));
  put_string(blob, pub);
  return type + " " + orv_core::base64::encode(blob);
}

// One key to generate. The name is both the stem of the PEM file and the label in failure
// messages.
struct Case {
  std::string name;
  std::vector<std::string> genpkey;  // the algorithm arguments
  std::string passphrase;            // empty: a plain key
};

// Works in two passes: all keys are written and authorized before the server starts, then each one
// is loaded and used for a login. The entries of lines stand in the same order as cases, so one
// index serves both.
TEST(Pkcs8Keys, KeysWrittenByOpensslLogInAndReportTheirFingerprint) {
  orv_i18n::set_language("en");
  Sshd sshd;
  const std::string me = current_user();
  const std::vector<Case> cases = {
      {"ed25519", {"-algorithm", "ED25519"}, ""},
      {"ed25519-encrypted", {"-algorithm", "ED25519", "-aes-256-cbc"}, "cold harbour"},
      {"ecdsa", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}, ""},
      {"rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}, ""},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    const fs::path pem = sshd.dir() / (c.name + ".pem");
    std::vector<std::string> argv{"openssl", "genpkey"};
    argv.insert(argv.end(), c.genpkey.begin(), c.genpkey.end());
    if (!c.passphrase.empty()) argv.insert(argv.end(), {"-pass", "pass:" + c.passphrase});
    argv.insert(argv.end(), {"-out", pem.string()});
    ASSERT_TRUE(run(argv)) << c.name;
    // ssh-keygen refuses a private key that others can read, so the mode is narrowed before
    // public_line runs it.
    fs::permissions(pem, fs::perms::owner_read | fs::perms::owner_write);
    lines.push_back(public_line(pem, c.passphrase));
    ASSERT_FALSE(lines.back().empty()) << c.name;
    sshd.authorize(lines.back());
  }
  ASSERT_TRUE(sshd.start()) << sshd.log();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    KeyPair key{sshd.dir() / (c.name + ".pem"), lines[i]};
    auto account = key_account(me, key);
    if (!c.passphrase.empty()) account.passphrase = orv_vault::SecretString(c.passphrase);

    auto env = trusting_env(sshd);
    // The key is loaded by itself before the login, so a parsing failure shows up apart from a
    // connection failure. The expected fingerprint comes from the public line, which was not made
    // by the loader under test.
    auto loaded = keys::load::load_key(*env, &account, server(sshd.port(), me));
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->fingerprint, orv_store::known_hosts::fingerprint(blob_of(lines[i])));

    auto opened = open_client(options(), server(sshd.port(), me), &account, env);
    ASSERT_TRUE(opened) << opened.error().message() << "\n" << sshd.log();
    EXPECT_EQ(opened->method, "key");
    // The command prints the name of the logged-in user, which shows that the session can run
    // commands and belongs to the expected account.
    auto out = opened->connection->exec_run("id -un", std::nullopt, 100, false);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_bytes, me + "\n");
  }
}

// The passphrase of an encrypted PKCS#8 Ed25519 key is asked for like any
// other: a wrong answer is asked again, the right one logs in.
TEST(Pkcs8Keys, AnEncryptedEd25519KeyIsOpenedByTheAnsweredPassphrase) {
  orv_i18n::set_language("en");
  Sshd sshd;
  const std::string me = current_user();
  const fs::path pem = sshd.dir() / "asked.pem";
  ASSERT_TRUE(run({"openssl", "genpkey", "-algorithm", "ED25519", "-aes-256-cbc", "-pass", "pass:open sesame",
                   "-out", pem.string()}));
  const std::string line = public_line(pem, "open sesame");
  ASSERT_FALSE(line.empty());
  sshd.authorize(line);
  ASSERT_TRUE(sshd.start()) << sshd.log();

  auto env = trusting_env(sshd);
  // The environment is given the address of this object, so it has to stay alive while open_client
  // runs.
  MemoryPassphrases host;
  env->passphrase_host = &host;
  // The answers are taken in order: the first is wrong and leads to a second prompt, the second
  // opens the key.
  env->passphrases_given = {std::string("open says me"), std::string("open sesame")};
  // No passphrase is set on the account, so the prompt is the one way to get it.
  auto account = key_account(me, KeyPair{pem, line});
  auto opened = open_client(options(), server(sshd.port(), me), &account, env);
  ASSERT_TRUE(opened) << opened.error().message() << "\n" << sshd.log();
  // Two prompts in all: the second carries the reason "wrong", and the right answer leads to no
  // third.
  ASSERT_EQ(env->passphrase_prompts.size(), 2u);
  EXPECT_EQ(env->passphrase_prompts[1].reason, "wrong");
  auto ev = env->audit_sink.find("key.passphrase");
  ASSERT_TRUE(ev && ev->fields.detail);
  // The audit entry must name the key that was unlocked, by the fingerprint and type of its public
  // half.
  EXPECT_EQ((*ev->fields.detail)["fingerprint"], orv_store::known_hosts::fingerprint(blob_of(line)));
  EXPECT_EQ((*ev->fields.detail)["type"], "ssh-ed25519");
}

}  // namespace
}  // namespace orv_ssh::testing
