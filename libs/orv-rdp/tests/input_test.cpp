#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_rdp/input.hpp"
#include "orv_rdp/keymap.hpp"

using namespace orv_rdp::input;
using Bytes = std::vector<std::uint8_t>;
using EKind = InputError::Kind;

namespace {

Bytes clipboard(std::uint32_t n, std::size_t present, std::uint8_t fill = 'a') {
  Bytes b{10, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  b.resize(b.size() + present, fill);
  return b;
}

Op key_op(Op::Kind k, bool ext, std::uint8_t code) {
  Op o{k};
  o.key = {ext, code};
  return o;
}

}  // namespace

TEST(RdpInput, BodiesDecode) {
  struct Case {
    const char* name;
    Bytes body;
    std::vector<InputEvent> want;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"move and press", {0x01, 0x00, 0x0A, 0x00, 0x14, 0x02, 0x00, 0x01},
       {MouseMove{10, 20}, MouseButton{true, 0}}},
      {"button down is any non-zero", {2, 4, 0x80, 2, 2, 0}, {MouseButton{true, 4}, MouseButton{false, 2}}},
      {"wheel", {3, 1, 0xFF, 0x88, 3, 0, 0, 120}, {Wheel{-120, true}, Wheel{120, false}}},
      {"key", {4, 1, 4, 'K', 'e', 'y', 'A'}, {Key{"KeyA", true}}},
      {"unicode", {5, 0, 0x00, 0x01, 0xF6, 0x00}, {Unicode{U'\U0001F600', false}}},
      {"unicode max", {5, 1, 0x00, 0x10, 0xFF, 0xFF}, {Unicode{U'\U0010FFFF', true}}},
      {"release, locks, resync", {6, 7, 0xF5, 8}, {ReleaseAll{}, LockKeys{true, false, true, false}, Resync{}}},
      {"resize scale 0", {9, 0x05, 0x56, 0x03, 0x00, 0x00, 0x00}, {Resize{1366, 768, 0}}},
      {"resize scale 1000", {9, 0, 1, 0, 1, 0x03, 0xE8}, {Resize{1, 1, 1000}}},
      {"clipboard utf-8 with NUL", {10, 0, 0, 0, 4, 0xED, 0x95, 0x9C, 0x00},
       {ClipboardText{std::string("\xED\x95\x9C\0", 4)}}},
      {"clipboard empty", {10, 0, 0, 0, 0}, {ClipboardText{""}}},
      {"audio", {11, 1, 11, 0}, {AudioPlay{true}, AudioPlay{false}}},
  };
  for (const auto& c : cases) {
    auto got = decode_all(c.body);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  auto big = decode_all(clipboard(kMaxClipboard, kMaxClipboard));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(std::get<ClipboardText>((*big)[0]).text.size(), kMaxClipboard);
}

TEST(RdpInput, BadBodiesFailWhole) {
  struct Case {
    const char* name;
    Bytes body;
    InputError want;
  };
  const Case cases[] = {
      {"type 0", {0}, {EKind::UnknownKind, 0}},
      {"type 12", {1, 0, 0, 0, 0, 12}, {EKind::UnknownKind, 12}},
      {"type 255", {255}, {EKind::UnknownKind, 255}},
      {"button 5", {2, 5, 1}, {EKind::Invalid}},
      {"audio 2", {11, 2}, {EKind::Invalid}},
      {"key length 0", {4, 1, 0}, {EKind::Invalid}},
      {"key not ascii", {4, 1, 2, 0xC3, 0xA9}, {EKind::Invalid}},
      {"key cut", {4, 1, 4, 'K', 'e'}, {EKind::Truncated}},
      {"key head cut", {4, 1}, {EKind::Truncated}},
      {"surrogate", {5, 1, 0, 0, 0xD8, 0}, {EKind::Invalid}},
      {"above unicode", {5, 1, 0, 0x11, 0, 0}, {EKind::Invalid}},
      {"width 0", {9, 0, 0, 0, 1, 0, 100}, {EKind::Invalid}},
      {"height 0", {9, 0, 1, 0, 0, 0, 100}, {EKind::Invalid}},
      {"scale 1001", {9, 0, 1, 0, 1, 0x03, 0xE9}, {EKind::Invalid}},
      {"clipboard bad utf-8", {10, 0, 0, 0, 2, 0xC3, 0x28}, {EKind::Invalid}},
      {"clipboard cut", clipboard(10, 9), {EKind::Truncated}},
      {"clipboard length cut", {10, 0, 0}, {EKind::Truncated}},
      {"move cut", {1, 0, 1, 0}, {EKind::Truncated}},
      {"valid then cut", {1, 0, 1, 0, 1, 7}, {EKind::Truncated}},
      {"lock cut", {7}, {EKind::Truncated}},
  };
  for (const auto& c : cases) {
    auto got = decode_all(c.body);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
  }
  // Too long is invalid even with every byte there; short of its length, cut off.
  EXPECT_EQ(decode_all(clipboard(kMaxClipboard + 1, kMaxClipboard + 1)).error().kind, EKind::Invalid);
  EXPECT_EQ(decode_all(clipboard(kMaxClipboard + 1, 10)).error().kind, EKind::Truncated);
  EXPECT_EQ(decode_all(clipboard(0xFFFFFFFF, 10)).error().kind, EKind::Truncated);
}

TEST(RdpInput, ErrorTexts) {
  orv_i18n::set_language("en");
  EXPECT_EQ((InputError{EKind::Truncated}.display()), "The message was cut off");
  EXPECT_EQ((InputError{EKind::UnknownKind, 12}.display()), "Unknown message type 12");
  EXPECT_EQ((InputError{EKind::Invalid}.display()), "Invalid value");
  orv_i18n::set_language("ko");
}

TEST(RdpInput, Scancodes) {
  struct Case {
    const char* code;
    bool ext;
    std::uint8_t sc;
  };
  const Case cases[] = {
      {"Escape", false, 0x01},       {"Digit1", false, 0x02},      {"Digit0", false, 0x0B},
      {"KeyQ", false, 0x10},         {"KeyP", false, 0x19},        {"Enter", false, 0x1C},
      {"ControlLeft", false, 0x1D},  {"KeyA", false, 0x1E},        {"KeyL", false, 0x26},
      {"Backquote", false, 0x29},    {"Backslash", false, 0x2B},   {"KeyZ", false, 0x2C},
      {"KeyM", false, 0x32},         {"Slash", false, 0x35},       {"NumpadMultiply", false, 0x37},
      {"AltLeft", false, 0x38},      {"CapsLock", false, 0x3A},    {"F1", false, 0x3B},
      {"F10", false, 0x44},          {"ScrollLock", false, 0x46},  {"NumpadDecimal", false, 0x53},
      {"IntlBackslash", false, 0x56}, {"F12", false, 0x58},        {"NumpadEqual", false, 0x59},
      {"F13", false, 0x64},          {"F23", false, 0x6E},         {"KanaMode", false, 0x70},
      {"IntlRo", false, 0x73},       {"F24", false, 0x76},         {"Convert", false, 0x79},
      {"NonConvert", false, 0x7B},   {"IntlYen", false, 0x7D},     {"Lang2", false, 0xF1},
      {"Lang1", false, 0xF2},        {"NumpadEnter", true, 0x1C},  {"ControlRight", true, 0x1D},
      {"NumpadDivide", true, 0x35},  {"PrintScreen", true, 0x37},  {"AltRight", true, 0x38},
      {"Home", true, 0x47},          {"ArrowUp", true, 0x48},      {"PageUp", true, 0x49},
      {"ArrowLeft", true, 0x4B},     {"ArrowRight", true, 0x4D},   {"End", true, 0x4F},
      {"ArrowDown", true, 0x50},     {"PageDown", true, 0x51},     {"Insert", true, 0x52},
      {"Delete", true, 0x53},        {"MetaLeft", true, 0x5B},     {"MetaRight", true, 0x5C},
      {"ContextMenu", true, 0x5D},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orv_rdp::keymap::scancode(c.code), (Scancode{c.ext, c.sc})) << c.code;
  }
  for (const char* none : {"Pause", "Lang3", "Lang5", "NumpadComma", "Help", "MediaPlayPause", "Power", "keya", ""}) {
    EXPECT_FALSE(orv_rdp::keymap::scancode(none).has_value()) << none;
  }
}

