// One policy document: no content may crash a load, and a policy that loads
// writes back to a document that reads again to the same policy, warning-free.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv_policy/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = orv_policy::parse::parse_policy(text, "policy.json");
  (void)first.info.to_json();
  if (!first.policy) return 0;
  const auto again = orv_policy::parse::parse_policy_value(first.policy->to_value(), "copy");
  if (!again.policy || again.info.warnings || !(*again.policy == *first.policy)) std::abort();
  return 0;
}
