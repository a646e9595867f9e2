// The error forms of the installer mode: a rendered message alone, or the
// message followed by ": " and the system's error text.
#pragma once

#include <string_view>
#include <system_error>

#include "orv_update/manifest.hpp"

namespace orv_update::apply {

using manifest::UpdateError;

UpdateError plain(std::string_view stage, std::string_view key);
UpdateError io_err(std::string_view stage, std::string_view key, const std::error_code& ec);
// A permission or read-only failure: the installation's folder is not writable.
bool is_denied(const std::error_code& ec);

}  // namespace orv_update::apply
