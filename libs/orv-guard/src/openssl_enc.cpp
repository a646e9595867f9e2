/*
 * Works out what a decryption prints from the command's words and its input, in memory and through
 * libcrypto. openssl_decrypted has options_of turn the words into an Options, undoes base64 if
 * asked, settles the key and IV, and then runs the cipher over what remains of the data. The order
 * matters: a salt may sit at the front of the decoded data, and has to be cut off before
 * decrypting. A step that fails ends the call with nothing rather than a partial text.
 */
#include "openssl_enc.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

#include "orv_guard/tokenize.hpp"

namespace orv_guard::detail {

using namespace std::string_view_literals;
namespace {

// Two digits make a byte: "4a" gives 4 * 16 + 10 = 74, the letter J. An odd count or any other
// character gives nothing, while empty hex gives an empty string, which still counts as a value
// given.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t k = 0; k < hex.size(); k += 2) {
    int value = 0;
    for (const char c : hex.substr(k, 2)) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    out.push_back(static_cast<char>(value));
  }
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  std::string clean;
  // EVP_DecodeBlock works on whole groups of four characters, so the line breaks and blanks of
  // wrapped base64 go before the count is checked.
  for (const char c : text) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean.push_back(c);
  }
  if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  // The block decoder counts the padding as bytes.
  for (std::size_t k = clean.size(); k > 0 && clean[k - 1] == '='; --k) --size;
  out.resize(size);
  return out;
}

struct Options {
  const EVP_CIPHER* cipher = nullptr;
  const EVP_MD* md = nullptr;
  std::optional<std::string> pass, key, iv, salt;
  bool decrypt = false, base64 = false, pbkdf2 = false, nosalt = false;
  int iterations = 0;
};

// The options of "openssl enc" this reads; nothing for any other.
std::optional<Options> options_of(const std::vector<std::string>& args) {
  Options o;
  // An option's value is consumed with it by ++k. An option that lacks its value fails `next`,
  // falls through to the cipher test and, unless it names a cipher, ends in nothing.
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    const bool next = k + 1 < args.size();
    if (a == "enc"sv && k == 0) continue;
    if (a == "-d"sv) {
      o.decrypt = true;
    } else if (a == "-a"sv || a == "-base64"sv || a == "-A"sv) {
      o.base64 = true;
    } else if (a == "-pbkdf2"sv) {
      o.pbkdf2 = true;
    } else if (a == "-nosalt"sv) {
      o.nosalt = true;
    } else if (a == "-k"sv && next) {
      o.pass = args[++k];
    } else if (a == "-pass"sv && next && args[k + 1].starts_with("pass:")) {
      // Another source, such as "env:NAME", fails the "pass:" test and ends in the last branch,
      // since its passphrase is not in the words.
      o.pass = args[++k].substr(5);
    } else if (a == "-K"sv && next) {
      o.key = from_hex(args[++k]);
      if (!o.key) return std::nullopt;
    } else if (a == "-iv"sv && next) {
      o.iv = from_hex(args[++k]);
      if (!o.iv) return std::nullopt;
    } else if (a == "-S"sv && next) {
      o.salt = from_hex(args[++k]);
      if (!o.salt) return std::nullopt;
    } else if (a == "-iter"sv && next) {
      const std::string& n = args[++k];
      // Seven digits at most, so the largest count, 9999999, fits an int and std::stoi cannot
      // throw.
      if (n.empty() || n.size() > 7 || n.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      o.iterations = std::stoi(n);
      o.pbkdf2 = true;
    } else if (a == "-md"sv && next) {
      o.md = EVP_get_digestbyname(args[++k].c_str());
      if (!o.md) return std::nullopt;
    } else if (a.size() > 1 && a[0] == '-' && !o.cipher && EVP_get_cipherbyname(std::string(a.substr(1)).c_str())) {
      // One cipher is taken; a second name fails the test above and gives nothing.
      o.cipher = EVP_get_cipherbyname(std::string(a.substr(1)).c_str());
    } else {
      return std::nullopt;
    }
  }
  if (!o.decrypt || !o.cipher || (!o.pass && !o.key)) return std::nullopt;
  return o;
}

}  // namespace

