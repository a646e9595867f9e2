// The record of terminal output batches sent to the front end and not yet
// acknowledged: the front end acknowledges UTF-16 code units of the text it
// received, the flow control needs the raw bytes those texts came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <utility>

namespace orv_ssh::ledger {

// The text's length as the front end's script engine counts it (a character
// above the Basic Multilingual Plane counts 2). `text` is UTF-8.
std::uint64_t utf16_units(std::string_view text);

class AckLedger {
 public:
  // One batch sent: its length in UTF-16 units and its raw byte count.
  void sent(std::uint64_t units, std::uint64_t bytes);

  // The raw bytes of the batches that acknowledgements (this one and the
  // carry of earlier ones) now complete; partial coverage stays in the carry.
  std::uint64_t acked(std::uint64_t units);

  void clear();

  std::size_t entries() const { return entries_.size(); }
  std::uint64_t carry() const { return carry_; }

 private:
  std::deque<std::pair<std::uint64_t, std::uint64_t>> entries_;  // (units, bytes)
  std::uint64_t carry_ = 0;
};

}  // namespace orv_ssh::ledger
