// The viewer's input messages: a type byte and big-endian fields each, any
// number packed into one body. decode_all gives every event of a body or a
// failure; operations turns pointer and keyboard events into RDP input.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orv_i18n/message.hpp"

namespace orv_rdp::input {

struct MouseMove {
  std::uint16_t x, y;
  friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
struct MouseButton {
  bool down;
  std::uint8_t button;  // 0 left, 1 middle, 2 right, 3 back, 4 forward
  friend bool operator==(const MouseButton&, const MouseButton&) = default;
};
struct Wheel {
  std::int16_t delta;
  bool vertical;
  friend bool operator==(const Wheel&, const Wheel&) = default;
};
struct Key {
  std::string code;  // a physical key code name such as "KeyA"
  bool down;
  friend bool operator==(const Key&, const Key&) = default;
};
struct Unicode {
  char32_t ch;
  bool down;
  friend bool operator==(const Unicode&, const Unicode&) = default;
};
struct ReleaseAll {
  friend bool operator==(const ReleaseAll&, const ReleaseAll&) = default;
};
struct LockKeys {
  bool scroll, num, caps, kana;
  friend bool operator==(const LockKeys&, const LockKeys&) = default;
};
struct Resync {
  friend bool operator==(const Resync&, const Resync&) = default;
};
struct ClipboardText {
  std::string text;
  friend bool operator==(const ClipboardText&, const ClipboardText&) = default;
};
struct Resize {
  std::uint16_t width, height, scale;
  friend bool operator==(const Resize&, const Resize&) = default;
};
struct AudioPlay {
  bool on;
  friend bool operator==(const AudioPlay&, const AudioPlay&) = default;
};

using InputEvent = std::variant<MouseMove, MouseButton, Wheel, Key, Unicode, ReleaseAll, LockKeys,
                                Resync, ClipboardText, Resize, AudioPlay>;

// Largest clipboard text a message may carry, in bytes.
inline constexpr std::uint32_t kMaxClipboard = 0x100000;

struct InputError {
  enum class Kind : std::uint8_t { Truncated, UnknownKind, Invalid };
  Kind kind;
  std::uint8_t type = 0;  // UnknownKind: the offending byte

  orv_i18n::Msg msg() const;
  std::string display() const { return msg().render(); }
  friend bool operator==(const InputError&, const InputError&) = default;
};

// All events of the body, or none.
std::expected<std::vector<InputEvent>, InputError> decode_all(std::span<const std::uint8_t> body);

// Operations of the RDP input layer.
struct Scancode {
  bool extended;
  std::uint8_t code;
  friend bool operator==(const Scancode&, const Scancode&) = default;
};
struct Op {
  enum class Kind : std::uint8_t {
    ButtonPressed,
    ButtonReleased,
    Move,
    WheelRotation,
    KeyPressed,
    KeyReleased,
    UnicodePressed,
    UnicodeReleased,
  };
  Kind kind;
  std::uint8_t button = 0;    // Button*
  std::uint16_t x = 0, y = 0;  // Move
  bool vertical = false;       // WheelRotation
  std::int16_t units = 0;      // WheelRotation
  Scancode key{};              // Key*
  char32_t ch = 0;             // Unicode*
  friend bool operator==(const Op&, const Op&) = default;
};

// Pointer and keyboard events; the others give nothing (the session loop
// handles them itself), as do unknown keys and a toggle key's release.
std::vector<Op> operations(const InputEvent& event);
std::vector<Op> press_release(bool extended, std::uint8_t code);

struct ResizeLimits {
  std::uint16_t width, height, scale;
  friend bool operator==(const ResizeLimits&, const ResizeLimits&) = default;
};
// Width and height to 200..8192 (width then even), scale to 100..500.
ResizeLimits clamp_resize(std::uint16_t width, std::uint16_t height, std::uint16_t scale);

}  // namespace orv_rdp::input
