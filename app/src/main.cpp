// varnhelm: the desktop program.
#include <string_view>
#include <vector>

#include "cmdline.hpp"
#include "dump_guard.hpp"
#include "export_cli.hpp"
#include "heaps.hpp"
#include "orv_diag/build_id.hpp"
#include "orv_diag/setup.hpp"
#include "program.hpp"

int main(int argc, char** argv) {
  // Before any thread exists (the diagnostic log starts some).
  varnhelm::bound_heaps();
  varnhelm::take_update_result();
  orv_diag::init_early();
  orv_diag::set_build(orv_diag::compiled_build_id());
  varnhelm::guard_core_dumps(orv_core::envvar::process_env);

  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const auto code = varnhelm::apply_update_from_args(args)) {
    orv_diag::flush();
    return *code;
  }
  // Modes that run without a window come before anything of GTK.
  if (const auto code = varnhelm::export_diag_from_args(argc, argv)) return *code;

  return varnhelm::run_program(argc, argv);
}
