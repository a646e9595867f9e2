// Memory for secret material, on pages of its own: marked to stay out of core
// dumps (MADV_DONTDUMP), so a core the process is allowed to write holds none
// of it, and locked into RAM where the memory-lock limit allows, so it is not
// swapped out either. Blocks of up to 2 KiB share pages of their size class;
// larger ones get a mapping of their own. A released block is zeroed; small
// blocks' pages are kept for reuse. Safe from any thread.
#pragma once

#include <cstddef>

namespace orv_core::secret_memory {

// At least `bytes` zeroed bytes, aligned for any object; throws
// std::bad_alloc when no memory can be mapped, as operator new does.
void* allocate(std::size_t bytes);

// Zeroes the block and takes it back; `bytes` is what was asked of allocate.
void release(void* block, std::size_t bytes) noexcept;

// An allocator for containers whose whole content is secret.
template <class T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(secret_memory::allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { secret_memory::release(p, n * sizeof(T)); }
  friend bool operator==(const Allocator&, const Allocator&) { return true; }
};

}  // namespace orv_core::secret_memory
