#include "orv_core/heap_policy.hpp"

#include <malloc.h>

namespace orv_core::heap_policy {

namespace {

// The allocator's own starting threshold; setting it keeps it from moving.
constexpr int kMapAbove = 128 * 1024;

}  // namespace

void give_large_buffers_back() noexcept { mallopt(M_MMAP_THRESHOLD, kMapAbove); }

}  // namespace orv_core::heap_policy
