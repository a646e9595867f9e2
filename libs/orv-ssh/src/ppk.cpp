#include "ppk.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "orv_core/base64.hpp"
#include "orv_vault/secret.hpp"
#include "wire.hpp"

namespace orv_ssh::ppk {
namespace {

using orv_vault::SecretBytes;

// Bounds that keep a hostile file from costing more than a real key could:
// a 16384-bit RSA key needs about 110 private lines of 64 characters.
constexpr std::size_t kMaxBlobLines = 1024;
constexpr std::size_t kMaxLineLength = 64 * 1024;
// Argon2 costs: files are written with 8 MiB and passes tuned to about
// 100 ms by default. Memory is in KiB; the product caps the total work at
// 4 GiB of passes (some 15 s on a slow machine).
constexpr std::uint32_t kMaxArgonMemory = 256 * 1024;
constexpr std::uint32_t kMaxArgonPasses = 64;
constexpr std::uint32_t kMaxArgonParallelism = 16;
constexpr std::uint64_t kMaxArgonWork = 4ULL * 1024 * 1024;
constexpr std::size_t kMaxSalt = 256;
constexpr std::size_t kBlock = 16;  // AES

constexpr std::string_view kMagic = "PuTTY-User-Key-File-";
constexpr std::string_view kMacKeyLabel = "putty-private-key-file-mac-key";

// Descriptions name no key algorithm: the caller reads "dsa" in one as the
// DSA refusal, and "ecdsa" contains it.
using Failure = std::unexpected<std::string>;
Failure fail(std::string_view what) { return Failure(std::string(what)); }

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}

  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    const std::size_t lf = rest_.find('\n');
    std::string_view line = rest_.substr(0, lf);
    if (lf == std::string_view::npos) {
      done_ = true;
      rest_ = {};
    } else {
      rest_.remove_prefix(lf + 1);
    }
    if (line.size() > kMaxLineLength) return std::nullopt;
    return line;
  }

  // Nothing but empty lines remains.
  bool at_end() const { return rest_.find_first_not_of('\n') == std::string_view::npos; }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// The value of the next line, which must read "<name>: <value>".
std::expected<std::string_view, std::string> header(Lines& lines, std::string_view name) {
  const auto line = lines.next();
  if (!line || !line->starts_with(name) || line->substr(name.size()).substr(0, 2) != ": ")
    return fail("missing or malformed \"" + std::string(name) + "\" line");
  return line->substr(name.size() + 2);
}

std::optional<std::uint32_t> decimal(std::string_view s, std::uint32_t min, std::uint32_t max) {
  std::uint32_t value = 0;
  if (s.empty() || s.size() > 10) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value < min || value > max) return std::nullopt;
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> hex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// "<name>-Lines: N" and the N base64 lines after it, decoded.
std::expected<SecretBytes, std::string> blob(Lines& lines, std::string_view name) {
  const std::string label = std::string(name) + "-Lines";
  auto count_text = header(lines, label);
  if (!count_text) return std::unexpected(count_text.error());
  const auto count = decimal(*count_text, 1, kMaxBlobLines);
  if (!count) return fail("bad \"" + label + "\" count");
  SecretBytes joined;  // the private lines of a plain file are the key itself
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto line = lines.next();
    if (!line || line->empty()) return fail("the file ends inside its " + std::string(name) + " lines");
    joined.append(*line);
  }
  auto bytes = orv_core::base64::decode(joined.view());
  if (!bytes) return fail("bad base64 in the " + std::string(name) + " lines");
  return std::move(*bytes);
}

struct Argon {
  argon2_type type = Argon2_id;
  std::uint32_t memory = 0;
  std::uint32_t passes = 0;
  std::uint32_t parallelism = 0;
  std::string salt;
};

