// The frame tick: pending rectangles leave the coalescer only while the frame
// pump keeps up; a backlog at the limit skips the tick and merges harder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orv_rdp/frame.hpp"
#include "orv_rdp/rect.hpp"

namespace orv_rdp::session {

// Totals over the whole session, never reset.
struct Stats {
  std::uint64_t update_messages = 0;
  std::uint64_t rects = 0;  // handed to the encoder, before clipping and banding
  std::uint64_t update_bytes = 0;
  std::uint64_t pdus = 0;
  std::uint64_t inputs = 0;
  friend bool operator==(const Stats&, const Stats&) = default;
};

class Pacer {
 public:
  explicit Pacer(std::uint64_t limit) : limit_(limit < 1 ? 1 : limit) {}

  // `backlog`: messages queued for the frame pump and not yet taken. Nothing
  // when the coalescer is empty or the tick is skipped.
  std::optional<std::vector<frame::Rect>> on_tick(std::uint64_t backlog, frame::Coalescer& c);
  std::uint32_t take_skipped();

 private:
  std::uint64_t limit_;
  std::uint32_t skipped_ = 0;
};

// The desktop image: width x height RGBA pixels.
struct ImageView {
  std::span<const std::uint8_t> rgba;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

std::vector<frame::Bytes> encode_rects(std::span<const frame::Rect> rects, ImageView image,
                                       std::size_t max_update_bytes, Stats& totals);
std::vector<frame::Bytes> encode_dirty(frame::Coalescer& c, ImageView image,
                                       std::size_t max_update_bytes, Stats& totals);

}  // namespace orv_rdp::session
