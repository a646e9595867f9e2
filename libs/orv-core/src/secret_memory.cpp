#include "orv_core/secret_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace orv_core::secret_memory {
namespace {

constexpr std::size_t kSmallest = 16;  // also the alignment of every block
constexpr std::size_t kLargest = 2048;
constexpr std::size_t kClasses = std::countr_zero(kLargest) - std::countr_zero(kSmallest) + 1;
// Pages mapped at once for one size class.
constexpr std::size_t kChunk = 32 * 1024;

std::size_t page_size() {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t mapped_length(std::size_t bytes) { return (bytes + page_size() - 1) / page_size() * page_size(); }

// Fresh pages, marked and locked. The lock is a bonus: past the limit the
// pages still stay out of dumps.
void* map_marked(std::size_t length) {
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (::madvise(p, length, MADV_DONTDUMP) != 0) {
    ::munmap(p, length);
    throw std::bad_alloc();
  }
  (void)::mlock(p, length);
  return p;
}

std::size_t class_of(std::size_t bytes) {
  const std::size_t rounded = std::bit_ceil(bytes < kSmallest ? kSmallest : bytes);
  return static_cast<std::size_t>(std::countr_zero(rounded) - std::countr_zero(kSmallest));
}

// Blocks come out zeroed: fresh pages are, a released block is zeroed
// before its first bytes link it into the free list, and the link is
// cleared when it is handed out again.
struct FreeBlock {
  FreeBlock* next;
};

struct SizeClass {
  FreeBlock* free = nullptr;
  std::uint8_t* fresh = nullptr;  // the unused rest of the newest chunk
  std::size_t fresh_left = 0;
};

struct Pool {
  std::mutex mu;
  std::array<SizeClass, kClasses> classes;
};

// Never destroyed: secrets in static objects are released after any
// ordinary destruction order would have ended the pool.
Pool& pool() {
  static Pool* const p = new Pool;
  return *p;
}

}  // namespace

void* allocate(std::size_t bytes) {
  if (bytes > kLargest) return map_marked(mapped_length(bytes));
  const std::size_t index = class_of(bytes);
  const std::size_t size = kSmallest << index;
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  SizeClass& c = p.classes[index];
  if (c.free != nullptr) {
    FreeBlock* block = c.free;
    c.free = block->next;
    block->next = nullptr;
    return block;
  }
  if (c.fresh_left < size) {
    c.fresh = static_cast<std::uint8_t*>(map_marked(kChunk));
    c.fresh_left = kChunk;
  }
  void* block = c.fresh;
  c.fresh += size;
  c.fresh_left -= size;
  return block;
}

void release(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes > kLargest) {
    const std::size_t length = mapped_length(bytes);
    ::explicit_bzero(block, length);
    ::munmap(block, length);
    return;
  }
  const std::size_t index = class_of(bytes);
  ::explicit_bzero(block, kSmallest << index);
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  SizeClass& c = p.classes[index];
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = c.free;
  c.free = freed;
}

}  // namespace orv_core::secret_memory
