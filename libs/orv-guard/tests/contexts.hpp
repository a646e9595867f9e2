// The sources a line is checked from, as the engine's tests send them.
#pragma once

#include "orv_guard/model.hpp"

namespace orv_guard::test_contexts {

inline model::GuardContext agent() {
  model::GuardContext c;
  c.from_ai = true;
  c.source = model::Source::Agent;
  return c;
}

}  // namespace orv_guard::test_contexts
