// Event-stream messages built byte by byte for the decoders' tests.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv_ai::testing {

inline void put_be(std::string& out, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// One header of type 7 (a string).
inline std::string string_header(std::string_view name, std::string_view value) {
  std::string out;
  out.push_back(static_cast<char>(name.size()));
  out += name;
  out.push_back(7);
  put_be(out, value.size(), 2);
  out += value;
  return out;
}

// A whole message around a header block and a payload, with correct
// checksums.
inline std::string message(std::string_view header_block, std::string_view payload) {
  std::string out;
  put_be(out, 16 + header_block.size() + payload.size(), 4);
  put_be(out, header_block.size(), 4);
  put_be(out, crc_of(out), 4);
  out += header_block;
  out += payload;
  put_be(out, crc_of(out), 4);
  return out;
}

// An ordinary event message: ":message-type" event and ":event-type".
inline std::string event_message(std::string_view type, std::string_view payload) {
  return message(string_header(":event-type", type) + string_header(":content-type", "application/json") +
                     string_header(":message-type", "event"),
                 payload);
}

}  // namespace orv_ai::testing
