// The shared scratch folder and file helpers under their short names here,
// and an environment made of a table.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "orv_core/envvar.hpp"
#include "test_support/scratch.hpp"

namespace scratch {

using Dir = test_support::ScratchDir;
inline constexpr auto& write = test_support::write_file;
inline constexpr auto& read = test_support::read_file;

// An environment made of a fixed table of names and values.
inline orv_core::envvar::Lookup env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    if (auto it = values.find(name); it != values.end()) return it->second;
    return std::nullopt;
  };
}

}  // namespace scratch
