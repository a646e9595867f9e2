#include "orv_rdp/pacing.hpp"

#include <limits>
#include <utility>

namespace orv_rdp::session {

std::optional<std::vector<frame::Rect>> Pacer::on_tick(std::uint64_t backlog, frame::Coalescer& c) {
  if (c.is_empty()) return std::nullopt;
  c.aggressive = backlog >= limit_;
  if (!c.aggressive) return c.take();
  if (skipped_ != std::numeric_limits<std::uint32_t>::max()) ++skipped_;
  return std::nullopt;
}

std::uint32_t Pacer::take_skipped() { return std::exchange(skipped_, 0); }

std::vector<frame::Bytes> encode_rects(std::span<const frame::Rect> rects, ImageView image,
                                       std::size_t max_update_bytes, Stats& totals) {
  if (rects.empty()) return {};
  auto messages = frame::encode_updates(image.rgba, image.width, image.height, rects, max_update_bytes);
  totals.rects += rects.size();
  totals.update_messages += messages.size();
  for (const auto& m : messages) totals.update_bytes += m.size();
  return messages;
}

std::vector<frame::Bytes> encode_dirty(frame::Coalescer& c, ImageView image,
                                       std::size_t max_update_bytes, Stats& totals) {
  const auto rects = c.take();
  return encode_rects(rects, image, max_update_bytes, totals);
}

}  // namespace orv_rdp::session
