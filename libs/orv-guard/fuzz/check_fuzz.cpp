// One command line through the whole check against the built-in rules, from
// an agent on a production server: no crash, and nothing undecided is allowed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv_guard/engine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const orv_guard::engine::RuleSet set = orv_guard::engine::RuleSet::compile({});
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  orv_guard::model::ServerCtx server = orv_guard::model::ServerCtx::unsaved("fuzz");
  server.grade = orv_guard::model::Grade::Prod;
  orv_guard::model::GuardContext context;
  context.from_ai = true;
  const auto verdict = orv_guard::engine::check(set, line, server, context);
  if (verdict.unparseable && verdict.action < orv_guard::model::Action::Confirm) std::abort();
  for (const auto& hit : verdict.hits) {
    if (hit.matched.size() > 80 * 4) std::abort();
  }
  return 0;
}
