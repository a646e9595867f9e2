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
  if (auto kept = orv_core::core_dumps::keep_children_from_core_files(); !kept) {
    orv_diag::warn("startup", "could not keep the web view's processes out of core dumps",
                   {{"error", kept.error().message()}});
  }
}

}  // namespace varnhelm
