// Runs terminal output through the scroll trim, for the check against the
// page's own terminal parser (scroll_trim_xterm.mjs).
//
// usage: scroll-trim-filter ROWS KEPT
// stdin: frames of a 4-byte little-endian length and that many bytes; each
// frame is one text as the pump would hand it over; stdout: the trimmed
// frames, framed alike. A frame of length 0xFFFFFFFF followed by 4 bytes of
// rows is a resize.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orv_ssh/scroll_trim.hpp"

namespace {

bool read_exact(void* into, std::size_t size) { return std::fread(into, 1, size, stdin) == size; }

std::uint32_t little(const unsigned char* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

void write_frame(const std::string& text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  const unsigned char head[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                 static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
  std::fwrite(head, 1, 4, stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: scroll-trim-filter ROWS KEPT\n", stderr);
    return 2;
  }
  const auto rows = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const std::uint64_t kept = std::strtoull(argv[2], nullptr, 10);
  orv_ssh::scroll_trim::ScrollTrim trim(rows);
  unsigned char head[4];
  while (read_exact(head, 4)) {
    const std::uint32_t size = little(head);
    if (size == 0xFFFFFFFFu) {
      if (!read_exact(head, 4)) return 1;
      trim.resized(little(head));
      continue;
    }
    std::string text(size, '\0');
    if (!read_exact(text.data(), size)) return 1;
    trim.trim(text, [&] { return kept; });
    write_frame(text);
  }
  std::fflush(stdout);
  return 0;
}
