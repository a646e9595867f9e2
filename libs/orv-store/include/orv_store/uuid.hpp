// Identifiers for new catalogue records, favourites and approval tickets.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace orv_store::uuid {

// A random version-4 UUID: 36 lower-case hexadecimal characters with hyphens.
std::string new_v4();

// Marks 16 random bytes as a version-4 UUID and writes them as new_v4 does.
std::string v4_text(std::array<unsigned char, 16>& raw);

// `size` bytes from the kernel's generator; false when it refuses.
bool kernel_random(unsigned char* out, std::size_t size);

}  // namespace orv_store::uuid
