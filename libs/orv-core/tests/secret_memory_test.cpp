// Secret memory as the kernel sees it: the pages behind the secret buffers
// carry the "do not dump" mark in /proc/self/smaps, and nothing of a released
// secret is left on them.
#include "orv_core/secret_memory.hpp"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orv_core/secret.hpp"
#include "orv_core/wiped_json.hpp"

namespace {

using orv_core::SecretBytes;

struct Mapping {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool writable = false;
  std::vector<std::string> flags;  // VmFlags: "dd" not dumped, "lo" locked
  bool has(std::string_view flag) const { return std::find(flags.begin(), flags.end(), flag) != flags.end(); }
};

std::vector<Mapping> mappings() {
  std::ifstream in("/proc/self/smaps");
  std::vector<Mapping> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmFlags:")) {
      std::istringstream words(line.substr(8));
      for (std::string w; words >> w;) out.back().flags.push_back(w);
      continue;
    }
    std::uintptr_t begin = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) == 3) {
      out.push_back({begin, end, perms[0] == 'r' && perms[1] == 'w', {}});
    }
  }
  return out;
}

std::optional<Mapping> mapping_of(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  for (auto& m : mappings()) {
    if (at >= m.begin && at < m.end) return m;
  }
  return std::nullopt;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Whether any page kept out of dumps holds `needle`. A sanitiser's shadow
// memory is kept out of dumps too; its mappings are hundreds of MiB, the
// pool's a few pages, so those are passed over.
bool marked_pages_hold(std::string_view needle) {
  constexpr std::uintptr_t kLargestPoolMapping = 64u << 20;
  for (const auto& m : mappings()) {
    if (!m.has("dd") || !m.writable || m.end - m.begin > kLargestPoolMapping) continue;
    if (memmem(reinterpret_cast<const void*>(m.begin), m.end - m.begin, needle.data(), needle.size())) return true;
  }
  return false;
}

// Built at run time, so that no literal holds it.
std::string marker() {
  std::string m;
  for (int i = 0; i < 24; ++i) m += static_cast<char>('a' + (i * 11 + 5) % 26);
  return m;
}

TEST(SecretMemory, BuffersOfEverySizeLieOnPagesKeptOutOfDumps) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{16}, std::size_t{17}, std::size_t{2048},
                                 std::size_t{2049}, std::size_t{300000}}) {
    SecretBytes bytes(size);
    const auto m = mapping_of(bytes.data());
    ASSERT_TRUE(m) << size;
    EXPECT_TRUE(m->has("dd")) << size;
    // Locking needs the privilege or room under the limit; root has both.
    // The address sanitiser makes mlock do nothing.
    if (::geteuid() == 0 && !kAddressSanitizer) EXPECT_TRUE(m->has("lo")) << size;
    EXPECT_TRUE(std::all_of(bytes.data(), bytes.data() + size, [](std::uint8_t b) { return b == 0; })) << size;
  }
  // A short text too, whose characters would otherwise sit in the object.
  orv_core::wiped::Text text;
  text.reserve(200);
  text = "short";
  const auto m = mapping_of(text.data());
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->has("dd"));
}

TEST(SecretMemory, NothingOfAReleasedSecretStaysOnTheMarkedPages) {
  const std::string m = marker();
  {
    SecretBytes a(m);
    SecretBytes b = a;
    SecretBytes c = std::move(a);
    for (int i = 0; i < 200; ++i) b.append(m);  // grows past the small blocks
    c.truncate(3);
    orv_core::SecretString s(m);
    s = orv_core::SecretString();
    orv_core::wiped::Text text(m);
    ASSERT_TRUE(marked_pages_hold(m));
  }
  EXPECT_FALSE(marked_pages_hold(m));
  // Blocks handed out again come back zeroed.
  for (const std::size_t size : {std::size_t{24}, std::size_t{4096}}) {
    SecretBytes again(size);
    EXPECT_TRUE(std::all_of(again.data(), again.data() + size, [](std::uint8_t b) { return b == 0; })) << size;
  }
}

TEST(SecretMemory, ThreadsShareThePoolWithoutSharingBlocks) {
  std::vector<std::thread> threads;
  std::vector<int> broken(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &broken] {
      std::vector<std::pair<std::uint8_t*, std::size_t>> held;
      for (int i = 0; i < 4000; ++i) {
        const std::size_t size = 1 + static_cast<std::size_t>((i * 37 + t) % 3000);
        auto* p = static_cast<std::uint8_t*>(orv_core::secret_memory::allocate(size));
        std::fill(p, p + size, static_cast<std::uint8_t>(t + 1));
        held.emplace_back(p, size);
        if (held.size() > 16) {
          auto [q, n] = held.front();
          if (!std::all_of(q, q + n, [t](std::uint8_t b) { return b == t + 1; })) ++broken[t];
          orv_core::secret_memory::release(q, n);
          held.erase(held.begin());
        }
      }
      for (auto [q, n] : held) orv_core::secret_memory::release(q, n);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(broken, std::vector<int>(8, 0));
}

}  // namespace
