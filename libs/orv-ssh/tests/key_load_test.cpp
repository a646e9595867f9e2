// Key loading against real key files made by ssh-keygen and openssl: where
// the text comes from, the file limits, and the order stored passphrase ->
// session cache -> questions with what is remembered and reported.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "orv_i18n/message.hpp"
#include "orv_ssh/keys.hpp"
#include "peer_helpers.hpp"

namespace orv_ssh::testing {
namespace {

namespace fs = std::filesystem;
using keys::load::load_key;
using keys::passphrase::Remember;
using orv_vault::SecretString;
using test_support::read_file;
using test_support::write_file;

std::string msg(std::string_view key) { return orv_i18n::Msg(key).render(); }

// The fingerprint ssh-keygen reports for a key file.
std::string keygen_fingerprint(const fs::path& key, const fs::path& log) {
  fs::remove(log);
  if (!run({"ssh-keygen", "-l", "-E", "sha256", "-f", key.string()}, &log)) return {};
  std::istringstream words(read_file(log));
  std::string bits, fp;
  words >> bits >> fp;
  return fp;
}

orv_store::servers::ServerEntry entry(std::optional<std::string> save_password = std::nullopt) {
  orv_core::Json j = orv_core::Json::object();
  j["id"] = "s1";
  j["host"] = "db.test";
  if (save_password) j["savePassword"] = *save_password;
  return orv_store::servers::ServerEntry(std::move(j));
}

class KeyLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    plain = make_key(dir.path(), "id_plain", "ed25519");
    locked = make_key(dir.path(), "id_locked", "ed25519", "right horse");
    ASSERT_FALSE(plain.public_line.empty());
    ASSERT_FALSE(locked.public_line.empty());
    locked_fp = keygen_fingerprint(locked.private_path, dir / "fp.log");
    ASSERT_TRUE(locked_fp.starts_with("SHA256:"));
    env.passphrase_host = &host;
  }

  // The encrypted key as vault text of account "acc1".
  orv_vault::types::CredentialSecret locked_account(std::optional<std::string> stored = std::nullopt) {
    orv_vault::types::CredentialSecret a;
    a.label = "work key";
    a.username = "ann";
    a.account_id = "acc1";
    a.kind = orv_vault::types::VaultKind::Key;
    a.private_key = SecretString(read_file(locked.private_path));
    if (stored) a.passphrase = SecretString(*stored);
    return a;
  }
  std::string locked_id() { return keys::load::cache_id(read_file(locked.private_path)); }
  std::vector<std::optional<std::string>> reasons() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& p : env.passphrase_prompts) out.push_back(p.reason);
    return out;
  }

  TempDir dir;
  KeyPair plain;
  KeyPair locked;
  std::string locked_fp;
  TestEnv env;
  MemoryPassphrases host;
};

TEST_F(KeyLoad, WhereTheKeyTextComesFrom) {
  const fs::path folder = dir / "keys";
  fs::create_directory(folder);
  const ScopedEnv home("HOME", dir.path().string());

  auto with_path = [&](std::string path) {
    orv_vault::types::CredentialSecret a;
    a.username = "ann";
    a.key_path = std::move(path);
    return a;
  };
  auto text_and_path = with_path(plain.private_path.string());
  text_and_path.private_key = SecretString("");
  struct Case {
    const char* name;
    const orv_vault::types::CredentialSecret* credential;
    std::string message;
  };
  const auto no_key = with_path("");
  const auto a_folder = with_path(folder.string());
  const auto tilde = with_path("~/.ssh/id_ed25519");
  const Case cases[] = {
      {"no credential", nullptr, msg("be.ssh.key.missing")},
      {"neither text nor path", &no_key, msg("be.ssh.key.missing")},
      // The empty text wins over a good file and fails in detection.
      {"text wins", &text_and_path, msg("be.ssh.key.unsupportedFormat")},
      {"folder", &a_folder,
       orv_i18n::Msg("be.ssh.key.fileUnreadable").arg("path", folder.string()).render()},
      {"tilde", &tilde,
       orv_i18n::Msg("be.ssh.key.fileUnreadable").arg("path", (dir / ".ssh/id_ed25519").string()).render()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_key(env, c.credential, entry());
    ASSERT_FALSE(loaded);
    EXPECT_FALSE(loaded.error().cancelled);
    EXPECT_EQ(loaded.error().message, c.message);
  }

  fs::create_directory(dir / ".ssh");
  fs::copy_file(plain.private_path, dir / ".ssh/id_ed25519");
  auto loaded = load_key(env, &tilde, entry());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->fingerprint, keygen_fingerprint(plain.private_path, dir / "fp.log"));
}

