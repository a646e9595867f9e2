// The temporary name a transfer writes under until its copy is whole: the
// target's whole path with a suffix a user recognises, which listings mark.
#pragma once

#include <string>
#include <string_view>

namespace orv_sftp {

inline constexpr std::string_view kPartialSuffix = ".varnhelm-part";

inline std::string partial_of(std::string_view target) {
  std::string out(target);
  out += kPartialSuffix;
  return out;
}

}  // namespace orv_sftp
