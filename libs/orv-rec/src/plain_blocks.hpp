// The search's widest step: passing blocks of an event's text that hold
// only plain text and line breaks and no candidate for a hit's end, with
// the widest vectors the processor has. Kept apart so that only this
// kernel is built for the wider instructions, and it is called only where
// the processor has them.
#pragma once

#include <cstddef>

namespace orv_rec::search {

// A needle's characters as bytes of plain text compare to them: a byte with
// `mask` set is `want`.
struct PlainProbe {
  unsigned char last_want, last_mask;
  unsigned char before_last_want, before_last_mask;
  unsigned char first_want, first_mask;
  std::size_t back;  // the needle's length less one
};

// Whether `pass_plain_wide` may be called on this processor.
bool have_wide_blocks();

// From `p` (at least `probe.back` and 1 into `d`), the first offset below
// `size` where a block of 64 bytes holds a byte that is neither plain text
// nor a line break escape, or a byte that folds to the needle's last
// character with its second-to-last before it and its first where it would
// start; or the offset where fewer than 65 bytes are left.
std::size_t pass_plain_wide(const char* d, std::size_t p, std::size_t size, const PlainProbe& probe);

}  // namespace orv_rec::search
