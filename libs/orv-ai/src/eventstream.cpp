/*
 * Splits a buffered byte stream into binary event-stream messages and renders them as text for the
 * provider decoders. The decoder waits until a whole message is buffered, checks both checksums
 * and the lengths, then parses the headers and copies the payload out. A frame becomes an event
 * name, a newline and a body, with errors and exceptions put in the same form. The read position
 * advances only past a good frame, so after an error the same bytes are still at the front.
 */
#include "orv_ai/eventstream.hpp"

#include <zlib.h>

#include <fmt/format.h>

#include "orv_core/json.hpp"
#include "orv_core/utf8.hpp"

namespace orv_ai::eventstream {
namespace {

// Reads a big-endian number; bytes 00 00 01 02 give 258. There is no bounds check, so callers must
// first make sure that width bytes exist at that place.
std::uint64_t be(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

std::uint32_t crc(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

const std::string* find(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return &v;
  }
  return nullptr;
}

}  // namespace

// Each header is a name length byte, the name, a type byte and a value whose size depends on the
// type. Values become text whatever their type; an unknown type fails the whole block, since its
// size cannot be known.
std::optional<Headers> parse_headers(std::string_view block) {
  Headers out;
  std::size_t at = 0;
  while (at < block.size()) {
    const std::size_t name_len = static_cast<unsigned char>(block[at]);
    // The 2 stands for the length byte and the type byte around the name, so the reads below stay
    // inside the block.
    if (block.size() - at < name_len + 2) return std::nullopt;
    std::string name = orv_core::utf8::lossy(block.substr(at + 1, name_len));
    const auto type = static_cast<unsigned char>(block[at + 1 + name_len]);
    at += name_len + 2;
    const std::size_t left = block.size() - at;
    // Widths of the fixed-size types 2 to 5 and 8.
    const auto fixed = [&](std::size_t width) -> std::optional<std::uint64_t> {
      if (left < width) return std::nullopt;
      const auto v = be(block, at, width);
      at += width;
      return v;
    };
    std::string value;
    switch (type) {
      case 0:
        value = "true";
        break;
      case 1:
        value = "false";
        break;
      case 2: {
        const auto v = fixed(1);
        if (!v) return std::nullopt;
        value = fmt::format("{}", *v);
        break;
      }
      case 3: {
        const auto v = fixed(2);
        if (!v) return std::nullopt;
        // The narrowing cast restores the sign: bytes FF FF are read as 65535 and printed as -1.
        // The wider types below do the same.
        value = fmt::format("{}", static_cast<std::int16_t>(*v));
        break;
      }
      case 4: {
        const auto v = fixed(4);
        if (!v) return std::nullopt;
        value = fmt::format("{}", static_cast<std::int32_t>(*v));
        break;
      }
      case 5:
      case 8: {
        const auto v = fixed(8);
        if (!v) return std::nullopt;
        value = fmt::format("{}", static_cast<std::int64_t>(*v));
        break;
      }
      case 6:
      case 7: {
        const auto len = fixed(2);
        // The call to fixed has moved at past the length field, so the room for the value is
        // measured afresh instead of with left.
        if (!len || block.size() - at < *len) return std::nullopt;
        value = orv_core::utf8::lossy(block.substr(at, *len));
        at += *len;
        break;
      }
      case 9:
        // The value is a fixed word; its bytes are skipped, not decoded.
        value = "uuid";
        at += std::min<std::size_t>(16, left);
        break;
      default:
        return std::nullopt;
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

std::variant<Frame, NeedMore, FrameError> Decoder::next_frame() {
  const std::string_view data = std::string_view(buffer_).substr(start_);
  // The prelude is 12 bytes: total length, header length and a checksum over those two. It is
  // verified before the lengths are used, so a damaged length cannot leave the decoder waiting for
  // bytes that never come.
  if (data.size() < 12) return NeedMore{};
  if (crc(data.substr(0, 8)) != be(data, 8, 4)) return FrameError{FrameError::Kind::PreludeChecksum};
  const auto total = static_cast<std::uint32_t>(be(data, 0, 4));
  const auto headers_len = static_cast<std::uint32_t>(be(data, 4, 4));
  // 16 is the smallest message: the prelude plus the 4-byte checksum at the end. The sum is taken
  // in 64 bits because a header length near the 32-bit maximum would wrap around.
  if (total > kMaxMessage || std::uint64_t{total} < std::uint64_t{headers_len} + 16) {
    return FrameError{FrameError::Kind::BadLength, total};
  }
  if (data.size() < total) return NeedMore{};
  if (crc(data.substr(0, total - 4)) != be(data, total - 4, 4)) {
    return FrameError{FrameError::Kind::MessageChecksum};
  }
  auto headers = parse_headers(data.substr(12, headers_len));
  if (!headers) return FrameError{FrameError::Kind::BadHeaders};
  // With a total of 40 and 10 header bytes, the payload starts at 22 and has 14 bytes, leaving the
  // last 4 for the checksum. It is copied because the erase below would invalidate the view.
  Frame frame{std::move(*headers), std::string(data.substr(12 + headers_len, total - headers_len - 16))};
  start_ += total;
  // Drop consumed bytes once they outweigh what waits, so that the buffer
  // stays near one message without moving bytes after every frame.
  if (start_ > buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return frame;
}

// The message type is looked at first, so an error or exception wins over an event type. A frame
// with none of these headers gives nothing.
std::optional<std::string> Frame::as_event_text() const {
  if (headers.empty()) return std::nullopt;
  if (const auto* type = find(headers, ":message-type")) {
    if (*type == "error") {
      const auto* code = find(headers, ":error-code");
      const auto* message = find(headers, ":error-message");
      orv_core::Json body = orv_core::Json::object();
      body["message"] = message ? *message : std::string();
      // The suffix gives errors the name form of exceptions: the code "Throttling" becomes
      // "ThrottlingException".
      return fmt::format("{}Exception\n{}", code ? *code : "Error", orv_core::json::to_ordered(body));
    }
    if (*type == "exception") {
      const auto* name = find(headers, ":exception-type");
      return fmt::format("{}\n{}", name ? *name : "Exception", orv_core::utf8::lossy(payload));
    }
  }
  if (const auto* event = find(headers, ":event-type")) {
    return fmt::format("{}\n{}", *event, orv_core::utf8::lossy(payload));
  }
  return std::nullopt;
}

}  // namespace orv_ai::eventstream
