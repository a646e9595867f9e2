#include "orv_ssh/ledger.hpp"

#include <limits>

namespace orv_ssh::ledger {

std::uint64_t utf16_units(std::string_view text) {
  std::uint64_t units = 0;
  for (const char ch : text) {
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
