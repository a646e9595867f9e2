#include "orv_log/chain.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "orv_core/hex.hpp"

namespace orv_log::chain {
namespace {

constexpr std::string_view kHashKey = ",\"hash\":\"";
constexpr std::size_t kHexLen = 64;

bool is_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Fetching an algorithm, and setting a context up, costs more than hashing
// one line, so each thread keeps one digest context and one HMAC context set
// up for the last key it used, and only re-initialises them per line.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

struct MacFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacFree>;

struct KeyedMac {
  std::vector<unsigned char> key;
  MacCtx ctx;

  ~KeyedMac() { OPENSSL_cleanse(key.data(), key.size()); }

  // The context, ready for a new message under `k`; null when it can't be set up.
  EVP_MAC_CTX* start(std::span<const unsigned char> k) {
    if (ctx && key.size() == k.size() && std::memcmp(key.data(), k.data(), k.size()) == 0) {
      // A null key restarts the message under the key already set.
      if (EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) == 1) return ctx.get();
    }
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    OPENSSL_cleanse(key.data(), key.size());
    key.assign(k.begin(), k.end());
    ctx.reset(EVP_MAC_CTX_new(mac));
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) ctx.reset();
    return ctx.get();
  }
};

}  // namespace

std::string_view as_str(Mode mode) {
  switch (mode) {
    case Mode::Sha256:
      return "sha256";
    case Mode::Hmac:
      return "hmac";
    case Mode::None:
      break;
  }
  return "none";
}

std::optional<Mode> parse_mode(std::string_view text) {
  if (text == "sha256") return Mode::Sha256;
  if (text == "hmac") return Mode::Hmac;
  if (text == "none") return Mode::None;
  return std::nullopt;
}

std::string genesis(std::string_view day) {
  std::string seed = "varnhelm-audit:";
  seed += day;
  return value(seed, Mode::Sha256, {});
}

std::string value(std::string_view body, Mode mode, std::span<const unsigned char> key) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  const auto* data = reinterpret_cast<const unsigned char*>(body.data());
  if (mode == Mode::Hmac) {
    thread_local KeyedMac keyed;
    EVP_MAC_CTX* ctx = keyed.start(key);
    std::size_t len = 0;
    // A failed MAC yields no chain value that could ever match.
    if (!ctx || EVP_MAC_update(ctx, data, body.size()) != 1 || EVP_MAC_final(ctx, md.data(), &len, md.size()) != 1) {
      return std::string();
    }
    return orv_core::hex::encode(std::span(md.data(), len));
  }
  thread_local std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), sha256_md(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data, body.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), md.data(), &len) != 1) {
    return std::string();
  }
  return orv_core::hex::encode(std::span(md.data(), len));
}

std::string seal(std::string_view body, std::string_view hash) {
  std::string line;
  line.reserve(body.size() + kHashKey.size() + hash.size() + 2);
  line.append(body.substr(0, body.size() - 1));
  line.append(kHashKey);
  line.append(hash);
  line.append("\"}");
  return line;
}

std::optional<std::pair<std::string, std::string>> split(std::string_view line) {
  const std::size_t tail = kHashKey.size() + kHexLen + 2;
  if (line.size() < tail + 2 || !line.ends_with("\"}")) return std::nullopt;
  std::string_view hash = line.substr(line.size() - 2 - kHexLen, kHexLen);
  std::string_view marker = line.substr(line.size() - tail, kHashKey.size());
  if (marker != kHashKey || !is_hex(hash)) return std::nullopt;
  std::string body(line.substr(0, line.size() - tail));
  body.push_back('}');
  return std::make_pair(std::move(body), std::string(hash));
}

}  // namespace orv_log::chain
