#include "openssh_container.hpp"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "orv_ssh/cert.hpp"
#include "orv_core/base64.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "wire.hpp"

namespace orv_ssh::openssh {
namespace {

namespace fs = std::filesystem;
using keys::cert::fingerprint;
using test_support::read_file;
using test_support::run;
using test_support::write_file;

// The second field of `ssh-keygen -lf`: the fingerprint.
std::string keygen_fingerprint(const fs::path& key, const fs::path& dir) {
  const fs::path log = dir / "fingerprint.log";
  fs::remove(log);
  if (!run({"ssh-keygen", "-l", "-E", "sha256", "-f", key.string()}, &log)) return "(ssh-keygen failed)";
  std::istringstream in(read_file(log));
  std::string bits, fp;
  in >> bits >> fp;
  return fp;
}

// The first two fields of `ssh-keygen -y`, which it prints only when the
// passphrase opens the file.
std::string keygen_public(const fs::path& key, const std::string& passphrase, const fs::path& dir) {
  const fs::path log = dir / "public.log";
  fs::remove(log);
  if (!run({"ssh-keygen", "-y", "-P", passphrase, "-f", key.string()}, &log)) return "(refused)";
  std::istringstream in(read_file(log));
  std::string type, blob;
  in >> type >> blob;
  return type + " " + blob;
}

std::string first_two_fields(const std::string& line) {
  std::istringstream in(line);
  std::string type, blob;
  in >> type >> blob;
  return type + " " + blob;
}

std::string libssh_fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) return "(no hash)";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  std::string out = text;
  ssh_string_free_char(text);
  ssh_clean_pubkey_hash(&hash);
  return out;
}

struct KeyRecipe {
  std::string name;
  std::vector<std::string> args;  // ssh-keygen -t, -b, -Z ...
  std::string passphrase;
  std::string type;
  std::string cipher;
};

const std::vector<KeyRecipe>& key_recipes() {
  static const std::vector<KeyRecipe> specs = {
      {"ed-plain", {"-t", "ed25519"}, "", "ssh-ed25519", "none"},
      {"ed-enc", {"-t", "ed25519"}, "pass phrase", "ssh-ed25519", "aes256-ctr"},
      {"ed-aes192ctr", {"-t", "ed25519", "-Z", "aes192-ctr"}, "pw", "ssh-ed25519", "aes192-ctr"},
      {"ed-aes128gcm", {"-t", "ed25519", "-Z", "aes128-gcm@openssh.com"}, "pw", "ssh-ed25519",
       "aes128-gcm@openssh.com"},
      {"ec256-plain", {"-t", "ecdsa", "-b", "256"}, "", "ecdsa-sha2-nistp256", "none"},
      {"ec384-cbc", {"-t", "ecdsa", "-b", "384", "-Z", "aes128-cbc"}, "p\xc3\xa4ss", "ecdsa-sha2-nistp384",
       "aes128-cbc"},
      {"ec521-gcm", {"-t", "ecdsa", "-b", "521", "-Z", "aes256-gcm@openssh.com"}, "pw", "ecdsa-sha2-nistp521",
       "aes256-gcm@openssh.com"},
      {"rsa-plain", {"-t", "rsa", "-b", "2048"}, "", "ssh-rsa", "none"},
      {"rsa-chacha", {"-t", "rsa", "-b", "2048", "-Z", "chacha20-poly1305@openssh.com"}, "pw", "ssh-rsa",
       "chacha20-poly1305@openssh.com"},
  };
  return specs;
}

class OpensshContainer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new test_support::ScratchDir("openssh-container"); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path path(const std::string& name) { return *dir_ / name; }
  // The key file, made by ssh-keygen on first use (ctest runs each case in a
  // process of its own, so the suite makes only what a case reads).
  static std::string text(const std::string& name) {
    const fs::path file = path(name);
    for (const KeyRecipe& recipe : key_recipes()) {
      if (recipe.name != name || fs::exists(file)) continue;
      std::vector<std::string> argv = {"ssh-keygen", "-q", "-N", recipe.passphrase, "-C", recipe.name + " comment",
                                       "-f", file.string()};
      argv.insert(argv.end(), recipe.args.begin(), recipe.args.end());
      EXPECT_TRUE(run(argv)) << name;
    }
    return read_file(file);
  }

  static test_support::ScratchDir* dir_;
};

