// The native shell's own request channels, offered every request before the
// back end: "window:info" (what the page needs to draw its frame) and
// "window:control" (the page's window buttons). Any other channel is not
// claimed and goes on to the back end.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "application.hpp"
#include "orv_api/args.hpp"

namespace varnhelm::shell {

std::optional<orv_api::Reply> handle(const Application& app, std::string_view label, std::string_view channel,
                                     const std::vector<orv_core::Json>& args);

// The text at position 0, or the "bad_args" error that says it must be one.
std::expected<std::string_view, orv_api::ApiError> arg_str(std::string_view channel,
                                                           const std::vector<orv_core::Json>& args);

}  // namespace varnhelm::shell
