// Helpers of the settings tests: JSON literals and the shared scratch folder.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"
#include "test_support/scratch.hpp"

namespace settings_testing {

using orv_core::Json;

// The parsed literal; a test literal that is not JSON is a test bug.
inline Json js(std::string_view text) {
  auto v = orv_core::json::parse(text);
  if (!v)
    throw std::runtime_error("bad test JSON: " + v.error().message + " in " + std::string(text));
  return *v;
}

using TempDir = test_support::ScratchDir;
using test_support::read_file;
using test_support::write_file;

}  // namespace settings_testing
