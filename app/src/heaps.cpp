#include "heaps.hpp"

#include <malloc.h>

namespace varnhelm {

namespace {

constexpr int kArenas = 4;

}  // namespace

void bound_heaps() { mallopt(M_ARENA_MAX, kArenas); }

}  // namespace varnhelm
