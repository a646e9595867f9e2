// The process's heaps, bounded before any thread starts.
#pragma once

namespace varnhelm {

// At most a few malloc arenas. By default every thread that meets a busy
// arena gets one of its own, up to eight per processor: the threads of forty
// busy terminals then spread a flood over a hundred heaps, each of which
// keeps free memory of its own mapped once the flood is over, where giving
// the heaps back does not reach it. With a few arenas the same flood left
// half the memory behind, and ran no slower.
void bound_heaps();

}  // namespace varnhelm
