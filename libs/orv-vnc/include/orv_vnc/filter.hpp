// The filter of everything the viewer sends toward the server: it passes,
// rewrites or drops RFB client messages by the session's view-only,
// clipboard and shared settings, and ends the session on what it cannot
// frame. Only message headers are buffered; clipboard payloads stream.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orv_i18n/message.hpp"

namespace orv_vnc::filter {

struct FilterError {
  enum class Kind : std::uint8_t { Malformed, UnknownMessage };
  Kind kind;
  std::string reason_key;  // Malformed
  std::uint8_t type = 0;   // UnknownMessage

  orv_i18n::Msg msg() const;
  std::string display() const { return msg().render(); }
};

struct FilterEvent {
  std::uint64_t bytes;  // payload length of one clipboard transfer that passed
};

class ClientFilter {
 public:
  enum class State : std::uint8_t { PassThrough, ClientInit, Message, CopyRest, SkipRest };

  // After our own handshake: the next byte is the viewer's ClientInit.
  // clipboard: 0 off, 1 text only, 2 text and other formats.
  static ClientFilter after_handshake(bool view_only, std::uint8_t clipboard,
                                      std::optional<bool> shared);
  // After a pass-through handshake: every byte passes unexamined.
  static ClientFilter passthrough();

  // Consumes all of `input`, appending what may pass to `output`; partial
  // messages wait for the next call.
  std::expected<void, FilterError> feed(std::span<const std::uint8_t> input,
                                        std::vector<std::uint8_t>& output);
  // Appends `message` (one whole SetEncodings) without the encodings the
  // viewer may not ask for.
  void set_encodings(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& output) const;

  // The clipboard transfers that passed since the last call.
  std::vector<FilterEvent> take_events();

  State state() const { return state_; }
  std::uint64_t blocked_clipboard() const { return blocked_clipboard_; }
  std::uint64_t blocked_input() const { return blocked_input_; }

 private:
  ClientFilter(State state, bool view_only, std::uint8_t clipboard, std::optional<bool> shared);

  // The length the head must reach before the next decision.
  std::expected<std::size_t, FilterError> target() const;
  // Decides every message the head completes.
  std::expected<void, FilterError> settle(std::vector<std::uint8_t>& output);
  void decide(std::vector<std::uint8_t>& output);

  State state_;
  std::uint64_t remaining_ = 0;
  std::vector<std::uint8_t> head_;
  std::vector<FilterEvent> events_;
  bool view_only_;
  std::uint8_t clipboard_;
  std::optional<bool> shared_;
  std::uint64_t blocked_clipboard_ = 0;
  std::uint64_t blocked_input_ = 0;
};

}  // namespace orv_vnc::filter