std::expected<Argon, std::string> argon_params(Lines& lines) {
  Argon a;
  auto kdf = header(lines, "Key-Derivation");
  if (!kdf) return std::unexpected(kdf.error());
  if (*kdf == "Argon2id")
    a.type = Argon2_id;
  else if (*kdf == "Argon2i")
    a.type = Argon2_i;
  else if (*kdf == "Argon2d")
    a.type = Argon2_d;
  else
    return fail("unknown key derivation");
  auto memory = header(lines, "Argon2-Memory");
  if (!memory) return std::unexpected(memory.error());
  auto passes = header(lines, "Argon2-Passes");
  if (!passes) return std::unexpected(passes.error());
  auto parallelism = header(lines, "Argon2-Parallelism");
  if (!parallelism) return std::unexpected(parallelism.error());
  auto salt = header(lines, "Argon2-Salt");
  if (!salt) return std::unexpected(salt.error());

  const auto m = decimal(*memory, 1, 0xFFFFFFFFu);
  const auto t = decimal(*passes, 1, 0xFFFFFFFFu);
  const auto p = decimal(*parallelism, 1, 0xFFFFFFFFu);
  auto s = hex(*salt);
  if (!m || !t || !p || !s || s->size() < ARGON2_MIN_SALT_LENGTH || s->size() > kMaxSalt)
    return fail("malformed Argon2 parameters");
  if (*m > kMaxArgonMemory || *t > kMaxArgonPasses || *p > kMaxArgonParallelism ||
      std::uint64_t{*m} * *t > kMaxArgonWork)
    return fail("Argon2 parameters beyond the accepted cost");
  if (*m < 8 * *p) return fail("Argon2 memory too small for its parallelism");
  a.memory = *m;
  a.passes = *t;
  a.parallelism = *p;
  a.salt = std::move(*s);
  return a;
}

bool sha1_of(std::string_view prefix, std::string_view passphrase, std::uint8_t* out) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), prefix.data(), prefix.size()) == 1 &&
         EVP_DigestUpdate(ctx.get(), passphrase.data(), passphrase.size()) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), out, nullptr) == 1;
}

// The cipher key, IV and MAC key of a file.
struct Secrets {
  SecretBytes key;  // 32 bytes
  SecretBytes iv;   // 16 bytes
  SecretBytes mac_key;
};

std::expected<Secrets, std::string> v2_secrets(std::string_view passphrase, bool encrypted) {
  Secrets s;
  s.mac_key = SecretBytes(20);
  if (!sha1_of(kMacKeyLabel, passphrase, s.mac_key.data())) return fail("hashing failed");
  if (encrypted) {
    SecretBytes both(40);
    if (!sha1_of(std::string_view("\0\0\0\0", 4), passphrase, both.data()) ||
        !sha1_of(std::string_view("\0\0\0\1", 4), passphrase, both.data() + 20))
      return fail("hashing failed");
    both.truncate(32);
    s.key = std::move(both);
    s.iv = SecretBytes(kBlock);
  }
  return s;
}

std::expected<Secrets, std::string> v3_secrets(std::string_view passphrase, const Argon& a) {
  SecretBytes out(80);
  if (argon2_hash(a.passes, a.memory, a.parallelism, passphrase.data(), passphrase.size(), a.salt.data(),
                  a.salt.size(), out.data(), out.size(), nullptr, 0, a.type, ARGON2_VERSION_13) != ARGON2_OK)
    return fail("Argon2 key derivation failed");
  const std::string_view all = out.view();
  return Secrets{SecretBytes(all.substr(0, 32)), SecretBytes(all.substr(32, 16)),
                 SecretBytes(all.substr(48, 32))};
}

std::expected<SecretBytes, std::string> decrypt(const Secrets& s, const SecretBytes& sealed) {
  if (sealed.empty() || sealed.size() % kBlock != 0) return fail("encrypted private lines of a bad length");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  SecretBytes plain(sealed.size());
  int len = 0, rest = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, s.key.data(), s.iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, sealed.data(), static_cast<int>(sealed.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &rest) != 1 ||
      static_cast<std::size_t>(len + rest) != sealed.size())
    return fail("decryption failed");
  return plain;
}

