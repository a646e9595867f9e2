#include "orv_ssh/ledger.hpp"

#include <cstring>
#include <limits>

namespace orv_ssh::ledger {
namespace {

// The number of bytes whose bit 7 is set in a mask of bit 7s (a multiply
// adds them up in the top byte; no popcount instruction needed).
std::uint64_t count_high_bits(std::uint64_t mask) { return ((mask >> 7) * 0x0101010101010101ull) >> 56; }

}  // namespace

std::uint64_t utf16_units(std::string_view text) {
  // Eight bytes at a time: every byte but a continuation byte (10xxxxxx) is
  // one unit, and a four-byte lead (11110xxx) one more. Bit 7 of each byte
  // meets its own bits 6 to 4 in the shifted copies.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::uint64_t units = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, text.data() + i, 8);
    const std::uint64_t continuation = w & ~(w << 1) & kHighBits;
    const std::uint64_t four_lead = w & (w << 1) & (w << 2) & (w << 3) & kHighBits;
    units += 8 - count_high_bits(continuation) + count_high_bits(four_lead);
  }
  for (const char ch : text.substr(i)) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    units += b >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

void AckLedger::sent(std::uint64_t units, std::uint64_t bytes) { entries_.emplace_back(units, bytes); }

std::uint64_t AckLedger::acked(std::uint64_t units) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  carry_ = units > kMax - carry_ ? kMax : carry_ + units;
  std::uint64_t bytes = 0;
  while (!entries_.empty() && carry_ >= entries_.front().first) {
    carry_ -= entries_.front().first;
    bytes += entries_.front().second;
    entries_.pop_front();
  }
  return bytes;
}

void AckLedger::clear() {
  entries_.clear();
  carry_ = 0;
}

}  // namespace orv_ssh::ledger