std::optional<std::string> openssl_decrypted(const std::vector<std::string>& args, std::string_view input) {
  const std::optional<Options> found = options_of(args);
  if (!found) return std::nullopt;
  const Options& o = *found;
  std::string data(input);
  if (o.base64) {
    std::optional<std::string> raw = from_base64(input);
    if (!raw) return std::nullopt;
    data = std::move(*raw);
  }
  const int key_size = EVP_CIPHER_get_key_length(o.cipher);
  const int iv_size = EVP_CIPHER_get_iv_length(o.cipher);
  std::string key, iv;
  // A key given outright wins over a passphrase. No salt is looked for then, so the data is
  // decrypted from its first byte.
  if (o.key) {
    key = *o.key;
    iv = o.iv.value_or(std::string());
    // The cipher reads its full key and IV length from these buffers. Short values are filled with
    // zero bytes and long ones cut: two bytes for a 16-byte key are followed by 14 zeros.
    key.resize(static_cast<std::size_t>(key_size), '\0');
    iv.resize(static_cast<std::size_t>(iv_size), '\0');
  } else {
    std::string salt;
    if (o.salt) {
      salt = *o.salt;
    } else if (!o.nosalt) {
      // "Salted__" and the salt lead the text.
      if (data.size() < 16 || !data.starts_with("Salted__")) return std::nullopt;
      // The salt is copied before the 16 leading bytes go, which leaves the ciphertext alone in
      // `data`.
      salt = data.substr(8, 8);
      data.erase(0, 16);
    }
    const EVP_MD* md = o.md ? o.md : EVP_sha256();
    // Key and IV lie side by side, whichever derivation fills them: aes-256-cbc needs 32 + 16 = 48
    // bytes, split at 32 further down.
    std::string derived(static_cast<std::size_t>(key_size + iv_size), '\0');
    const auto* salt_bytes = salt.empty() ? nullptr : reinterpret_cast<const unsigned char*>(salt.data());
    if (o.pbkdf2) {
      if (PKCS5_PBKDF2_HMAC(o.pass->data(), static_cast<int>(o.pass->size()), salt_bytes,
                            static_cast<int>(salt.size()), o.iterations > 0 ? o.iterations : 10000, md,
                            static_cast<int>(derived.size()), reinterpret_cast<unsigned char*>(derived.data())) != 1) {
        return std::nullopt;
      }
    } else if (EVP_BytesToKey(o.cipher, md, salt_bytes, reinterpret_cast<const unsigned char*>(o.pass->data()),
                              static_cast<int>(o.pass->size()), 1, reinterpret_cast<unsigned char*>(derived.data()),
                              reinterpret_cast<unsigned char*>(derived.data() + key_size)) <= 0) {
      return std::nullopt;
    }
    key = derived.substr(0, static_cast<std::size_t>(key_size));
    iv = derived.substr(static_cast<std::size_t>(key_size));
  }
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // A cipher without an IV, as in ECB mode, has an empty `iv` here and is given a null pointer.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), o.cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                 iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data())) != 1) {
    return std::nullopt;
  }
  // Checked before the output is allocated and the size narrowed to int.
  if (data.size() > tokenize::kMaxExpansion) return std::nullopt;
  // An update may write up to one block more than it was fed, hence the extra room.
  std::string out(data.size() + static_cast<std::size_t>(EVP_CIPHER_get_block_size(o.cipher)) + 1, '\0');
  int n = 0, tail = 0;
  // The || runs the update first, so `n` is set when the final step writes its bytes behind the
  // first `n`. With a padded block cipher, a wrong key mostly shows in that final step, as bad
  // padding.
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + n), &tail) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

}  // namespace orv_guard::detail