// The MAC over the fields it covers, compared in constant time with the
// file's.
bool mac_matches(int version, const Secrets& s, std::string_view algorithm, std::string_view encryption,
                 std::string_view comment, std::string_view public_blob, const SecretBytes& plain,
                 std::string_view expected) {
  wire::Writer covered;
  covered.string(algorithm);
  covered.string(encryption);
  covered.string(comment);
  covered.string(public_blob);
  covered.string(plain.view());
  const EVP_MD* md = version == 2 ? EVP_sha1() : EVP_sha256();
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned len = 0;
  static const std::uint8_t kNoKey = 0;  // HMAC wants a pointer even for an empty key
  const bool ok = HMAC(md, s.mac_key.empty() ? &kNoKey : s.mac_key.data(), static_cast<int>(s.mac_key.size()),
                       as_bytes(covered.data()).data(), covered.data().size(), mac.data(), &len) != nullptr;
  covered.wipe();
  return ok && len == expected.size() && orv_vault::equal(std::span(mac.data(), len), as_bytes(expected));
}

template <typename T>
bool take(std::expected<T, wire::WireError> r, T& out) {
  if (!r) return false;
  out = *r;
  return true;
}

std::string_view curve_of(std::string_view algorithm) {
  if (algorithm == "ecdsa-sha2-nistp256") return "nistp256";
  if (algorithm == "ecdsa-sha2-nistp384") return "nistp384";
  if (algorithm == "ecdsa-sha2-nistp521") return "nistp521";
  return {};
}

std::size_t point_size(std::string_view curve) {
  if (curve == "nistp256") return 65;
  if (curve == "nistp384") return 97;
  return 133;
}

bool supported(std::string_view algorithm) {
  return algorithm == "ssh-ed25519" || algorithm == "ssh-rsa" || !curve_of(algorithm).empty();
}

// The public key's parts, checked to be exactly what a writer of the
// algorithm produces.
struct Public {
  std::string_view a;  // Ed25519 key; RSA e; ECDSA curve name
  std::string_view b;  // RSA n; ECDSA point
};

std::optional<Public> read_public(std::string_view algorithm, std::string_view public_blob) {
  wire::Reader r(public_blob);
  std::string_view type;
  Public p;
  wire::Writer canonical;
  if (!take(r.string(64), type) || type != algorithm) return std::nullopt;
  canonical.string(type);
  if (algorithm == "ssh-ed25519") {
    if (!take(r.string(32), p.a) || p.a.size() != 32) return std::nullopt;
    canonical.string(p.a);
  } else if (algorithm == "ssh-rsa") {
    if (!take(r.mpint(), p.a) || !take(r.mpint(), p.b) || p.a.empty() || p.b.empty()) return std::nullopt;
    canonical.mpint(p.a);
    canonical.mpint(p.b);
  } else {
    const std::string_view curve = curve_of(algorithm);
    if (!take(r.string(16), p.a) || p.a != curve || !take(r.string(133), p.b) ||
        p.b.size() != point_size(curve) || p.b.front() != '\x04')
      return std::nullopt;
    canonical.string(p.a);
    canonical.string(p.b);
  }
  if (!r.empty() || canonical.data() != public_blob) return std::nullopt;
  return p;
}

