#include "dump_guard.hpp"

#include "orv_core/core_dumps.hpp"
#include "orv_diag/log.hpp"

namespace varnhelm {

void guard_core_dumps(const orv_core::envvar::Lookup& env) {
  if (orv_core::envvar::development_overrides(env)) {
    orv_diag::info("startup", "development overrides on: the process may write core dumps");
    return;
  }
  if (auto made = orv_core::core_dumps::make_undumpable(); !made) {
    orv_diag::warn("startup", "could not keep the process out of core dumps", {{"error", made.error().message()}});
  }
}

}  // namespace varnhelm
