#include "orv_ssh/keys.hpp"

#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "orv_i18n/message.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/failure.hpp"
#include "orv_store/known_hosts.hpp"
#include "orv_vault/base64.hpp"
#include "key_blob.hpp"
#include "pem_ed25519.hpp"
#include "text.hpp"

namespace orv_ssh::keys {
namespace {

using orv_vault::SecretBytes;
using orv_vault::SecretString;
using passphrase::PassphraseHost;
using passphrase::Remember;

constexpr std::uint32_t kMaxQuestions = 3;


// The facts of an OpenSSH private-key container readable without the
// passphrase: its first public key and whether the private part is encrypted.
struct Container {
  std::vector<std::uint8_t> public_blob;
  bool encrypted = false;
};

std::optional<Container> read_container(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
  const auto b = text.find(kBegin);
  const auto e = text.find(kEnd);
  if (b == std::string_view::npos || e == std::string_view::npos || e < b) return std::nullopt;
  std::string body;
  for (char c : text.substr(b + kBegin.size(), e - b - kBegin.size())) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body.push_back(c);
  }
  auto raw = orv_vault::base64::decode(body);
  if (!raw) return std::nullopt;
  std::span<const std::uint8_t> p = raw->span();
  constexpr std::string_view kMagic("openssh-key-v1\0", 15);
  if (p.size() < kMagic.size() || std::string_view(reinterpret_cast<const char*>(p.data()), kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  p = p.subspan(kMagic.size());
  auto u32 = [&](std::uint32_t& v) {
    if (p.size() < 4) return false;
    v = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    p = p.subspan(4);
    return true;
  };
  auto str = [&](std::span<const std::uint8_t>& out) {
    std::uint32_t n = 0;
    if (!u32(n) || p.size() < n) return false;
    out = p.subspan(0, n);
    p = p.subspan(n);
    return true;
  };
  std::span<const std::uint8_t> cipher, kdf, kdfopts, pub;
  std::uint32_t count = 0;
  if (!str(cipher) || !str(kdf) || !str(kdfopts) || !u32(count) || count < 1 || !str(pub)) {
    return std::nullopt;
  }
  Container c;
  c.public_blob.assign(pub.begin(), pub.end());
  c.encrypted = std::string_view(reinterpret_cast<const char*>(cipher.data()), cipher.size()) != "none";
  return c;
}

bool looks_encrypted(std::string_view text) {
  if (auto c = read_container(text)) return c->encrypted;
  return text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos ||
         text.find("BEGIN ENCRYPTED PRIVATE KEY") != std::string_view::npos;
}

LoadError fail(std::string message) { return LoadError{false, std::move(message)}; }

// The key file's text (at most 1 MiB) in a wiped buffer; the intermediate
// copies are wiped too.
std::expected<SecretBytes, LoadError> read_key_file(const std::string& path) {
  auto unreadable = [&] {
    return std::unexpected(fail(orv_i18n::Msg("be.ssh.key.fileUnreadable").arg("path", path).render()));
  };
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return unreadable();
  if (size > kMaxKeyFileBytes) return std::unexpected(fail(orv_i18n::Msg("be.ssh.key.fileTooLarge").render()));
  std::ifstream in(path, std::ios::binary);
  if (!in) return unreadable();
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool failed = in.bad();
  std::string decoded = text::lossy(raw);
  OPENSSL_cleanse(raw.data(), raw.size());
  SecretBytes out(decoded);
  OPENSSL_cleanse(decoded.data(), decoded.size());
  if (failed) return unreadable();
  return out;
}

ssh_key import_text(const SecretBytes& text, const SecretString* passphrase) {
  SecretBytes pass;
  if (passphrase) {
    pass = SecretBytes(passphrase->view());
    pass.append(std::string_view("\0", 1));
  }
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_base64(
      reinterpret_cast<const char*>(text.data()),
      passphrase ? reinterpret_cast<const char*>(pass.data()) : nullptr, nullptr, nullptr, &key);
  if (rc != SSH_OK) return nullptr;
  return key;
}

// nullptr when the passphrase is wrong or the text is no key that can sign
// (`text` ends with a NUL). A key whose public half cannot be written is
// refused here rather than failing later in the login.
ssh_key import(const SecretBytes& text, const SecretString* passphrase) {
  const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size() - 1);
  ssh_key key = nullptr;
  if (auto converted = pkcs8_ed25519_as_openssh(view, passphrase)) {
    converted->append(std::string_view("\0", 1));
    key = import_text(*converted, nullptr);
  } else {
    key = import_text(text, passphrase);
  }
  if (key != nullptr && !public_blob(key)) {
    ssh_key_free(key);
    return nullptr;
  }
  return key;
}

std::string public_fingerprint(ssh_key key) {
  auto blob = public_blob(key);
  return blob ? orv_store::known_hosts::fingerprint(*blob) : std::string();
}

std::string remember_answer(PassphraseHost& host, const std::string& id,
                            const std::optional<std::string>& account_id, bool may_store,
                            const passphrase::PassphraseAnswer& answer) {
  switch (answer.remember) {
    case Remember::Once:
      return "once";
    case Remember::Session:
      host.put(id, answer.passphrase);
      return "session";
    case Remember::Vault:
      if (may_store && account_id && host.store(*account_id, answer.passphrase)) return "vault";
      host.put(id, answer.passphrase);
      return "session";
  }
  return "once";
}

}  // namespace

PrivateKey::~PrivateKey() {
  if (key != nullptr) ssh_key_free(static_cast<ssh_key>(key));
}

std::string cache_id(std::string_view key_text) {
  const std::string_view t = text::trim(key_text);
  if (auto c = read_container(t)) return orv_store::known_hosts::fingerprint(c->public_blob);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(t.data()), t.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out = "text:";
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::expected<LoadResult, LoadError> load_key(const orv_store::servers::ServerEntry& entry,
                                              const orv_vault::types::CredentialSecret* account,
                                              connect::ConnectEnv& env) {
  if (!account) return std::unexpected(fail(orv_i18n::Msg("be.ssh.key.missing").render()));
  SecretBytes text;
  if (account->private_key) {
    text = SecretBytes(account->private_key->view());
  } else if (account->key_path && !account->key_path->empty()) {
    auto read = read_key_file(failure::expand_key_path(*account->key_path));
    if (!read) return std::unexpected(read.error());
    text = std::move(*read);
  } else {
    return std::unexpected(fail(orv_i18n::Msg("be.ssh.key.missing").render()));
  }
  text.append(std::string_view("\0", 1));
  const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size() - 1);

  auto finish = [&](ssh_key key, std::optional<orv_core::Json> details) -> LoadResult {
    LoadResult r;
    r.key.key = std::make_shared<PrivateKey>(key);
    r.key.fingerprint = public_fingerprint(key);
    if (details) {
      (*details)["type"] = ssh_key_type_to_char(ssh_key_type(key));
      (*details)["fingerprint"] = r.key.fingerprint;
      if (account->account_id) (*details)["accountId"] = *account->account_id;
    }
    r.details = std::move(details);
    return r;
  };
  auto details = [](std::string_view source, std::uint32_t attempts, std::string_view remember) {
    orv_core::Json d = orv_core::Json::object();
    d["source"] = source;
    d["attempts"] = attempts;
    d["remember"] = remember;
    return d;
  };

  if (!looks_encrypted(view)) {
    ssh_key key = import(text, nullptr);
    if (!key) return std::unexpected(fail(orv_i18n::Msg("be.ssh.key.unreadable").render()));
    return finish(key, std::nullopt);
  }

  PassphraseHost* host = env.passphrases();
  const std::string id = cache_id(view);
  bool stored_wrong = false;
  if (account->passphrase && !account->passphrase->empty()) {
    if (ssh_key key = import(text, &*account->passphrase)) return finish(key, details("vault", 1, "vault"));
    stored_wrong = true;
  }
  if (host) {
    if (auto cached = host->cached(id)) {
      if (ssh_key key = import(text, &*cached)) return finish(key, details("cache", 1, "session"));
      host->forget(id);
    }
  }
  if (!host || !host->can_ask()) {
    return std::unexpected(fail(orv_i18n::Msg(stored_wrong ? "be.ssh.key.storedPassphraseWrong"
                                                           : "be.ssh.key.passphraseNotSaved")
                                    .render()));
  }
  const orv_core::Json* save = entry.get("savePassword");
  const bool may_store = host->can_store() && account->account_id &&
                         !(save && save->is_string() && save->get<std::string>() == "never");
  for (std::uint32_t attempt = 1; attempt <= kMaxQuestions; ++attempt) {
    passphrase::PassphrasePrompt prompt;
    prompt.host = entry.host();
    prompt.username = account->username;
    prompt.key_label = account->label;
    if (id.starts_with("SHA256:")) prompt.fingerprint = id;
    if (attempt > 1) {
      prompt.reason = "wrong";
    } else if (stored_wrong) {
      prompt.reason = "storedWrong";
    }
    prompt.attempt = attempt;
    prompt.max_attempts = kMaxQuestions;
    prompt.can_store = may_store;
    std::optional<passphrase::PassphraseAnswer> answer;
    try {
      answer = env.ask_passphrase(std::move(prompt)).get();
    } catch (const std::future_error&) {
    }
    if (!answer) return std::unexpected(LoadError{true, {}});
    if (answer->passphrase.empty()) {
      return std::unexpected(fail(orv_i18n::Msg("be.ssh.key.needsPassphrase").render()));
    }
    if (ssh_key key = import(text, &answer->passphrase)) {
      const std::string mode = remember_answer(*host, id, account->account_id, may_store, *answer);
      return finish(key, details("prompt", attempt, mode));
    }
  }
  return std::unexpected(fail(orv_i18n::Msg("be.ssh.key.passphraseTries").arg("count", kMaxQuestions).render()));
}

}  // namespace orv_ssh::keys
