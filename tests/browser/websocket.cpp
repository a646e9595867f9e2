/*
 * Encodes server frames and decodes a client's byte stream into messages. Bytes collect in a
 * buffer through push; next is then called repeatedly until it returns nothing, which means either
 * that a frame is still incomplete or that decoding has failed. An incomplete frame stays in the
 * buffer and its header is read again on the next call. The first failure is final.
 */
#include "websocket.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace harness::ws {

namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::uint8_t byte_at(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

bool known_opcode(std::uint8_t op) { return op <= 0x2 || (op >= 0x8 && op <= 0xA); }

}  // namespace

std::string accept_key(std::string_view client_key) {
  std::string joined(client_key);
  joined.append(kGuid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  // Base64 turns the 20 digest bytes into 28 characters; the extra byte holds the terminator that
  // EVP_EncodeBlock writes but does not count.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

std::string frame(Opcode opcode, std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 10);
  out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  const std::uint64_t n = payload.size();
  // The length takes the shortest form: 300 bytes are sent as 126, 0x01, 0x2C.
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  out.append(payload);
  return out;
}

std::string close_frame(std::uint16_t code) {
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return frame(Opcode::Close, std::string_view(payload, 2));
}

// Once failure_ is set, next no longer enters its loop, so the buffered bytes can go.
std::optional<Message> Decoder::fail(std::uint16_t code) {
  failure_ = code;
  buffer_.clear();
  partial_.clear();
  return std::nullopt;
}

std::optional<Message> Decoder::next() {
  while (!failure_) {
    if (buffer_.size() < 2) return std::nullopt;
    const std::uint8_t b0 = byte_at(buffer_, 0);
    const std::uint8_t b1 = byte_at(buffer_, 1);
    const bool fin = (b0 & 0x80) != 0;
    const std::uint8_t op = b0 & 0x0F;
    if ((b0 & 0x70) != 0 || !known_opcode(op)) return fail(kProtocolError);
    // Every frame from a client is masked.
    if ((b1 & 0x80) == 0) return fail(kProtocolError);
    const bool control = op >= 0x8;

    std::size_t at = 2;
    std::uint64_t length = b1 & 0x7F;
    if (length == 126) {
      if (buffer_.size() < at + 2) return std::nullopt;
      length = (std::uint64_t{byte_at(buffer_, 2)} << 8) | byte_at(buffer_, 3);
      at += 2;
    } else if (length == 127) {
      if (buffer_.size() < at + 8) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < 8; ++i) length = (length << 8) | byte_at(buffer_, at + i);
      at += 8;
      if (length >> 63) return fail(kProtocolError);
    }
    if (control && (!fin || length > 125)) return fail(kProtocolError);
    // Checked on the header alone, before the payload has arrived. With a limit of 1000 and 600
    // bytes already joined, a frame of 500 fails here. It also keeps the sum below from
    // overflowing.
    if (partial_.size() + length > max_message_) return fail(kTooBig);

    if (buffer_.size() < at + 4 + length) return std::nullopt;
    const std::uint8_t mask[4] = {byte_at(buffer_, at), byte_at(buffer_, at + 1), byte_at(buffer_, at + 2),
                                  byte_at(buffer_, at + 3)};
    at += 4;
    std::string payload = buffer_.substr(at, static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < payload.size(); ++i) {
      // The mask index starts at zero in each frame, since every frame brings its own key.
      payload[i] = static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]);
    }
    buffer_.erase(0, at + static_cast<std::size_t>(length));

    const auto opcode = static_cast<Opcode>(op);
    // A control frame may come between fragments and leaves the partial message alone: Text "Hel",
    // Ping, Continuation "lo" gives the Ping first, then "Hello".
    if (control) return Message{opcode, std::move(payload)};
    if (opcode == Opcode::Continuation) {
      if (!partial_opcode_) return fail(kProtocolError);
      partial_.append(payload);
      if (!fin) continue;
      Message whole{*partial_opcode_, std::move(partial_)};
      partial_opcode_.reset();
      // A moved-from string has no specified content, and the size check above counts on an empty
      // one.
      partial_.clear();
      return whole;
    }
    // A new message may not start inside a fragmented one.
    if (partial_opcode_) return fail(kProtocolError);
    if (fin) return Message{opcode, std::move(payload)};
    partial_opcode_ = opcode;
    partial_ = std::move(payload);
  }
  return std::nullopt;
}

}  // namespace harness::ws