TEST_F(KeyLoad, FileLimitIsExactlyOneMebibyteAndBadUtf8IsReplaced) {
  const fs::path exact = dir / "exact";
  const fs::path over = dir / "over";
  write_file(exact, std::string(keys::kMaxKeyFileBytes, 'k'));
  write_file(over, std::string(keys::kMaxKeyFileBytes + 1, 'k'));
  auto read = keys::load::read_key_file(exact.string());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), keys::kMaxKeyFileBytes);
  auto refused = keys::load::read_key_file(over.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), msg("be.ssh.key.fileTooLarge"));

  const fs::path bad = dir / "bad";
  write_file(bad, "ab\xff\xe2\x82z");
  auto replaced = keys::load::read_key_file(bad.string());
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->view(), "ab\xEF\xBF\xBD\xEF\xBF\xBDz");
}

// The buffer follows the size the look gives; a file longer than that (here
// one whose size reads as 0) is still read whole.
TEST_F(KeyLoad, FileLongerThanItsLookIsReadWhole) {
  std::ifstream in("/proc/version");
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(want.empty());
  auto read = keys::load::read_key_bytes("/proc/version");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->view(), want);

  const fs::path empty = dir / "empty";
  write_file(empty, "");
  auto none = keys::load::read_key_bytes(empty.string());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(KeyLoad, PlainKeyNeedsNoHostAndGivesNoDetails) {
  auto a = key_account("ann", plain);
  auto loaded = load_key(env, &a, entry());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->fingerprint, keygen_fingerprint(plain.private_path, dir / "fp.log"));
  EXPECT_FALSE(loaded->details);
  EXPECT_FALSE(loaded->key.certificate);
  EXPECT_EQ(env.passphrase_host_asked, 0);
}

TEST_F(KeyLoad, StoredPassphraseComesFirstAndLeavesTheCacheAlone) {
  host.cache().put(locked_id(), SecretString("not used"));
  auto a = locked_account("right horse");
  auto loaded = load_key(env, &a, entry());
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_TRUE(loaded->details);
  EXPECT_EQ(loaded->details->dump(),
            R"({"source":"vault","attempts":1,"remember":"vault","type":"ssh-ed25519","fingerprint":")" +
                locked_fp + R"(","accountId":"acc1"})");
  EXPECT_EQ(host.cache().get(locked_id())->view(), "not used");
  EXPECT_TRUE(env.passphrase_prompts.empty());
}

TEST_F(KeyLoad, WrongStoredPassphraseFallsToTheCacheThenToTheUser) {
  auto a = locked_account("stale");
  host.cache().put(locked_id(), SecretString("right horse"));
  auto cached = load_key(env, &a, entry());
  ASSERT_TRUE(cached) << cached.error().message;
  EXPECT_EQ((*cached->details)["source"], "cache");
  EXPECT_EQ((*cached->details)["remember"], "session");
  EXPECT_EQ((*cached->details)["attempts"], 1);

  // A wrong cached passphrase is forgotten before the user is asked.
  host.cache().put(locked_id(), SecretString("also stale"));
  env.passphrases_given = {std::string("right horse")};
  auto asked = load_key(env, &a, entry());
  ASSERT_TRUE(asked) << asked.error().message;
  EXPECT_FALSE(host.cache().get(locked_id()));
  ASSERT_EQ(env.passphrase_prompts.size(), 1u);
  const auto& prompt = env.passphrase_prompts[0];
  EXPECT_EQ(prompt.reason, "storedWrong");
  EXPECT_EQ(prompt.attempt, 1u);
  EXPECT_EQ(prompt.max_attempts, 3u);
  EXPECT_EQ(prompt.host, "db.test");
  EXPECT_EQ(prompt.username, "ann");
  EXPECT_EQ(prompt.key_label, "work key");
  EXPECT_EQ(prompt.fingerprint, locked_fp);
  EXPECT_TRUE(prompt.can_remember);
  EXPECT_EQ(asked->details->dump(),
            R"({"source":"prompt","attempts":1,"remember":"once","type":"ssh-ed25519","fingerprint":")" +
                locked_fp + R"(","accountId":"acc1"})");
}

