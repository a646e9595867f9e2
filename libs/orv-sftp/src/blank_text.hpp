// Whether a text is empty or only Unicode white space (the White_Space
// property, as a trim would remove it).
#pragma once

#include <string_view>

namespace orv_sftp::detail {

bool blank(std::string_view text);

}  // namespace orv_sftp::detail