TEST(RdpInput, Operations) {
  using K = Op::Kind;
  struct Case {
    const char* name;
    InputEvent e;
    std::vector<Op> want;
  };
  Op move{K::Move};
  move.x = 3;
  move.y = 4;
  Op right{K::ButtonReleased};
  right.button = 2;
  Op wheel{K::WheelRotation};
  wheel.vertical = false;
  wheel.units = -5;
  Op uni{K::UnicodePressed};
  uni.ch = U'한';
  const Case cases[] = {
      {"move", MouseMove{3, 4}, {move}},
      {"button up", MouseButton{false, 2}, {right}},
      {"wheel", Wheel{-5, false}, {wheel}},
      {"toggle down", Key{"Lang1", true}, {key_op(K::KeyPressed, false, 0xF2), key_op(K::KeyReleased, false, 0xF2)}},
      {"toggle up", Key{"Lang1", false}, {}},
      {"caps lock down", Key{"CapsLock", true}, {key_op(K::KeyPressed, false, 0x3A)}},
      {"extended up", Key{"ArrowUp", false}, {key_op(K::KeyReleased, true, 0x48)}},
      {"unknown key", Key{"Pause", true}, {}},
      {"unicode", Unicode{U'한', true}, {uni}},
      {"release all", ReleaseAll{}, {}},
      {"resize", Resize{800, 600, 100}, {}},
      {"clipboard", ClipboardText{"x"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(operations(c.e), c.want) << c.name;
  EXPECT_TRUE(orv_rdp::keymap::is_toggle_key("Lang2"));
  EXPECT_FALSE(orv_rdp::keymap::is_toggle_key("Lang3"));
}

TEST(RdpInput, ClampResize) {
  EXPECT_EQ(clamp_resize(201, 100, 50), (ResizeLimits{200, 200, 100}));
  EXPECT_EQ(clamp_resize(9000, 9000, 600), (ResizeLimits{8192, 8192, 500}));
  EXPECT_EQ(clamp_resize(1367, 768, 125), (ResizeLimits{1366, 768, 125}));
}
