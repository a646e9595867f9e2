// An OpenSSH configuration on any text: the import never fails, and for
// every alias the host index finds exactly the blocks that trying each
// block's patterns one by one finds. Text naming Include is passed over, so
// nothing outside the input is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "orv_store/portability/sources/ssh_config.hpp"

namespace ssh_config = orv_store::portability::sources::ssh_config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t i = 0; i + 7 <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < 7 && (text[i + k] | 0x20) == "include"[k]) ++k;
    if (k == 7) return 0;
  }
  const ssh_config::Config config = ssh_config::read_config(text, "/nonexistent", std::nullopt);
  for (const std::string& alias : config.aliases) {
    std::vector<std::size_t> expected;
    for (std::size_t b = 1; b < config.blocks.size(); ++b) {
      bool positive = false, vetoed = false;
      for (std::string_view p : config.blocks[b].patterns) {
        if (p.starts_with('!')) {
          vetoed = vetoed || ssh_config::glob_match(p.substr(1), alias);
        } else {
          positive = positive || ssh_config::glob_match(p, alias);
        }
      }
      if (positive && !vetoed) expected.push_back(b);
    }
    if (config.hosts.blocks_for(alias) != expected) std::abort();
  }
  (void)ssh_config::parse(text, "/nonexistent", std::nullopt);
  return 0;
}
