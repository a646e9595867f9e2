#include "openssh_container.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "bcrypt_pbkdf.hpp"
#include "orv_core/base64.hpp"
#include "orv_core/utf8.hpp"
#include "text.hpp"
#include "wire.hpp"

namespace orv_ssh::openssh {
namespace {

using orv_vault::SecretBytes;
using wire::Reader;
using wire::Writer;

constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t kLineWidth = 70;
constexpr std::size_t kMaxSalt = 1024;
constexpr unsigned kWriteRounds = 16;
constexpr std::size_t kWriteSalt = 16;

enum class Mode { None, Ctr, Cbc, Gcm, ChaChaPoly };

struct Cipher {
  std::string_view name;
  Mode mode;
  std::size_t key_len;
  std::size_t iv_len;
  std::size_t block;
  std::size_t tag_len;
  const EVP_CIPHER* (*evp)();
};

// The ciphers ssh-keygen can write a key file with.
constexpr Cipher kCiphers[] = {
    {"none", Mode::None, 0, 0, 8, 0, nullptr},
    {"aes128-ctr", Mode::Ctr, 16, 16, 16, 0, EVP_aes_128_ctr},
    {"aes192-ctr", Mode::Ctr, 24, 16, 16, 0, EVP_aes_192_ctr},
    {"aes256-ctr", Mode::Ctr, 32, 16, 16, 0, EVP_aes_256_ctr},
    {"aes128-cbc", Mode::Cbc, 16, 16, 16, 0, EVP_aes_128_cbc},
    {"aes192-cbc", Mode::Cbc, 24, 16, 16, 0, EVP_aes_192_cbc},
    {"aes256-cbc", Mode::Cbc, 32, 16, 16, 0, EVP_aes_256_cbc},
    {"aes128-gcm@openssh.com", Mode::Gcm, 16, 12, 16, 16, EVP_aes_128_gcm},
    {"aes256-gcm@openssh.com", Mode::Gcm, 32, 12, 16, 16, EVP_aes_256_gcm},
    {"chacha20-poly1305@openssh.com", Mode::ChaChaPoly, 64, 0, 8, 16, nullptr},
};

const Cipher* find_cipher(std::string_view name) {
  for (const Cipher& c : kCiphers)
    if (c.name == name) return &c;
  return nullptr;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::unexpected<ContainerError> invalid() { return std::unexpected(ContainerError::Invalid); }

// Each field parser reads one wire field or fails the whole parse as damaged.
template <typename T>
bool take(std::expected<T, wire::WireError> r, T& out) {
  if (!r) return false;
  out = *r;
  return true;
}

std::string_view curve_of(std::string_view type) {
  if (type == "ecdsa-sha2-nistp256" || type == "sk-ecdsa-sha2-nistp256@openssh.com") return "nistp256";
  if (type == "ecdsa-sha2-nistp384") return "nistp384";
  if (type == "ecdsa-sha2-nistp521") return "nistp521";
  return {};
}

std::size_t point_len(std::string_view curve) {
  if (curve == "nistp256") return 65;
  if (curve == "nistp384") return 97;
  return 133;
}

bool read_point(Reader& r, std::string_view type, Writer& pub) {
  std::string_view curve, q;
  if (!take(r.string(16), curve) || curve != curve_of(type) || !take(r.string(133), q)) return false;
  if (q.size() != point_len(curve) || q.front() != '\x04') return false;
  pub.string(curve);
  pub.string(q);
  return true;
}

bool is_known(std::string_view type) {
  return type == "ssh-ed25519" || type == "ssh-rsa" || type == "ssh-dss" || !curve_of(type).empty() ||
         type == "sk-ssh-ed25519@openssh.com";
}

// The canonical public blob of a public key's fields; `r` is past the type.
bool read_public(std::string_view type, Reader& r, Writer& pub) {
  pub.string(type);
  std::string_view a, b, c, d;
  if (type == "ssh-ed25519" || type == "sk-ssh-ed25519@openssh.com") {
    if (!take(r.string(32), a) || a.size() != 32) return false;
    pub.string(a);
  } else if (type == "ssh-rsa") {
    if (!take(r.mpint(), a) || !take(r.mpint(), b) || a.empty() || b.empty()) return false;
    pub.mpint(a);
    pub.mpint(b);
  } else if (type == "ssh-dss") {
    if (!take(r.mpint(), a) || !take(r.mpint(), b) || !take(r.mpint(), c) || !take(r.mpint(), d)) return false;
    pub.mpint(a), pub.mpint(b), pub.mpint(c), pub.mpint(d);
  } else if (!read_point(r, type, pub)) {
    return false;
  }
  if (type.starts_with("sk-")) {
    if (!take(r.string(), a)) return false;  // application
    pub.string(a);
  }
  return true;
}

// The private fields of a key of `type`, as far as they reach in `r`, and
// the canonical public blob they imply.
bool read_private(std::string_view type, Reader& r, Writer& pub) {
  pub.string(type);
  std::string_view n, e, d, iqmp, p, q, s;
  std::uint8_t flags = 0;
  if (type == "ssh-ed25519" || type == "sk-ssh-ed25519@openssh.com") {
    if (!take(r.string(32), p) || p.size() != 32) return false;
    pub.string(p);
    if (type == "ssh-ed25519") {
      // The secret half is the seed followed by the public key again.
      if (!take(r.string(64), s) || s.size() != 64 || s.substr(32) != p) return false;
      return true;
    }
  } else if (type == "ssh-rsa") {
    if (!take(r.mpint(), n) || !take(r.mpint(), e) || !take(r.mpint(), d) || !take(r.mpint(), iqmp) ||
        !take(r.mpint(), p) || !take(r.mpint(), q))
      return false;
    if (n.empty() || e.empty() || d.empty() || p.empty() || q.empty()) return false;
    pub.mpint(e);
    pub.mpint(n);
    return true;
  } else if (type == "ssh-dss") {
    std::string_view g, y;
    if (!take(r.mpint(), p) || !take(r.mpint(), q) || !take(r.mpint(), g) || !take(r.mpint(), y) ||
        !take(r.mpint(), d))
      return false;
    pub.mpint(p), pub.mpint(q), pub.mpint(g), pub.mpint(y);
    return true;
  } else {
    if (!read_point(r, type, pub)) return false;
    if (!type.starts_with("sk-")) return take(r.mpint(67), d) && !d.empty();
  }
  // Security-key keys: application, flags, key handle and a reserved string.
  if (!take(r.string(), s)) return false;
  pub.string(s);
  return take(r.u8(), flags) && take(r.string(), p) && take(r.string(), q);
}

std::string join_body(std::string_view text, bool& ok) {
  ok = false;
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  text = orv_core::utf8::trim_white_space(text);
  std::string body;
  body.reserve(text.size());  // no regrowth leaving copies of a plain key behind
  bool first = true;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    line = orv_core::utf8::trim_white_space(line);
    if (first) {
      if (line != kBegin) return body;
      first = false;
    } else if (line == kEnd) {
      ok = true;
      return body;
    } else {
      body += line;
    }
  }
  return body;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// ChaCha20 as OpenSSH keys it: 64-bit block counter and nonce (both small
// here), which EVP's 32-bit counter with a 96-bit nonce matches.
bool chacha(std::span<const std::uint8_t> key, std::uint32_t counter, std::span<const std::uint8_t> in,
            std::uint8_t* out) {
  std::array<std::uint8_t, 16> iv{};
  for (int i = 0; i < 4; ++i) iv[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_chacha20(), nullptr, key.data(), iv.data()) == 1 &&
         EVP_EncryptUpdate(ctx.get(), out, &len, in.data(), static_cast<int>(in.size())) == 1;
}

bool poly1305(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data, std::uint8_t* tag) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  if (mac == nullptr) return false;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  std::size_t len = 0;
  const bool ok = ctx != nullptr && EVP_MAC_init(ctx, key.data(), key.size(), nullptr) == 1 &&
                  EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                  EVP_MAC_final(ctx, tag, &len, 16) == 1 && len == 16;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return ok;
}

// The private part decrypted, or WrongPassphrase when an authenticated
// cipher's tag does not match.
std::expected<SecretBytes, ContainerError> decrypt(const Cipher& cipher, std::span<const std::uint8_t> secret,
                                                   std::span<const std::uint8_t> sealed) {
  const std::size_t length = sealed.size() - cipher.tag_len;
  const auto body = sealed.first(length);
  const auto tag = sealed.subspan(length);
  const auto key = secret.first(cipher.key_len);
  const auto iv = secret.subspan(cipher.key_len, cipher.iv_len);
  SecretBytes out(length);
  if (cipher.mode == Mode::ChaChaPoly) {
    // The first 32 bytes key the contents; the header key is for packet
    // lengths, which a key file has none of.
    const auto main = key.first(32);
    SecretBytes poly_key(32);
    const std::array<std::uint8_t, 32> zeros{};
    std::array<std::uint8_t, 16> expected{};
    if (!chacha(main, 0, zeros, poly_key.data()) || !poly1305(poly_key.span(), body, expected.data()))
      return invalid();
    if (CRYPTO_memcmp(expected.data(), tag.data(), 16) != 0)
      return std::unexpected(ContainerError::WrongPassphrase);
    if (!chacha(main, 1, body, out.data())) return invalid();
    return out;
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher.evp(), nullptr, nullptr, nullptr) != 1) return invalid();
  if (cipher.mode == Mode::Gcm &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(cipher.iv_len), nullptr) != 1)
    return invalid();
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, body.data(), static_cast<int>(body.size())) != 1)
    return invalid();
  if (cipher.mode == Mode::Gcm) {
    std::array<std::uint8_t, 16> t{};
    std::copy(tag.begin(), tag.end(), t.begin());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, t.data()) != 1) return invalid();
  }
  int rest = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &rest) != 1) {
    if (cipher.mode == Mode::Gcm) return std::unexpected(ContainerError::WrongPassphrase);
    return invalid();
  }
  if (static_cast<std::size_t>(len + rest) != length) return invalid();
  return out;
}

