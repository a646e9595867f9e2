// The binary event-stream framing of Bedrock's streamed answers: messages
// of a prelude, typed headers, a payload and CRC-32 checksums, cut from the
// body bytes as they arrive and turned into "event type, line feed,
// payload" texts that the answer decoders read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orv_ai::eventstream {

// Messages above this total length are refused.
inline constexpr std::uint32_t kMaxMessage = 16u * 1024 * 1024;

struct FrameError {
  enum class Kind { PreludeChecksum, MessageChecksum, BadLength, BadHeaders };
  Kind kind;
  std::uint32_t total_length = 0;  // for BadLength

  bool operator==(const FrameError&) const = default;
};

using Headers = std::vector<std::pair<std::string, std::string>>;  // wire order, duplicates kept

struct Frame {
  Headers headers;
  std::string payload;

  // The event type (or the exception or error name), a line feed and the
  // payload; nothing for a frame that names neither.
  std::optional<std::string> as_event_text() const;
};

// Every header value as text; a header cut short or of an unknown type is
// an error.
std::optional<Headers> parse_headers(std::string_view block);

struct NeedMore {
  bool operator==(const NeedMore&) const = default;
};

class Decoder {
 public:
  void push(std::string_view bytes) { buffer_.append(bytes); }

  // A complete frame (its bytes leave the buffer), NeedMore, or the error of
  // a damaged frame (the buffer is left as it is).
  std::variant<Frame, NeedMore, FrameError> next_frame();

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // bytes before it belong to frames already returned
};

}  // namespace orv_ai::eventstream
