// Helpers of the backup tests: byte views, the independent oracle script and
// containers sealed around a header of the test's choosing.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_store/portability/crypto.hpp"
#include "orv_vault/base64.hpp"
#include "orv_vault/crypto.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace orv_store::portability::testing {

inline std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

inline std::string oracle_path() {
  return std::string(VARNHELM_SOURCE_DIR) + "/libs/orv-store/tests/portability/oracle.py";
}

// Runs the oracle over `input`; the output file's bytes, or nothing when it
// failed.
inline std::optional<std::string> oracle(const std::vector<std::string>& args, std::string_view input) {
  test_support::ScratchDir dir("orv-portability-oracle");
  test_support::write_file(dir / "in", input);
  std::vector<std::string> argv = {"/usr/bin/python3", oracle_path(), args.at(0), (dir / "in").string(),
                                   (dir / "out").string()};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  const auto log = dir / "log";
  if (!test_support::run(argv, &log)) return std::nullopt;
  return test_support::read_file(dir / "out");
}

// A gzip member of `plain` (level 6, time 0).
inline std::vector<std::uint8_t> gzip(std::string_view plain) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&z, plain.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A gzip member of `n` zero bytes, made without holding them (at level 1:
// any level unpacks alike, and this one is quick).
inline std::vector<std::uint8_t> gzip_zeros(std::size_t n) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> zeros(1 << 20), out, chunk(1 << 16);
  while (true) {
    const std::size_t take = std::min(n, zeros.size());
    n -= take;
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(take);
    const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      rc = deflate(&z, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0);
    if (rc == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

// A container around `header` (any text) whose payload is `packed`, sealed
// under the key of `password` with the given salt and nonce.
inline std::vector<std::uint8_t> seal_raw(std::string_view header, std::span<const std::uint8_t> packed,
                                          std::string_view password, std::span<const std::uint8_t> salt,
                                          std::span<const std::uint8_t> nonce, const crypto::KdfCosts& costs) {
  std::vector<std::uint8_t> out = {'O', 'R', 'B', 'K'};
  const auto h = static_cast<std::uint32_t>(header.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(h >> (8 * i)));
  out.insert(out.end(), header.begin(), header.end());
  const std::vector<std::uint8_t> aad = out;
  auto key = crypto::derive_key(password, salt, costs);
  if (!key || !orv_vault::crypto::gcm_seal(key->span(), nonce, aad, packed, out)) return {};
  return out;
}

// The header a container of these parts is written with.
inline std::string header_text(const crypto::KdfCosts& c, std::span<const std::uint8_t> salt,
                               std::span<const std::uint8_t> nonce) {
  return R"({"formatVersion":1,"kdf":{"alg":"argon2id","m":)" + std::to_string(c.m) + R"(,"t":)" +
         std::to_string(c.t) + R"(,"p":)" + std::to_string(c.p) + R"(,"salt":")" +
         orv_vault::base64::encode(salt) + R"("},"cipher":"aes-256-gcm","nonce":")" +
         orv_vault::base64::encode(nonce) + R"("})";
}

}  // namespace orv_store::portability::testing
