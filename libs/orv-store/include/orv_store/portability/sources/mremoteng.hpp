// mRemoteNG's connection file: SSH, RDP and VNC connections into servers in
// their container groups, with the file's inherited values. Passwords in the
// file are never read.
#pragma once

#include <expected>
#include <string_view>

#include "orv_store/portability/sources.hpp"

namespace orv_store::portability::sources::mremoteng {

// Refused when the file is fully encrypted or is no connection file.
std::expected<ParsedSource, SourceError> parse(std::string_view text);

}  // namespace orv_store::portability::sources::mremoteng