std::expected<SecretBytes, ContainerError> derive(std::string_view kdf_options, std::string_view passphrase,
                                                  std::size_t length) {
  Reader r(kdf_options);
  std::string_view salt;
  std::uint32_t rounds = 0;
  if (!take(r.string(kMaxSalt), salt) || salt.empty() || !take(r.u32(), rounds) || !r.empty() ||
      rounds < 1 || rounds > kMaxKdfRounds)
    return invalid();
  auto secret = kdf::bcrypt_pbkdf(passphrase, as_bytes(salt), rounds, length);
  if (!secret) return invalid();
  return std::move(*secret);
}

bool valid_kdf_options(std::string_view kdf, std::string_view options) {
  if (kdf == "none") return options.empty();
  Reader r(options);
  std::string_view salt;
  std::uint32_t rounds = 0;
  return take(r.string(kMaxSalt), salt) && !salt.empty() && take(r.u32(), rounds) && r.empty() &&
         rounds >= 1 && rounds <= kMaxKdfRounds;
}

// The private part's plain form: check values, one key, its comment and
// padding.
std::expected<keys::KeyPair, ContainerError> read_plain(const Container& c, std::string_view plain,
                                                        ContainerError mismatch) {
  Reader r(plain);
  std::uint32_t check1 = 0, check2 = 0;
  if (!take(r.u32(), check1) || !take(r.u32(), check2)) return invalid();
  if (check1 != check2) return std::unexpected(mismatch);
  std::string_view type;
  if (!take(r.string(64), type) || type != c.key_type) return invalid();
  const std::size_t fields_start = plain.size() - r.remaining();
  Writer pub;
  if (!read_private(type, r, pub) || pub.data() != c.public_blob) return invalid();
  const std::size_t fields_end = plain.size() - r.remaining();
  std::string_view comment;
  if (!take(r.string(), comment)) return invalid();
  for (std::uint8_t i = 1; !r.empty(); ++i)
    if (r.u8().value() != i) return invalid();
  keys::KeyPair key;
  key.type = std::string(type);
  key.public_blob = c.public_blob;
  key.fields = SecretBytes(plain.substr(fields_start, fields_end - fields_start));
  key.comment = std::string(comment);
  return key;
}

