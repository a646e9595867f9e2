/*
 * Tells whether the user has seen the MCP notice: the stored value must be a whole number from 1
 * up, so 1 and 2.0 count, while 0, 1.5 and true do not.
 */
#include "orv_api/mcp/settings.hpp"

#include <cmath>

namespace orv_api::mcp {

bool notice_seen(const orv_core::Json& ai) {
  if (!ai.is_object()) return false;
  auto notices = ai.find("notices");
  if (notices == ai.end() || !notices->is_object()) return false;
  auto mcp = notices->find("mcp");
  if (mcp == notices->end() || !mcp->is_number()) return false;
  const double v = mcp->get<double>();
  return v >= 1 && std::floor(v) == v;
}

}  // namespace orv_api::mcp
