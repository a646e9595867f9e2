/*
 * Computes the AWS Signature Version 4 authorization of a request. sign puts method, path, query,
 * headers and payload hash into one canonical text, hashes that into the string to sign, and signs
 * it with a key derived through a chain of HMACs. The result carries the intermediate texts next
 * to the signature and the header value. amz_date and amz_now write the timestamp in the form that
 * sign takes, and the request has to go out with the same headers, payload and time that were
 * signed.
 */
#include "orv_ai/sigv4.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "ascii.hpp"
#include "orv_ai/enc.hpp"
#include "orv_core/civil.hpp"
#include "orv_core/hex.hpp"
#include "orv_core/utf8.hpp"
#include "orv_http/secret.hpp"

namespace orv_ai::sigv4 {
namespace {

// The length is given explicitly because a digest may hold zero bytes. The view borrows the array,
// which must outlive it.
std::string_view view(const std::array<unsigned char, 32>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return orv_core::hex::encode(digest);
}

// White space trimmed and every inner run of it made one space.
std::string normalise_value(std::string_view value) {
  const std::string_view trimmed = orv_core::utf8::trim_white_space(value);
  std::string out;
  out.reserve(trimmed.size());
  bool in_space = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(trimmed, i, len);
    if (orv_core::utf8::is_white_space(c)) {
      // A space is written only once a visible character follows, so a run of any length gives one
      // space: "a \t b" becomes "a b".
      in_space = true;
    } else {
      if (in_space) out.push_back(' ');
      in_space = false;
      out.append(trimmed.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Sorts the parameters by name and then by value, and gives a bare name an empty value: "b=2&&a"
// becomes "a=&b=2". Nothing is encoded here, so names and values must arrive percent-encoded as
// they will be sent.
std::string canonical_query(std::string_view query) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == query.npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    pairs.emplace_back(piece.substr(0, eq), eq == piece.npos ? std::string_view() : piece.substr(eq + 1));
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += name;
    out.push_back('=');
    out += value;
  }
  return out;
}

}  // namespace

std::string amz_date(std::int64_t s) {
  // Floor division keeps the second of the day in 0..86399 before 1970 too.
  std::int64_t days = s / 86400;
  std::int64_t second = s % 86400;
  // For s = -1 the division gives day 0 and second -1; the correction makes it day -1 and second
  // 86399, written 19691231T235959Z.
  if (second < 0) {
    second += 86400;
    --days;
  }
  const auto date = orv_core::civil_from_days(days);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", date.year, date.month, date.day, second / 3600,
                     second / 60 % 60, second % 60);
}

std::string amz_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives the epoch itself and not a negative time.
  return amz_date(std::max<std::int64_t>(0, seconds));
}

std::array<unsigned char, 32> hmac(std::string_view key, std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  // SHA-256 yields 32 bytes, which fill `out` exactly.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  return out;
}

Signed sign(std::string_view method, std::string_view path, std::string_view query,
            const std::vector<std::pair<std::string, std::string>>& headers, std::string_view payload,
            const Credentials& credentials, std::string_view region, std::string_view service,
            std::string_view amz_date) {
  // The scope and the first key derivation use the day alone, which is the first eight characters
  // of the timestamp.
  const std::string_view date = amz_date.substr(0, 8);

  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(headers.size() + 1);
  for (const auto& [name, value] : headers) {
    // Names are lowered before the sort below, as the order has to be that of the lower-case
    // names.
    pairs.emplace_back(ascii_lower(name), normalise_value(value));
  }
  if (credentials.session_token) {
    // The token becomes a signed header, so the request must carry it under this name with the
    // same value. `headers` should not hold it already, or it would be listed twice.
    pairs.emplace_back("x-amz-security-token", std::string(*credentials.session_token));
  }
  std::sort(pairs.begin(), pairs.end());

  std::string canonical_headers;
  std::string signed_headers;
  for (const auto& [name, value] : pairs) {
    canonical_headers += fmt::format("{}:{}\n", name, value);
    if (!signed_headers.empty()) signed_headers.push_back(';');
    signed_headers += name;
  }

  Signed out;
  // Each header line ends in a line feed and the format adds another, which leaves the blank line
  // needed between the headers and the list of their names.
  out.canonical_request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", method,
                                      path.empty() ? "/" : enc::uri_encode(path, true),
                                      canonical_query(query), canonical_headers, signed_headers,
                                      sha256_hex(payload));
  // Date, region and service go into the key chain below as well. Scope and key must use the same
  // three strings, or the signature does not match.
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, region, service);
  out.string_to_sign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, scope, sha256_hex(out.canonical_request));

  // The derived keys are as good as the secret for a day: wipe them.
  std::string first_key = "AWS4";
  first_key += credentials.secret_key;
  auto k1 = hmac(first_key, date);
  orv_http::wipe(first_key.data(), first_key.size());
  auto k2 = hmac(view(k1), region);
  auto k3 = hmac(view(k2), service);
  auto signing_key = hmac(view(k3), "aws4_request");
  // The four keys are wiped only after this line, as each HMAC reads the key before it through a
  // view of its array.
  out.signature = orv_core::hex::encode(hmac(view(signing_key), out.string_to_sign));
  for (auto* key : {&k1, &k2, &k3, &signing_key}) orv_http::wipe(key->data(), key->size());

  out.authorization = fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                                  credentials.access_key, scope, signed_headers, out.signature);
  return out;
}

}  // namespace orv_ai::sigv4