test_support::ScratchDir* OpensshContainer::dir_ = nullptr;

TEST_F(OpensshContainer, ReadsWhatSshKeygenWrites) {
  for (const KeyRecipe& recipe : key_recipes()) {
    SCOPED_TRACE(recipe.name);
    auto c = decode(text(recipe.name));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->key_type, recipe.type);
    EXPECT_EQ(c->cipher, recipe.cipher);
    EXPECT_EQ(c->encrypted(), !recipe.passphrase.empty());
    EXPECT_EQ(c->comment.has_value(), recipe.passphrase.empty());
    if (c->comment) {
      EXPECT_EQ(*c->comment, recipe.name + " comment");
    }
    EXPECT_EQ(fingerprint(c->public_blob), keygen_fingerprint(path(recipe.name), dir_->path()));

    auto key = open(*c, recipe.passphrase);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->comment, recipe.name + " comment");
    EXPECT_EQ(key->type, recipe.type);
    auto imported = to_libssh(*key);
    ASSERT_TRUE(imported.has_value());
    EXPECT_EQ(libssh_fingerprint(*imported), fingerprint(c->public_blob));
    EXPECT_EQ(ssh_key_is_private(*imported), 1);
    ssh_key_free(*imported);
  }
}

TEST_F(OpensshContainer, PassphraseErrors) {
  for (const KeyRecipe& recipe : key_recipes()) {
    SCOPED_TRACE(recipe.name);
    auto c = decode(text(recipe.name));
    ASSERT_TRUE(c.has_value());
    if (recipe.passphrase.empty()) {
      // A passphrase for a plain key is ignored.
      EXPECT_TRUE(open(*c, "anything").has_value());
      continue;
    }
    EXPECT_EQ(open(*c, "").error(), ContainerError::NeedsPassphrase);
    EXPECT_EQ(open(*c, recipe.passphrase + "x").error(), ContainerError::WrongPassphrase);
  }
}

TEST_F(OpensshContainer, ByteOrderMarksCrlfAndSurroundingSpaceAreAccepted) {
  std::string crlf;
  for (char ch : text("ed-plain")) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  const std::string variant = "\xEF\xBB\xBF\xEF\xBB\xBF \n" + crlf + "\n\t";
  auto c = decode(variant);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->public_blob, decode(text("ed-plain"))->public_blob);
}

TEST_F(OpensshContainer, WrittenKeysOpenInSshKeygen) {
  for (const KeyRecipe& recipe : key_recipes()) {
    SCOPED_TRACE(recipe.name);
    auto key = open(*decode(text(recipe.name)), recipe.passphrase);
    ASSERT_TRUE(key.has_value());
    const std::string expected = first_two_fields(read_file(path(recipe.name + ".pub")));
    for (const std::string passphrase : {"", "new pass"}) {
      auto out = encode(*key, passphrase);
      ASSERT_TRUE(out.has_value());
      const std::string written(out->view());
      EXPECT_TRUE(written.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
      EXPECT_TRUE(written.ends_with("\n-----END OPENSSH PRIVATE KEY-----\n"));
      EXPECT_EQ(written.find('\r'), std::string::npos);
      std::istringstream lines(written);
      std::string line;
      std::vector<std::size_t> widths;
      while (std::getline(lines, line)) widths.push_back(line.size());
      for (std::size_t i = 1; i + 2 < widths.size(); ++i) EXPECT_EQ(widths[i], 70u);

      const fs::path file = path(recipe.name + "-ours");
      write_file(file, written);
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(keygen_public(file, passphrase, dir_->path()), expected);
      if (!passphrase.empty()) {
        EXPECT_EQ(keygen_public(file, "other", dir_->path()), "(refused)");
      }

      auto again = decode(written);
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->cipher, passphrase.empty() ? "none" : "aes256-ctr");
      auto reopened = open(*again, passphrase);
      ASSERT_TRUE(reopened.has_value());
      EXPECT_EQ(reopened->comment, key->comment);
      EXPECT_EQ(reopened->fields.view(), key->fields.view());
    }
  }
}

TEST_F(OpensshContainer, EncodeRefusesFieldsThatDoNotMatchThePublicKey) {
  auto ed = open(*decode(text("ed-plain")), "");
  auto ec = open(*decode(text("ec256-plain")), "");
  ASSERT_TRUE(ed && ec);
  keys::KeyPair mixed = *ed;
  mixed.public_blob = ec->public_blob;
  EXPECT_EQ(encode(mixed, "").error(), ContainerError::Invalid);
  keys::KeyPair cut = *ed;
  cut.fields.truncate(cut.fields.size() - 1);
  EXPECT_EQ(encode(cut, "pw").error(), ContainerError::Invalid);
}

