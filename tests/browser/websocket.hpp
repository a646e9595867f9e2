// The small part of RFC 6455 the harness needs: the opening handshake's
// accept key, server frames (never masked) and a decoder for client frames
// (always masked), with fragmented messages joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harness::ws {

enum class Opcode : std::uint8_t { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

// Close codes the harness sends.
inline constexpr std::uint16_t kNormalClosure = 1000;
inline constexpr std::uint16_t kProtocolError = 1002;
inline constexpr std::uint16_t kUnsupportedData = 1003;
inline constexpr std::uint16_t kTooBig = 1009;

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string accept_key(std::string_view client_key);

// One unmasked, unfragmented frame.
std::string frame(Opcode opcode, std::string_view payload);
std::string close_frame(std::uint16_t code);

// A whole message or control frame taken from the client's byte stream.
struct Message {
  Opcode opcode;
  std::string payload;
};

class Decoder {
 public:
  explicit Decoder(std::size_t max_message) : max_message_(max_message) {}

  void push(std::string_view bytes) { buffer_.append(bytes); }

  // The next complete message, or nothing until more bytes arrive. After a
  // protocol fault `failed()` gives the close code and nothing more comes.
  std::optional<Message> next();
  std::optional<std::uint16_t> failed() const { return failure_; }

 private:
  std::optional<Message> fail(std::uint16_t code);

  std::size_t max_message_;
  std::string buffer_;
  std::optional<Opcode> partial_opcode_;  // first frame of a fragmented message
  std::string partial_;
  std::optional<std::uint16_t> failure_;
};

}  // namespace harness::ws
