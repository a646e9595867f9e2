/*
 * Decodes the binary input messages of a client into typed events and turns those into RDP input
 * operations. decode_all() walks a body of messages laid end to end: needed() works out the length
 * of the next one, one() parses its fields. operations() then maps a pointer, key or character
 * event to operations, asking the keymap for the scancode of a named key. The other events give an
 * empty list there and are left to the caller.
 */
#include "orv_rdp/input.hpp"

#include <algorithm>

#include "orv_core/utf8.hpp"
#include "orv_core/wire.hpp"
#include "orv_rdp/keymap.hpp"

namespace orv_rdp::input {

namespace {

using orv_core::wire::Reader;
using Kind = InputError::Kind;

// A view and not a copy: it is valid only as long as the body, so events that keep text build a
// std::string from it.
std::string_view chars(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The fixed size of each type, type byte included; 4 and 10 add their text.
constexpr std::size_t kFixed[] = {0, 5, 3, 4, 3, 6, 1, 2, 1, 7, 5, 2};

// The type is only read for UnknownKind, where msg() puts it into the text; the other kinds leave
// it 0.
InputError fail(Kind k, std::uint8_t type = 0) { return InputError{k, type}; }

// The reader starts behind the type byte and ends with this message, so a field cannot run into
// the next one.
std::expected<InputEvent, InputError> one(std::uint8_t type, Reader& r) {
  // Lengths were checked by the caller; a short read here is still reported
  // rather than read past.
  switch (type) {
    case 1: {
      auto x = r.u16();
      auto y = r.u16();
      if (!x || !y) return std::unexpected(fail(Kind::Truncated));
      return MouseMove{*x, *y};
    }
    case 2: {
      auto button = r.u8();
      auto down = r.u8();
      if (!button || !down) return std::unexpected(fail(Kind::Truncated));
      // Buttons are numbered 0 to 4; 5 is already invalid.
      if (*button > 4) return std::unexpected(fail(Kind::Invalid));
      return MouseButton{*down != 0, *button};
    }
    case 3: {
      auto vertical = r.u8();
      auto delta = r.i16();
      if (!vertical || !delta) return std::unexpected(fail(Kind::Truncated));
      return Wheel{*delta, *vertical != 0};
    }
    case 4: {
      auto down = r.u8();
      auto n = r.u8();
      if (!down || !n) return std::unexpected(fail(Kind::Truncated));
      auto code = r.bytes(*n);
      if (!code) return std::unexpected(fail(Kind::Truncated));
      // The name must be non-empty ASCII. The bytes 4, 1, 4, "KeyA" give a press of KeyA. A name
      // the keymap does not know passes here and later yields no operation.
      if (*n == 0 || std::any_of(code->begin(), code->end(), [](std::uint8_t b) { return b >= 0x80; })) {
        return std::unexpected(fail(Kind::Invalid));
      }
      return Key{std::string(chars(*code)), *down != 0};
    }
    case 5: {
      auto down = r.u8();
      auto cp = r.u32();
      if (!down || !cp) return std::unexpected(fail(Kind::Truncated));
      // Surrogates and values above 0x10FFFF are not characters and could not be encoded as valid
      // UTF-16.
      if (*cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return std::unexpected(fail(Kind::Invalid));
      return Unicode{static_cast<char32_t>(*cp), *down != 0};
    }
    case 6: return ReleaseAll{};
    case 7: {
      auto flags = r.u8();
      if (!flags) return std::unexpected(fail(Kind::Truncated));
      // One bit per lock key: flags 5 sets the first and the third.
      return LockKeys{(*flags & 1) != 0, (*flags & 2) != 0, (*flags & 4) != 0, (*flags & 8) != 0};
    }
    case 8: return Resync{};
    case 9: {
      auto w = r.u16();
      auto h = r.u16();
      auto scale = r.u16();
      if (!w || !h || !scale) return std::unexpected(fail(Kind::Truncated));
      // Only the upper end of the scale is checked: 0 passes here and clamp_resize() raises it to
      // 100.
      if (*w == 0 || *h == 0 || *scale > 1000) return std::unexpected(fail(Kind::Invalid));
      return Resize{*w, *h, *scale};
    }
    case 10: {
      auto n = r.u32();
      if (!n) return std::unexpected(fail(Kind::Truncated));
      // needed() has already asked for all n bytes, so an oversized length without the data behind
      // it is reported as Truncated, not as Invalid.
      if (*n > kMaxClipboard) return std::unexpected(fail(Kind::Invalid));
      auto text = r.bytes(*n);
      if (!text) return std::unexpected(fail(Kind::Truncated));
      if (!orv_core::utf8::is_valid(chars(*text))) return std::unexpected(fail(Kind::Invalid));
      return ClipboardText{std::string(chars(*text))};
    }
    case 11: {
      auto on = r.u8();
      if (!on) return std::unexpected(fail(Kind::Truncated));
      // Stricter than the down bytes above, where any value but 0 counts as true.
      if (*on > 1) return std::unexpected(fail(Kind::Invalid));
      return AudioPlay{*on == 1};
    }
    default: return std::unexpected(fail(Kind::UnknownKind, type));
  }
}

// Bytes the message starting at the reader needs, type byte included, when
// the fields that give its length are there.
std::expected<std::size_t, InputError> needed(std::uint8_t type, std::span<const std::uint8_t> rest) {
  // Also guards the index into kFixed, whose entry 0 is only a filler.
  if (type < 1 || type > 11) return std::unexpected(fail(Kind::UnknownKind, type));
  std::size_t size = kFixed[type];
  // The length is the third byte. When it is missing, the fixed size alone exceeds what is left
  // and the check below reports Truncated.
  if (type == 4 && rest.size() >= 3) size += rest[2];
  if (type == 10 && rest.size() >= 5) {
    // The reader holds exactly four bytes, so the value is present. A text of 3 bytes gives 5 + 3
    // = 8.
    Reader len(rest.subspan(1, 4));
    size += *len.u32();
  }
  if (rest.size() < size) return std::unexpected(fail(Kind::Truncated));
  return size;
}

Op op(Op::Kind k) { return Op{k}; }

}  // namespace

orv_i18n::Msg InputError::msg() const {
  switch (kind) {
    case Kind::Truncated: return orv_i18n::Msg("be.remote.rdp.input.truncated");
    case Kind::UnknownKind: return orv_i18n::Msg("be.remote.rdp.input.unknownKind").arg("kind", unsigned{type});
    case Kind::Invalid: break;
  }
  return orv_i18n::Msg("be.remote.rdp.input.invalid");
}

// All or nothing: one bad message discards the events decoded before it. An empty body gives an
// empty list. Each size is at least 1, so the loop ends. The bytes 6, 2, 0, 1 give ReleaseAll and
// then a press of button 0.
std::expected<std::vector<InputEvent>, InputError> decode_all(std::span<const std::uint8_t> body) {
  std::vector<InputEvent> events;
  while (!body.empty()) {
    const std::uint8_t type = body[0];
    auto size = needed(type, body);
    if (!size) return std::unexpected(size.error());
    Reader r(body.subspan(1, *size - 1));
    auto event = one(type, r);
    if (!event) return std::unexpected(event.error());
    events.push_back(std::move(*event));
    body = body.subspan(*size);
  }
  return events;
}

std::vector<Op> press_release(bool extended, std::uint8_t code) {
  Op down = op(Op::Kind::KeyPressed);
  down.key = {extended, code};
  Op up = op(Op::Kind::KeyReleased);
  up.key = {extended, code};
  return {down, up};
}

// An empty list means there is nothing to send, not an error.
std::vector<Op> operations(const InputEvent& event) {
  if (const auto* m = std::get_if<MouseMove>(&event)) {
    Op o = op(Op::Kind::Move);
    o.x = m->x;
    o.y = m->y;
    return {o};
  }
  if (const auto* b = std::get_if<MouseButton>(&event)) {
    Op o = op(b->down ? Op::Kind::ButtonPressed : Op::Kind::ButtonReleased);
    o.button = b->button;
    return {o};
  }
  if (const auto* w = std::get_if<Wheel>(&event)) {
    Op o = op(Op::Kind::WheelRotation);
    o.vertical = w->vertical;
    o.units = w->delta;
    return {o};
  }
  if (const auto* k = std::get_if<Key>(&event)) {
    const auto sc = keymap::scancode(k->code);
    if (!sc) return {};
    if (keymap::is_toggle_key(k->code)) {
      // The press has already sent both halves, so the release must add nothing.
      if (!k->down) return {};
      return press_release(sc->extended, sc->code);
    }
    Op o = op(k->down ? Op::Kind::KeyPressed : Op::Kind::KeyReleased);
    o.key = *sc;
    return {o};
  }
  if (const auto* u = std::get_if<Unicode>(&event)) {
    Op o = op(u->down ? Op::Kind::UnicodePressed : Op::Kind::UnicodeReleased);
    o.ch = u->ch;
    return {o};
  }
  return {};
}

ResizeLimits clamp_resize(std::uint16_t width, std::uint16_t height, std::uint16_t scale) {
  // Clearing the lowest bit makes the width even: 1367 becomes 1366. Both limits are even, so the
  // result cannot fall below 200.
  const auto w = static_cast<std::uint16_t>(std::clamp<std::uint16_t>(width, 200, 8192) & ~1u);
  return {w, std::clamp<std::uint16_t>(height, 200, 8192), std::clamp<std::uint16_t>(scale, 100, 500)};
}

}  // namespace orv_rdp::input