TEST_F(OpensshContainer, DsaIsRecognisedAndRefused) {
  ASSERT_TRUE(run({"ssh-keygen", "-q", "-t", "dsa", "-N", "", "-C", "d", "-f", path("dsa").string()}));
  auto c = decode(text("dsa"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->key_type, "ssh-dss");
  EXPECT_EQ(open(*c, "").error(), ContainerError::Unsupported);
}

// Containers built field by field, for what ssh-keygen never writes.
struct Fields {
  std::string magic{"openssh-key-v1\0", 15};
  std::string cipher = "aes256-ctr";
  std::string kdf = "bcrypt";
  std::string salt = std::string(16, 's');
  std::uint32_t rounds = 16;
  std::uint32_t keys = 1;
  std::string blob;
  std::string sealed = std::string(32, 'x');
};

std::string armour(const std::string& raw) {
  std::string b64 = orv_core::base64::encode(
      std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  return out + "-----END OPENSSH PRIVATE KEY-----\n";
}

std::string build(const Fields& f) {
  wire::Writer options;
  if (f.kdf == "bcrypt") {
    options.string(f.salt);
    options.u32(f.rounds);
  }
  wire::Writer w;
  w.bytes(f.magic);
  w.string(f.cipher);
  w.string(f.kdf);
  w.string(options.data());
  w.u32(f.keys);
  w.string(f.blob);
  w.string(f.sealed);
  return armour(w.data());
}

TEST_F(OpensshContainer, HeaderFieldsTellUnsupportedFromDamaged) {
  const std::string blob = decode(text("ed-enc"))->public_blob;
  auto with = [&](auto change) {
    Fields f;
    f.blob = blob;
    change(f);
    return decode(build(f));
  };
  EXPECT_TRUE(with([](Fields&) {}).has_value());
  EXPECT_TRUE(with([](Fields& f) { f.rounds = kMaxKdfRounds; }).has_value());
  struct Case {
    const char* what;
    void (*change)(Fields&);
    ContainerError error;
  };
  const Case cases[] = {
      {"unknown cipher", [](Fields& f) { f.cipher = "twofish256-ctr"; }, ContainerError::Unsupported},
      {"unknown kdf", [](Fields& f) { f.kdf = "scrypt"; }, ContainerError::Unsupported},
      {"unknown key type",
       [](Fields& f) {
         wire::Writer b;
         b.string("ssh-unknown");
         b.string("x");
         f.blob = b.data();
       },
       ContainerError::Unsupported},
      {"no rounds", [](Fields& f) { f.rounds = 0; }, ContainerError::Invalid},
      {"too many rounds", [](Fields& f) { f.rounds = kMaxKdfRounds + 1; }, ContainerError::Invalid},
      {"empty salt", [](Fields& f) { f.salt.clear(); }, ContainerError::Invalid},
      {"cipher without kdf", [](Fields& f) { f.kdf = "none"; }, ContainerError::Invalid},
      {"two keys", [](Fields& f) { f.keys = 2; }, ContainerError::Invalid},
      {"bad magic", [](Fields& f) { f.magic[0] = 'O'; }, ContainerError::Invalid},
      {"part not in whole blocks", [](Fields& f) { f.sealed.pop_back(); }, ContainerError::Invalid},
      {"short public key", [](Fields& f) { f.blob.pop_back(); }, ContainerError::Invalid},
  };
  for (const Case& c : cases) {
    auto r = with(c.change);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

// Security-key keys cannot be made here without a token; this one is built
// by hand in the layout ssh-keygen writes.
TEST_F(OpensshContainer, SecurityKeyKeysReadAsTheyAre) {
  const std::string type = "sk-ssh-ed25519@openssh.com";
  const std::string pk(32, '\x11');
  wire::Writer pub;
  pub.string(type);
  pub.string(pk);
  pub.string("ssh:");
  wire::Writer part;
  part.u32(7);
  part.u32(7);
  part.string(type);
  part.string(pk);
  part.string("ssh:");
  part.u8(1);
  part.string("key handle");
  part.string("");
  part.string("token key");
  for (std::uint8_t i = 1; part.data().size() % 8 != 0; ++i) part.u8(i);
  Fields f;
  f.cipher = "none";
  f.kdf = "none";
  f.blob = pub.data();
  f.sealed = part.data();
  auto c = decode(build(f));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->key_type, type);
  EXPECT_EQ(c->comment, "token key");
  auto key = open(*c, "");
  ASSERT_TRUE(key.has_value());
  auto text = encode(*key, "pw");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(open(*decode(text->view()), "pw")->fields.view(), key->fields.view());
}

TEST_F(OpensshContainer, DamagedArmourIsInvalid) {
  const std::string good = text("ed-plain");
  const std::string no_end = good.substr(0, good.find("-----END"));
  std::string bad_char = good;
  bad_char[40] = '*';
  const std::string cases[] = {"", no_end, bad_char, "-----BEGIN OPENSSH PRIVATE KEY-----\n-----END OPENSSH PRIVATE KEY-----",
                               "-----BEGIN RSA PRIVATE KEY-----\n" + good.substr(good.find('\n') + 1)};
  for (const std::string& c : cases) EXPECT_EQ(decode(c).error(), ContainerError::Invalid) << c;
}

std::string unarmour(const std::string& text) {
  std::istringstream in(text);
  std::string line, body;
  while (std::getline(in, line))
    if (!line.starts_with("-----")) body += line;
  return std::string(orv_core::base64::decode(body)->view());
}

// Random damage to real files: every outcome is an error value or a key,
// never a crash or a read past the end; a cut-short file and any change to
// an authenticated private part are always errors.
TEST_F(OpensshContainer, MutatedFilesNeverCrash) {
  // Encrypted fixtures at one KDF round, so that each attempt to open costs
  // little.
  struct Fixture {
    std::string name;
    std::vector<std::string> args;
    std::string passphrase;
    int mutations;
  };
  const Fixture fixtures[] = {
      {"ed-plain", {}, "", 400},
      {"ec256-plain", {}, "", 400},
      {"rsa-plain", {}, "", 400},
      {"m-ctr", {"-t", "ed25519"}, "pw", 120},
      {"m-gcm", {"-t", "ecdsa", "-Z", "aes256-gcm@openssh.com"}, "pw", 120},
      {"m-chacha", {"-t", "ed25519", "-Z", "chacha20-poly1305@openssh.com"}, "pw", 120},
  };
  std::mt19937 rng(20261219);
  for (const Fixture& fixture : fixtures) {
    const std::string& name = fixture.name;
    if (!fixture.args.empty()) {
      std::vector<std::string> argv = {"ssh-keygen", "-q", "-a", "1", "-N", fixture.passphrase, "-f",
                                       path(name).string()};
      argv.insert(argv.end(), fixture.args.begin(), fixture.args.end());
      ASSERT_TRUE(run(argv)) << name;
    }
    const std::string raw = unarmour(text(name));
    const Container original = *decode(text(name));
    ASSERT_TRUE(open(original, fixture.passphrase).has_value()) << name;
    const bool authenticated = original.cipher.find('@') != std::string::npos;
    const std::size_t sealed_at = raw.size() - original.sealed.size();
    for (int i = 0; i < fixture.mutations; ++i) {
      std::string mutated = raw;
      const int kind = static_cast<int>(rng() % 3);
      const std::size_t at = rng() % raw.size();
      if (kind == 0) {
        mutated[at] = static_cast<char>(mutated[at] ^ static_cast<char>(1 + rng() % 255));
      } else if (kind == 1) {
        mutated.resize(at);
      } else {
        mutated.insert(at, 1, static_cast<char>(rng()));
      }
      auto c = decode(armour(mutated));
      if (kind == 1) {
        EXPECT_FALSE(c.has_value()) << name << " cut at " << at;
        continue;
      }
      if (!c) continue;
      // Keep the key derivation's cost as written; a changed round count is
      // covered by its bound.
      if (c->kdf_options != original.kdf_options) continue;
      auto key = open(*c, fixture.passphrase);
      if (authenticated && kind == 0 && at >= sealed_at) {
        EXPECT_FALSE(key.has_value()) << name << " changed at " << at;
      }
      if (!key) continue;
      auto imported = to_libssh(*key);
      if (imported) ssh_key_free(*imported);
    }
  }
}

}  // namespace
}  // namespace orv_ssh::openssh
