/*
 * Collects ranges of a text to be replaced and then builds the redacted text from them. Steps run
 * in order and offer ranges to Claims, which keeps them sorted and free of overlaps, so an earlier
 * step wins over a later one. assemble depends on that order to copy the text in a single pass.
 */
#include "orv_core/redaction.hpp"

#include <algorithm>
#include <utility>

namespace orv_core::redaction {
namespace {

// The first claim that ends after `start`.
std::vector<Claim>::const_iterator first_ending_after(const std::vector<Claim>& list,
                                                      std::size_t start) {
  return std::partition_point(list.begin(), list.end(),
                              [start](const Claim& c) { return c.end <= start; });
}

}  // namespace

bool Claims::overlaps(std::size_t start, std::size_t end) const {
  auto it = first_ending_after(list_, start);
  return it != list_.end() && it->start < end;
}

// Ranges are half-open, so neighbours may touch: with [0,5) and [8,10) taken, [5,8) fits and [4,6)
// is refused. Inserting before the first claim that ends later keeps the list sorted.
bool Claims::add(std::size_t start, std::size_t end, std::string_view rule, std::string mark) {
  if (start >= end) return false;
  auto it = first_ending_after(list_, start);
  if (it != list_.end() && it->start < end) return false;
  list_.insert(it, Claim{start, end, rule, std::move(mark)});
  return true;
}

// The step refers to the pattern without copying it, so the pattern must outlive the step.
Step each_match(const pattern::Pattern& p, Offer offer) {
  return [&p, offer = std::move(offer)](std::string_view text, Claims& claims) {
    return p.for_each(text, [&](const pattern::Match& m) { offer(text, m, claims); });
  };
}

pattern::Result<void> run(std::string_view text, std::span<const Step> steps, Claims& claims) {
  for (const auto& step : steps) {
    // Claims made before the failure remain, so the caller must look at the result before using
    // them.
    if (auto done = step(text, claims); !done) return done;
  }
  return {};
}

std::string assemble(std::string_view text, const Claims& claims, const OnMark& on_mark) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& c : claims.list()) {
    out.append(text.substr(copied, c.start - copied));
    // A claim without a rule keeps its text, and by holding the range it shields it from later
    // steps.
    if (c.rule.empty()) {
      out.append(text.substr(c.start, c.end - c.start));
    } else {
      const std::size_t at = out.size();
      out.append(c.mark);
      // The positions refer to the output, not the input: replacing [2,6) by a three-byte mark as
      // the first change reports 2 and 5.
      if (on_mark) on_mark(c, at, out.size());
    }
    copied = c.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace orv_core::redaction
