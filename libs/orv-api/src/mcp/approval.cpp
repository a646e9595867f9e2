// The approval gate of a card.
#include "orv_api/mcp/approval.hpp"

#include <algorithm>

namespace orv_api::mcp::approval {
namespace {

constexpr std::uint64_t kSettleMs = 1000;
constexpr std::uint64_t kBackSettleMs = 2000;

std::uint64_t left(std::uint64_t until, std::uint64_t now) { return until > now ? until - now : 0; }

}  // namespace

CardGate::Check CardGate::check(std::uint64_t now, std::uint64_t approve_delay_ms) const {
  if (!shown_at) return {Kind::NotShown};
  std::uint64_t base = *shown_at;
  std::uint64_t settle = kSettleMs;
  if (back_at && (now < *back_at + kBackSettleMs || *back_at >= *shown_at)) {
    base = std::max(*shown_at, *back_at);
    settle = kBackSettleMs;
  }
  std::uint64_t wait = left(base + settle, now);
  if (top_at) wait = std::max(wait, left(*top_at + approve_delay_ms, now));
  if (wait >= 1) return {Kind::TooEarly, wait};
  return {Kind::Ready};
}

}  // namespace orv_api::mcp::approval
