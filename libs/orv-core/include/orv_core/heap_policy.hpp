// How the heap hands memory back to the system, set once at start-up.
#pragma once

namespace orv_core::heap_policy {

// Large buffers (a terminal flood's batches, transfer blocks) get mappings of
// their own, given back when freed. Left to itself the allocator raises its
// mapping threshold after the first large free and carves later large
// buffers from the threads' heaps, where a flood's memory stays mapped long
// after the flood ended. Call early in main.
void give_large_buffers_back() noexcept;

}  // namespace orv_core::heap_policy
