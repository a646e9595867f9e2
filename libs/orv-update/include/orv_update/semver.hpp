// The one version grammar of the updater: Semantic Versioning 2.0.0 with an
// optional leading lower-case "v", at most 64 characters, numeric components
// up to 2^53 - 1. Build metadata is checked for form and then dropped.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_update::semver {

inline constexpr std::uint64_t kMaxComponent = 9007199254740991ULL;

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // empty for a release version
};

std::optional<SemVer> parse_semver(std::string_view text);
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);
// None when either text does not parse.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);
bool is_prerelease_version(std::string_view text);
// One numeric component: digits, no leading zero but "0" itself, <= 2^53 - 1.
std::optional<std::uint64_t> num(std::string_view text);
std::string_view strip_v(std::string_view text);

}  // namespace orv_update::semver
