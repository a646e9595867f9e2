/*
 * Packs screen updates, cursors, clipboard text, audio, monitor layouts and statistics into binary
 * messages, each starting with a kind byte. Most encoders write one message in a fixed field
 * order, which is the wire layout and must match what the reader expects. Screen updates differ:
 * encode_updates clips rectangles, cuts them into bands and feeds them to UpdatePacker, which
 * groups bands into as many messages as the pixel budget requires.
 */
#include "orv_rdp/frame.hpp"

#include <algorithm>
#include <limits>

#include "orv_core/wire.hpp"

namespace orv_rdp::frame {

namespace {

using orv_core::wire::Writer;

std::uint8_t kind(Kind k) { return static_cast<std::uint8_t>(k); }

// Caps a length at the largest 32-bit value. Callers cut the payload with the same result, so the
// length field and the bytes after it agree.
std::uint32_t length32(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Builds Update messages one entry at a time.
class UpdatePacker {
 public:
  explicit UpdatePacker(std::size_t budget) : budget_(budget) {}

  // Appends a band as x, y, w, h and then its pixels, rows packed without gaps. The band must
  // already lie inside the pixel buffer.
  void entry(std::span<const std::uint8_t> pixels, std::size_t stride, const Rect& band) {
    const std::size_t row = std::size_t{band.w} * 4;
    const std::size_t bytes = row * band.h;
    // Closes before adding, as the entry count is a 16-bit field and the budget covers pixel bytes
    // only. An empty message is never closed, so a band larger than the budget still goes out,
    // alone.
    if (count_ > 0 && (count_ == 65535 || pixel_bytes_ + bytes > budget_)) close();
    if (count_ == 0) {
      msg_.u8(kind(Kind::Update));
      // Holds the place of the entry count, which close() writes at offset 1, just after the kind
      // byte.
      msg_.u16(0);
    }
    msg_.u16(band.x);
    msg_.u16(band.y);
    msg_.u16(band.w);
    msg_.u16(band.h);
    for (std::size_t r = 0; r < band.h; ++r) {
      // With a stride of 40, a band at x 2, y 3 starts its first row at 3 * 40 + 2 * 4 = 128.
      const std::size_t at = (std::size_t{band.y} + r) * stride + std::size_t{band.x} * 4;
      msg_.bytes(pixels.subspan(at, row));
    }
    ++count_;
    pixel_bytes_ += bytes;
  }

  std::vector<Bytes> finish() {
    if (count_ > 0) close();
    return std::move(out_);
  }

 private:
  // Resets the counters so that the next entry writes a new header; this relies on take() leaving
  // msg_ empty.
  void close() {
    msg_.patch_u16(1, static_cast<std::uint16_t>(count_));
    out_.push_back(msg_.take());
    count_ = 0;
    pixel_bytes_ = 0;
  }

  std::size_t budget_;
  Writer msg_;
  std::size_t count_ = 0;
  std::size_t pixel_bytes_ = 0;
  std::vector<Bytes> out_;
};

}  // namespace

Bytes encode_size(std::uint16_t width, std::uint16_t height) {
  Writer w(5);
  w.u8(kind(Kind::Size));
  w.u16(width);
  w.u16(height);
  return w.take();
}

std::vector<Bytes> encode_updates(std::span<const std::uint8_t> pixels, std::uint16_t width,
                                  std::uint16_t height, std::span<const Rect> rects,
                                  std::size_t max_pixel_bytes) {
  const std::size_t stride = std::size_t{width} * 4;
  // A short buffer must never be read past: rows it lacks are outside.
  if (stride > 0) height = static_cast<std::uint16_t>(std::min<std::size_t>(height, pixels.size() / stride));
  UpdatePacker packer(max_pixel_bytes);
  for (const Rect& rect : rects) {
    const auto clipped = rect.clamp(width, height);
    if (!clipped) continue;
    const std::size_t row = std::size_t{clipped->w} * 4;
    // At least one row per band, even when a row exceeds the budget. A 100 by 5 rectangle with a
    // budget of 1000 has rows of 400 bytes, giving bands of 2, 2 and 1 rows. The division and the
    // clamp need clipped sizes above zero.
    const std::size_t rows = std::clamp<std::size_t>(max_pixel_bytes / row, 1, clipped->h);
    for (std::size_t top = 0; top < clipped->h; top += rows) {
      const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(rows, clipped->h - top));
      packer.entry(pixels, stride,
                   Rect{clipped->x, static_cast<std::uint16_t>(clipped->y + top), clipped->w, n});
    }
  }
  return packer.finish();
}

// Without pixels the size is written as 0 by 0, whatever was passed, and the message ends after
// nine bytes.
Bytes encode_cursor(std::uint16_t hot_x, std::uint16_t hot_y, std::uint16_t width,
                    std::uint16_t height, std::optional<std::span<const std::uint8_t>> pixels) {
  Writer w(9 + (pixels ? pixels->size() : 0));
  w.u8(kind(Kind::Cursor));
  w.u16(hot_x);
  w.u16(hot_y);
  w.u16(pixels ? width : 0);
  w.u16(pixels ? height : 0);
  if (pixels) w.bytes(*pixels);
  return w.take();
}

Bytes encode_cursor_default() {
  Writer w(9);
  w.u8(kind(Kind::Cursor));
  w.u16(0);
  w.u16(0);
  // Width 0xFFFF with height 0 marks the default cursor, keeping it distinct from the 0 by 0
  // message sent when there are no pixels.
  w.u16(0xFFFF);
  w.u16(0);
  return w.take();
}

Bytes encode_clipboard(std::span<const std::uint8_t> text) {
  Writer w(5 + text.size());
  w.u8(kind(Kind::Clipboard));
  w.u32(length32(text.size()));
  w.bytes(text.first(length32(text.size())));
  return w.take();
}

Bytes encode_caps(std::uint8_t flags) { return Bytes{kind(Kind::Caps), flags}; }

Bytes encode_stats(const session::MeterSnapshot& s) {
  // 41 is the exact size: 5 bytes up to window_ms, seven 32-bit counters and one 64-bit time.
  Writer w(41);
  w.u8(kind(Kind::Stats));
  w.u8(s.flags);
  w.u8(s.codec);
  w.u16(s.window_ms);
  w.u32(s.server_updates);
  w.u32(s.server_pdus);
  w.u32(s.decode_avg_us);
  w.u32(s.decode_p95_us);
  w.u32(s.ack_wait_ms);
  w.u32(s.skipped);
  w.u32(s.merged);
  w.u64(s.sent_unix_ms);
  return w.take();
}

Bytes encode_audio(std::uint32_t seq, std::uint32_t server_ts, std::uint32_t sample_rate,
                   std::uint8_t channels, std::span<const std::uint8_t> samples) {
  Writer w(18 + samples.size());
  w.u8(kind(Kind::Audio));
  w.u32(seq);
  w.u32(server_ts);
  w.u32(sample_rate);
  w.u8(channels);
  w.u32(length32(samples.size()));
  w.bytes(samples.first(length32(samples.size())));
  return w.take();
}

Bytes encode_monitors(std::span<const MonitorRect> monitors) {
  // The count travels in one byte, so monitors after the first 255 are dropped.
  const std::size_t count = std::min<std::size_t>(monitors.size(), 255);
  Writer w(2 + 9 * count);
  w.u8(kind(Kind::Monitors));
  w.u8(static_cast<std::uint8_t>(count));
  for (const MonitorRect& m : monitors.first(count)) {
    w.u16(m.x);
    w.u16(m.y);
    w.u16(m.w);
    w.u16(m.h);
    w.u8(m.primary ? 1 : 0);
  }
  return w.take();
}

}  // namespace orv_rdp::frame