TEST_F(KeyLoad, ThreeWrongAnswersEndTheLoad) {
  auto a = locked_account();
  env.passphrases_given = {std::string("a"), std::string("b"), std::string("c"), std::string("right horse")};
  auto loaded = load_key(env, &a, entry());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "The connection was stopped after 3 incorrect key passphrases.");
  EXPECT_EQ(reasons(), (std::vector<std::optional<std::string>>{std::nullopt, "wrong", "wrong"}));
  ASSERT_EQ(env.passphrase_prompts.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(env.passphrase_prompts[i].attempt, i + 1);

  // The right answer on the third question still counts.
  env.passphrase_prompts.clear();
  env.passphrases_given = {std::string("a"), std::string("b"), std::string("right horse")};
  auto third = load_key(env, &a, entry());
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ((*third->details)["attempts"], 3);
}

TEST_F(KeyLoad, CancelledAndEmptyAnswers) {
  auto a = locked_account();
  auto cancelled = load_key(env, &a, entry());  // no answer queued: the question closes
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().cancelled);
  EXPECT_TRUE(cancelled.error().message.empty());

  env.passphrases_given = {std::string("")};
  auto empty = load_key(env, &a, entry());
  ASSERT_FALSE(empty);
  EXPECT_FALSE(empty.error().cancelled);
  EXPECT_EQ(empty.error().message, msg("be.ssh.key.needsPassphrase"));
}

TEST_F(KeyLoad, NobodyToAsk) {
  auto a = locked_account();
  auto wrong = locked_account("stale");
  host.asks = false;
  struct Case {
    const char* name;
    keys::passphrase::PassphraseHost* host;
    const orv_vault::types::CredentialSecret* credential;
    std::string message;
  };
  const Case cases[] = {
      {"no host", nullptr, &a, msg("be.ssh.key.passphraseNotSaved")},
      {"host that cannot ask", &host, &a, msg("be.ssh.key.passphraseNotSaved")},
      {"stored passphrase wrong", &host, &wrong, msg("be.ssh.key.storedPassphraseWrong")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.passphrase_host = c.host;
    auto loaded = load_key(env, c.credential, entry());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, c.message);
  }
  EXPECT_TRUE(env.passphrase_prompts.empty());

  // A batch run still uses what an interactive session cached.
  host.cache().put(locked_id(), SecretString("right horse"));
  auto cached = load_key(env, &a, entry());
  ASSERT_TRUE(cached) << cached.error().message;
  EXPECT_EQ((*cached->details)["source"], "cache");
}

