// MobaXterm's sessions (MobaXterm.ini or an .mxtsessions file): the session
// lines of its bookmarks sections into SSH, SFTP, RDP, VNC and serial
// servers, with SSH gateways as jump hosts. Passwords are never read.
#pragma once

#include <string_view>

#include "orv_store/portability/sources.hpp"

namespace orv_store::portability::sources::mobaxterm {

// Never fails: every problem is a warning.
ParsedSource parse(std::string_view text);

}  // namespace orv_store::portability::sources::mobaxterm