// The OpenSSH private fields from the public parts and the private blob;
// an encrypted blob may end in padding shorter than a cipher block.
std::optional<SecretBytes> private_fields(std::string_view algorithm, const Public& pub,
                                          const SecretBytes& plain, bool padded) {
  wire::Reader r(plain.view());
  wire::Writer out;
  std::string_view d, p, q, iqmp, seed;
  if (algorithm == "ssh-ed25519") {
    if (!take(r.string(32), seed) || seed.size() != 32) return std::nullopt;
    out.string(pub.a);
    out.u32(64);
    out.bytes(seed);
    out.bytes(pub.a);
  } else if (algorithm == "ssh-rsa") {
    if (!take(r.mpint(), d) || !take(r.mpint(), p) || !take(r.mpint(), q) || !take(r.mpint(), iqmp) ||
        d.empty() || p.empty() || q.empty() || iqmp.empty())
      return std::nullopt;
    out.mpint(pub.b);
    out.mpint(pub.a);
    out.mpint(d);
    out.mpint(iqmp);
    out.mpint(p);
    out.mpint(q);
  } else {
    if (!take(r.mpint(67), d) || d.empty()) return std::nullopt;
    out.string(pub.a);
    out.string(pub.b);
    out.mpint(d);
  }
  if (padded ? r.remaining() >= kBlock : !r.empty()) return std::nullopt;
  SecretBytes fields(out.data());
  out.wipe();
  return fields;
}

}  // namespace

std::expected<keys::KeyPair, std::string> read(std::string_view text,
                                               std::optional<std::string_view> passphrase) {
  Lines lines(text);
  const auto first = lines.next();
  if (!first || !first->starts_with(kMagic)) return fail("not a PuTTY key file");
  const std::string_view rest = first->substr(kMagic.size());
  int version = 0;
  if (rest.starts_with("2: "))
    version = 2;
  else if (rest.starts_with("3: "))
    version = 3;
  else
    return fail("unsupported PuTTY key file version");
  const std::string_view algorithm = rest.substr(3);
  if (algorithm == "ssh-dss") return fail("ssh-dss (DSA) keys are not supported");
  if (!supported(algorithm)) return fail("unsupported key algorithm");

  auto encryption = header(lines, "Encryption");
  if (!encryption) return std::unexpected(encryption.error());
  const bool encrypted = *encryption == "aes256-cbc";
  if (!encrypted && *encryption != "none") return fail("unknown encryption");
  auto comment = header(lines, "Comment");
  if (!comment) return std::unexpected(comment.error());
  auto public_blob = blob(lines, "Public");
  if (!public_blob) return std::unexpected(public_blob.error());
  std::optional<Argon> argon;
  if (version == 3 && encrypted) {
    auto a = argon_params(lines);
    if (!a) return std::unexpected(a.error());
    argon = std::move(*a);
  }
  auto sealed = blob(lines, "Private");
  if (!sealed) return std::unexpected(sealed.error());
  auto mac_text = header(lines, "Private-MAC");
  if (!mac_text) return std::unexpected(mac_text.error());
  const auto mac = hex(*mac_text);
  if (!mac || mac->size() != (version == 2 ? 20u : 32u)) return fail("malformed \"Private-MAC\" line");
  if (!lines.at_end()) return fail("unexpected text after \"Private-MAC\"");

  const std::string public_bytes(public_blob->view());
  const auto pub = read_public(algorithm, public_bytes);
  if (!pub) return fail("malformed public key");

  if (encrypted && !passphrase) return fail("the key is encrypted and no passphrase was given");
  const std::string_view pass = encrypted ? *passphrase : std::string_view();
  auto secrets = version == 2 ? v2_secrets(pass, encrypted)
                 : encrypted  ? v3_secrets(pass, *argon)
                              : std::expected<Secrets, std::string>(Secrets{});
  if (!secrets) return std::unexpected(secrets.error());
  auto plain =
      encrypted ? decrypt(*secrets, *sealed) : std::expected<SecretBytes, std::string>(std::move(*sealed));
  if (!plain) return std::unexpected(plain.error());
  if (!mac_matches(version, *secrets, algorithm, *encryption, *comment, public_bytes, *plain, *mac))
    return fail(encrypted ? "MAC mismatch: wrong passphrase or damaged file" : "MAC mismatch: damaged file");

  auto fields = private_fields(algorithm, *pub, *plain, encrypted);
  if (!fields) return fail("malformed private key");
  keys::KeyPair key;
  key.type = std::string(algorithm);
  key.public_blob = public_bytes;
  key.fields = std::move(*fields);
  key.comment = std::string(*comment);
  return key;
}

}  // namespace orv_ssh::ppk
