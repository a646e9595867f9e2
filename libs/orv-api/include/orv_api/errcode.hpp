// Public error codes ("SSH-1001"): an area prefix, a hyphen and four digits,
// derived from an internal failure code by one table. The first row whose
// internal code equals the key (same bytes, case-sensitive) wins.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "orv_api/error.hpp"

namespace orv_api::errcode {

struct Row {
  std::string_view code;      // public
  std::string_view internal;  // the failure's detail or kind key
};

std::span<const Row> table();

std::optional<std::string_view> for_key(std::string_view internal);
// "remote." + kind, e.g. "authFailed" -> "RD-7002".
std::optional<std::string_view> for_remote(std::string_view kind);
// "serial." + kind, e.g. "busy" -> "SER-8003".
std::optional<std::string_view> for_serial(std::string_view kind);

// Gives a failure without a public code the code of its detail, if any.
void complete(ApiError& error);

}  // namespace orv_api::errcode
