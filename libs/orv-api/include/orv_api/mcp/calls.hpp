// Which scope and policy switches a tool needs: tools fall in groups.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv_api::mcp::calls {

enum class Group : std::uint8_t { None, Read, Run, Output };

Group group_of(std::string_view tool);

}  // namespace orv_api::mcp::calls
