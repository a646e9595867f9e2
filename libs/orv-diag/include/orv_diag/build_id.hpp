// The build identity (source revision, build time, release channel), taken
// from the build, and the program's version, which is not part of it.
#pragma once

#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_diag {

struct BuildId {
  std::string commit = "unknown";
  std::string time = "unknown";  // ISO 8601, UTC
  std::string channel = "dev";

  // {"commit", "time", "channel"}
  orv_core::Json to_json() const;
};

// The identity this binary was built with; "unknown" parts when the build had
// no revision (not a git checkout).
BuildId compiled_build_id();

// The program's version text ("major.minor.patch").
std::string_view program_version();

// The system and processor the program was built for ("linux", "x86_64").
std::string_view target_os();
std::string_view target_arch();

}  // namespace orv_diag
