#include <fcntl.h>
#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <new>

#include "openssh_container.hpp"
#include "orv_core/hex.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/cert.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/failure.hpp"
#include "orv_ssh/key_meta.hpp"
#include "orv_ssh/keys.hpp"
#include "text.hpp"
#include "orv_core/unique_fd.hpp"

namespace orv_ssh::keys {

PrivateKey::~PrivateKey() {
  if (key_ != nullptr) ssh_key_free(static_cast<ssh_key>(key_));
}

}  // namespace orv_ssh::keys

namespace orv_ssh::keys::load {
namespace {

using format::KeyError;
using orv_core::UniqueFd;
using orv_vault::SecretBytes;
using orv_vault::SecretString;
using passphrase::PassphraseHost;
using passphrase::Remember;

LoadError fail(std::string message) { return LoadError{false, std::move(message)}; }

// Closes the descriptor on every path.

// The bytes as valid UTF-8 in a wiped buffer, one U+FFFD per maximal
// invalid subpart. The intermediate string is sized for the worst case (three
// bytes of U+FFFD per input byte) so it never reallocates and leaves no copy
// behind once wiped.
SecretString lossy_secret(SecretBytes bytes) {
  const std::string_view in = bytes.view();
  if (orv_core::utf8::is_valid(in)) return SecretString(std::move(bytes));
  std::string out;
  out.reserve(in.size() * 3 + 3);
  orv_core::utf8::Decoder decoder;
  decoder.feed(in, out);
  decoder.finish(out);
  SecretString text(out);
  OPENSSL_cleanse(out.data(), out.capacity());
  return text;
}

orv_core::Json details(std::string_view source, std::uint32_t attempts, std::string_view remember) {
  orv_core::Json d = orv_core::Json::object();
  d["source"] = source;
  d["attempts"] = attempts;
  d["remember"] = remember;
  return d;
}

bool save_forbidden(const orv_store::servers::ServerEntry& server) {
  const orv_core::Json* save = server.get("savePassword");
  return save != nullptr && save->is_string() && save->get_ref<const std::string&>() == "never";
}

// The decoded key handed to libssh, its description and the details
// completed as the load finishes.
std::expected<Loaded, LoadError> finish(const format::ParsedKey& parsed, bool encrypted,
                                        const orv_vault::types::CredentialSecret& credential,
                                        std::optional<orv_core::Json> passphrase_details) {
  auto key = openssh::to_libssh(parsed.key);
  if (!key) return std::unexpected(fail(orv_i18n::Msg("be.ssh.key.unreadable").render()));
  const meta::KeyMeta described = meta::from_public(parsed.key.public_blob, parsed.key.comment, encrypted);
  Loaded out;
  out.key.key = std::make_shared<const PrivateKey>(*key);
  out.fingerprint = described.fingerprint;
  if (passphrase_details) {
    (*passphrase_details)["type"] = described.type;
    (*passphrase_details)["fingerprint"] = described.fingerprint;
    if (credential.account_id) (*passphrase_details)["accountId"] = *credential.account_id;
  }
  out.details = std::move(passphrase_details);
  return out;
}

std::optional<passphrase::PassphraseAnswer> ask(connect::ConnectEnv& env, passphrase::PassphrasePrompt prompt) {
  try {
    return env.ask_passphrase(std::move(prompt)).get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the asking side went away: as a closed question
  }
}

}  // namespace

std::expected<SecretString, std::string> read_key_text(const orv_vault::types::CredentialSecret* credential) {
  if (credential == nullptr) return std::unexpected(orv_i18n::Msg("be.ssh.key.missing").render());
  if (credential->private_key) return SecretString(credential->private_key->view());
  if (credential->key_path && !credential->key_path->empty()) {
    return read_key_file(failure::expand_key_path(*credential->key_path));
  }
  return std::unexpected(orv_i18n::Msg("be.ssh.key.missing").render());
}

std::expected<SecretBytes, FileProblem> read_key_bytes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(FileProblem::Unreadable);
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxKeyFileBytes) return std::unexpected(FileProblem::TooLarge);
  UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!file) return std::unexpected(FileProblem::Unreadable);
  // Sized by the look, one byte over: a key is a few hundred bytes, and a
  // buffer of the limit's size would be zeroed and wiped on every login. A
  // file that fills it grew meanwhile and goes on in one of the limit's size,
  // where one byte beyond the limit is enough to refuse it.
  SecretBytes bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  while (true) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(FileProblem::Unreadable);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got < bytes.size()) continue;
    if (got > kMaxKeyFileBytes) return std::unexpected(FileProblem::TooLarge);
    SecretBytes larger(static_cast<std::size_t>(kMaxKeyFileBytes) + 1);
    std::memcpy(larger.data(), bytes.data(), got);
    bytes = std::move(larger);
  }
  bytes.truncate(got);
  return bytes;
}

std::expected<SecretString, std::string> read_key_file(const std::string& expanded_path) {
  auto bytes = read_key_bytes(expanded_path);
  if (bytes) return lossy_secret(std::move(*bytes));
  if (bytes.error() == FileProblem::TooLarge) return std::unexpected(orv_i18n::Msg("be.ssh.key.fileTooLarge").render());
  return std::unexpected(orv_i18n::Msg("be.ssh.key.fileUnreadable").arg("path", expanded_path).render());
}

