#include "base64.hpp"

#include <openssl/evp.h>

#include <string>

namespace orv_update::base64 {

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() % 4 != 0 || text.size() > 1u << 20) return std::nullopt;
  if (text.empty()) return std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  // The block decoder counts padding as zero bytes.
  if (text.ends_with("==")) size -= 2;
  else if (text.ends_with("=")) size -= 1;
  out.resize(size);
  std::string back(text.size() + 1, '\0');
  const int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(back.data()), out.data(), static_cast<int>(out.size()));
  back.resize(static_cast<std::size_t>(m));
  if (back != text) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_unpadded(std::string_view text) {
  if (text.find('=') != std::string_view::npos || text.size() % 4 == 1) return std::nullopt;
  std::string padded(text);
  padded.append((4 - text.size() % 4) % 4, '=');
  return decode(padded);
}

}  // namespace orv_update::base64