void append_armoured(SecretBytes& out, std::span<const std::uint8_t> raw) {
  SecretBytes body(4 * ((raw.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(body.data(), raw.data(), static_cast<int>(raw.size()));
  const std::string_view b64 = body.view().substr(0, static_cast<std::size_t>(n));
  out.append(kBegin);
  out.append(std::string_view("\n"));
  for (std::size_t i = 0; i < b64.size(); i += kLineWidth) {
    out.append(b64.substr(i, kLineWidth));
    out.append(std::string_view("\n"));
  }
  out.append(kEnd);
  out.append(std::string_view("\n"));
}

}  // namespace

std::expected<Container, ContainerError> decode(std::string_view text) {
  bool armoured = false;
  std::string body = join_body(text, armoured);
  auto raw = orv_core::base64::decode(body);
  OPENSSL_cleanse(body.data(), body.size());
  if (!armoured || !raw) return invalid();

  Reader r(raw->view());
  std::string_view magic, cipher, kdf, options, blob, sealed;
  std::uint32_t keys = 0;
  if (!take(r.bytes(kMagic.size()), magic) || magic != kMagic || !take(r.string(64), cipher) ||
      !take(r.string(64), kdf) || !take(r.string(), options) || !take(r.u32(), keys) || keys != 1 ||
      !take(r.string(), blob) || !take(r.string(raw->size()), sealed))
    return invalid();
  const Cipher* c = find_cipher(cipher);
  if (c == nullptr || (kdf != "none" && kdf != "bcrypt")) return std::unexpected(ContainerError::Unsupported);
  if ((c->mode == Mode::None) != (kdf == "none") || !valid_kdf_options(kdf, options)) return invalid();
  // An authenticated cipher's tag follows the private part.
  std::string_view tag;
  if (!take(r.bytes(c->tag_len), tag) || !r.empty()) return invalid();
  if (sealed.size() < c->block || sealed.size() % c->block != 0) return invalid();

  Reader pr(blob);
  std::string_view type;
  if (!take(pr.string(64), type)) return invalid();
  if (!is_known(type)) return std::unexpected(ContainerError::Unsupported);
  Writer pub;
  if (!read_public(type, pr, pub) || !pr.empty()) return invalid();

  Container out;
  out.cipher = std::string(cipher);
  out.kdf = std::string(kdf);
  out.key_type = std::string(type);
  out.public_blob = pub.data();
  out.kdf_options = std::string(options);
  out.sealed = SecretBytes(std::string_view(sealed.data(), sealed.size() + tag.size()));
  if (!out.encrypted()) {
    auto key = read_plain(out, sealed, ContainerError::Invalid);
    if (!key) return std::unexpected(key.error());
    out.comment = key->comment;
  }
  return out;
}

std::expected<keys::KeyPair, ContainerError> open(const Container& container, std::string_view passphrase) {
  if (container.key_type == "ssh-dss") return std::unexpected(ContainerError::Unsupported);
  const Cipher* c = find_cipher(container.cipher);
  if (c == nullptr) return std::unexpected(ContainerError::Unsupported);
  if (c->mode == Mode::None) return read_plain(container, container.sealed.view(), ContainerError::Invalid);
  if (passphrase.empty()) return std::unexpected(ContainerError::NeedsPassphrase);
  if (container.sealed.size() < c->tag_len) return invalid();
  auto secret = derive(container.kdf_options, passphrase, c->key_len + c->iv_len);
  if (!secret) return std::unexpected(secret.error());
  auto plain = decrypt(*c, secret->span(), container.sealed.span());
  if (!plain) return std::unexpected(plain.error());
  // A wrong passphrase shows as differing check values; damage after them
  // is still damage.
  return read_plain(container, plain->view(), ContainerError::WrongPassphrase);
}

std::expected<SecretBytes, ContainerError> encode(const keys::KeyPair& key, std::string_view passphrase) {
  {
    Reader r(key.fields.view());
    Writer pub;
    if (!read_private(key.type, r, pub) || !r.empty() || pub.data() != key.public_blob) return invalid();
  }
  const Cipher& cipher = *find_cipher(passphrase.empty() ? "none" : "aes256-ctr");

  std::uint32_t check = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) != 1) return invalid();
  Writer plain;
  plain.u32(check);
  plain.u32(check);
  plain.string(key.type);
  plain.bytes(key.fields.view());
  plain.string(key.comment);
  for (std::uint8_t i = 1; plain.data().size() % cipher.block != 0; ++i) plain.u8(i);

  Writer options;
  SecretBytes sealed;
  if (cipher.mode == Mode::None) {
    sealed = SecretBytes(plain.data());
  } else {
    std::array<std::uint8_t, kWriteSalt> salt{};
    if (RAND_bytes(salt.data(), salt.size()) != 1) return invalid();
    auto secret = kdf::bcrypt_pbkdf(passphrase, salt, kWriteRounds, cipher.key_len + cipher.iv_len);
    if (!secret) return invalid();
    options.string(std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size()));
    options.u32(kWriteRounds);
    sealed = SecretBytes(plain.data().size());
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), cipher.evp(), nullptr, secret->data(), secret->data() + cipher.key_len) !=
            1 ||
        EVP_EncryptUpdate(ctx.get(), sealed.data(), &len, as_bytes(plain.data()).data(),
                          static_cast<int>(plain.data().size())) != 1)
      return invalid();
  }

  Writer raw;
  raw.bytes(kMagic);
  raw.string(cipher.name);
  raw.string(cipher.mode == Mode::None ? "none" : "bcrypt");
  raw.string(options.data());
  raw.u32(1);
  raw.string(key.public_blob);
  raw.string(sealed.view());
  SecretBytes out;
  append_armoured(out, as_bytes(raw.data()));
  return out;
}

std::expected<ssh_key, ContainerError> to_libssh(const keys::KeyPair& key) {
  auto text = encode(key, {});
  if (!text) return std::unexpected(text.error());
  text->append(std::string_view("\0", 1));
  ssh_key out = nullptr;
  const int rc = ssh_pki_import_privkey_base64(reinterpret_cast<const char*>(text->data()), nullptr, nullptr,
                                               nullptr, &out);
  if (rc != SSH_OK || out == nullptr) {
    // libssh 0.10 signs with no security-key keys; anything else it refuses
    // is a key whose numbers do not hold together.
    return std::unexpected(key.type.starts_with("sk-") ? ContainerError::Unsupported : ContainerError::Invalid);
  }
  return out;
}

}  // namespace orv_ssh::openssh