std::expected<format::ParsedKey, KeyError> parse_blocking(std::string_view text,
                                                          std::optional<std::string_view> passphrase) {
  try {
    return format::parse(text, passphrase);
  } catch (const std::bad_alloc&) {
    return std::unexpected(KeyError::invalid(orv_i18n::Msg("be.ssh.key.unreadable").render()));
  }
}

std::string cache_id(std::string_view key_text) {
  const std::string_view trimmed = orv_core::utf8::trim_white_space(key_text);
  if (auto half = format::openssh_public(trimmed)) return cert::fingerprint(half->public_blob);
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(trimmed.data()), trimmed.size(), digest.data());
  return "text:" + orv_core::hex::encode(digest);
}

std::string remember_answer(PassphraseHost& host, std::string_view cache_id,
                            const std::optional<std::string>& account_id, bool may_store,
                            const passphrase::PassphraseAnswer& answer) {
  switch (answer.remember) {
    case Remember::Once:
      return "once";
    case Remember::Session:
      break;
    case Remember::Vault:
      // A failed save is not the load's failure: the session keeps it.
      if (may_store && account_id && host.store(*account_id, answer.passphrase)) return "vault";
      break;
  }
  host.cache().put(cache_id, answer.passphrase);
  return "session";
}

std::string failed(KeyError error) { return error.message(); }

std::expected<Loaded, LoadError> load_key(connect::ConnectEnv& env,
                                          const orv_vault::types::CredentialSecret* credential,
                                          const orv_store::servers::ServerEntry& server) {
  auto text = read_key_text(credential);
  if (!text) return std::unexpected(fail(std::move(text.error())));
  const std::string_view view = text->view();

  auto detected = format::detect(view);
  if (!detected) return std::unexpected(fail(failed(std::move(detected.error()))));
  const bool encrypted = detected->encrypted;
  if (!encrypted) {
    auto parsed = parse_blocking(view, std::nullopt);
    if (!parsed) return std::unexpected(fail(failed(std::move(parsed.error()))));
    return finish(*parsed, false, *credential, std::nullopt);
  }

  PassphraseHost* host = env.passphrases();
  const std::string id = cache_id(view);
  bool stored_wrong = false;

  if (credential->passphrase && !credential->passphrase->empty()) {
    auto parsed = parse_blocking(view, credential->passphrase->view());
    if (parsed) return finish(*parsed, true, *credential, details("vault", 1, "vault"));
    if (parsed.error().kind() != KeyError::Kind::WrongPassphrase) {
      return std::unexpected(fail(failed(std::move(parsed.error()))));
    }
    stored_wrong = true;
  }

  if (host != nullptr) {
    if (auto cached = host->cache().get(id)) {
      auto parsed = parse_blocking(view, cached->view());
      if (parsed) return finish(*parsed, true, *credential, details("cache", 1, "session"));
      if (parsed.error().kind() != KeyError::Kind::WrongPassphrase) {
        return std::unexpected(fail(failed(std::move(parsed.error()))));
      }
      host->cache().forget(id);
    }
  }

  if (host == nullptr || !host->can_ask()) {
    return std::unexpected(fail(
        orv_i18n::Msg(stored_wrong ? "be.ssh.key.storedPassphraseWrong" : "be.ssh.key.passphraseNotSaved")
            .render()));
  }
  const bool may_store = host->can_store() && credential->account_id.has_value() && !save_forbidden(server);

  std::uint32_t counter = 1;
  bool last = false;
  while (true) {
    if (last || counter > kMaxQuestions) {
      return std::unexpected(
          fail(orv_i18n::Msg("be.ssh.key.passphraseTries").arg("count", std::uint64_t{kMaxQuestions}).render()));
    }
    const std::uint32_t attempt = counter;
    if (counter < kMaxQuestions) {
      ++counter;
    } else {
      last = true;
    }
    passphrase::PassphrasePrompt prompt;
    prompt.host = server.host();
    prompt.username = credential->username;
    prompt.key_label = credential->label;
    if (id.starts_with("SHA256:")) prompt.fingerprint = id;
    if (attempt > 1) {
      prompt.reason = "wrong";
    } else if (stored_wrong) {
      prompt.reason = "storedWrong";
    }
    prompt.attempt = attempt;
    prompt.max_attempts = kMaxQuestions;
    prompt.can_remember = true;
    prompt.can_store = may_store;

    // The answer (and its passphrase) is wiped when this pass ends.
    std::optional<passphrase::PassphraseAnswer> answer = ask(env, std::move(prompt));
    if (!answer) return std::unexpected(LoadError{true, {}});
    auto parsed = parse_blocking(view, answer->passphrase.view());
    if (!parsed) {
      if (parsed.error().kind() == KeyError::Kind::WrongPassphrase) continue;
      return std::unexpected(fail(failed(std::move(parsed.error()))));
    }
    const std::string mode = remember_answer(*host, id, credential->account_id, may_store, *answer);
    return finish(*parsed, true, *credential, details("prompt", attempt, mode));
  }
}

}  // namespace orv_ssh::keys::load
