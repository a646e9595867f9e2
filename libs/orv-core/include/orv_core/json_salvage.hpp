// What can still be read from a damaged JSON document whose top level is an
// object: each member whose value reads whole, and for the members named as
// lists, each array element that reads whole. Reading stops where the text
// breaks off or its structure breaks; a value that is well delimited but does
// not read (too deep, a bad number, a bad escape) is left out and counted.
// Invalid UTF-8 is replaced first, as the lossy decoder does. Never throws and
// never recurses over the text, so any nesting depth is safe.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_core::json_salvage {

struct Salvage {
  Json doc = Json::object();  // the members that read; a list member holds the elements that read
  std::size_t lost = 0;       // members and list elements left out
  bool cut = false;           // the text broke off or broke down: what followed is lost, uncounted
  bool replaced = false;      // invalid UTF-8 was replaced
  bool whole() const { return lost == 0 && !cut && !replaced; }
};

// A top level that is not an object keeps nothing and counts as cut.
Salvage salvage_object(std::string_view bytes, std::span<const std::string_view> lists = {});

}  // namespace orv_core::json_salvage