TEST_F(KeyLoad, RememberModes) {
  struct Case {
    const char* name;
    Remember remember;
    bool host_stores;
    bool vault_accepts;
    bool with_account;
    std::optional<std::string> save_password;
    bool can_store;    // offered in the question
    std::string mode;  // reported
    bool cached;
    bool stored;
  };
  const Case cases[] = {
      {"once", Remember::Once, true, true, true, std::nullopt, true, "once", false, false},
      {"session", Remember::Session, false, false, true, std::nullopt, false, "session", true, false},
      {"vault", Remember::Vault, true, true, true, "always", true, "vault", false, true},
      {"vault refuses", Remember::Vault, true, false, true, std::nullopt, true, "session", true, false},
      {"host cannot store", Remember::Vault, false, true, true, std::nullopt, false, "session", true, false},
      {"server says never", Remember::Vault, true, true, true, "never", false, "session", true, false},
      {"no account", Remember::Vault, true, true, false, std::nullopt, false, "session", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPassphrases fresh;
    fresh.stores = c.host_stores;
    fresh.vault_accepts = c.vault_accepts;
    TestEnv asked;
    asked.passphrase_host = &fresh;
    asked.passphrases_given = {std::string("right horse")};
    asked.remember_given = c.remember;
    auto a = locked_account();
    if (!c.with_account) a.account_id.reset();
    auto loaded = load_key(asked, &a, entry(c.save_password));
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(asked.passphrase_prompts.size(), 1u);
    EXPECT_EQ(asked.passphrase_prompts[0].can_store, c.can_store);
    EXPECT_EQ((*loaded->details)["remember"], c.mode);
    EXPECT_EQ(loaded->details->contains("accountId"), c.with_account);
    EXPECT_EQ(fresh.cache().get(locked_id()).has_value(), c.cached);
    const std::vector<std::pair<std::string, std::string>> none, saved{{"acc1", "right horse"}};
    EXPECT_EQ(fresh.stored, c.stored ? saved : none);
  }
}

TEST_F(KeyLoad, CacheIdsFollowTheOpenSshKeyButOtherwiseTheText) {
  const std::string before = locked_id();
  EXPECT_EQ(before, locked_fp);
  EXPECT_EQ(keys::load::cache_id("\n  " + read_file(locked.private_path) + "\r\n"), before);
  ASSERT_TRUE(run({"ssh-keygen", "-q", "-p", "-P", "right horse", "-N", "new horse", "-f",
                   locked.private_path.string()}));
  EXPECT_NE(read_file(locked.private_path), "");
  EXPECT_EQ(locked_id(), before);

  // Two PEM encodings of one key are two texts.
  const fs::path pem1 = dir / "one.pem";
  const fs::path pem2 = dir / "two.pem";
  ASSERT_TRUE(run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                   pem1.string()}));
  ASSERT_TRUE(run({"openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", "pass:pw", "-in",
                   pem1.string(), "-out", pem2.string()}));
  const std::string id1 = keys::load::cache_id(read_file(pem1));
  const std::string id2 = keys::load::cache_id(read_file(pem2));
  EXPECT_NE(id1, id2);
  for (const std::string& id : {id1, id2}) {
    ASSERT_EQ(id.size(), 45u) << id;
    EXPECT_TRUE(id.starts_with("text:"));
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 5), std::string::npos) << id;
  }
  // SHA-1 of "abc".
  EXPECT_EQ(keys::load::cache_id(" abc\n"), "text:a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(PassphraseCache, ReplacesForgetsAndClears) {
  keys::passphrase::PassphraseCache cache;
  cache.clear();
  EXPECT_FALSE(cache.get("a"));
  cache.put("a", SecretString("first"));
  cache.put("a", SecretString("second"));
  cache.put("b", SecretString("other"));
  EXPECT_EQ(cache.get("a")->view(), "second");
  cache.forget("a");
  cache.forget("missing");
  EXPECT_FALSE(cache.get("a"));
  EXPECT_EQ(cache.get("b")->view(), "other");
  cache.clear();
  EXPECT_FALSE(cache.get("b"));
  cache.put("b", SecretString("again"));
  EXPECT_EQ(cache.get("b")->view(), "again");
}

TEST(PassphraseCache, ManyThreadsAtOnce) {
  keys::passphrase::PassphraseCache cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, t] {
      const std::string id = "id" + std::to_string(t);
      for (int i = 0; i < 2000; ++i) {
        cache.put(id, SecretString(std::to_string(i)));
        auto got = cache.get(id);
        if (got) {
          EXPECT_FALSE(got->empty());
        }
        if (i % 100 == 0) (t == 0 ? cache.clear() : cache.forget(id));
      }
    });
  }
  for (auto& t : threads) t.join();
  cache.clear();
  for (int t = 0; t < 8; ++t) EXPECT_FALSE(cache.get("id" + std::to_string(t)));
}

}  // namespace
}  // namespace orv_ssh::testing
