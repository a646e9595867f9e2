/*
 * Percent-encodes bytes for a URI, keeping only unreserved characters and, on request, the slash.
 * It works byte by byte, so a multi-byte UTF-8 character becomes several escapes, and a percent
 * sign already present becomes "%25".
 */
#include "orv_ai/enc.hpp"

namespace orv_ai::enc {

std::string uri_encode(std::string_view bytes, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                            (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved || (keep_slash && b == '/')) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace orv_ai::enc
