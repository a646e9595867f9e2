// varnhelm: the desktop program.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "export_cli.hpp"
#include "orv_core/envvar.hpp"
#include "orv_core/platform.hpp"
#include "orv_core/webview.hpp"
#include "varnhelm_frontend/assets.hpp"
#include "varnhelm_host/window_host.hpp"

namespace {

// The web view's stored data lives in a per-user folder named after the
// application identifier. A profile kept under the former identifier is copied
// over once, before the first window opens; failing that, the page starts
// with an empty profile.
std::optional<std::filesystem::path> webview_profile_dir() {
  const auto platform = orv_core::Platform::Linux;
  const auto& env = orv_core::envvar::process_env;
  const auto outcome = orv_core::webview::migrate(platform, env, false);
  if (!outcome.text.empty()) std::fprintf(stderr, "%s\n", outcome.text.c_str());
  auto dir = orv_core::webview::webview_dir_for(platform, env, orv_core::webview::app_id(false));
  if (!dir) std::fprintf(stderr, "cannot determine the web view profile folder: HOME is not set\n");
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  // Modes that run without a window come before anything of GTK.
  if (const auto code = varnhelm::export_diag_from_args(argc, argv)) return *code;

  varnhelm::host::WindowConfig config;
  auto profile_dir = webview_profile_dir();
  if (!profile_dir) return 1;
  config.profile_dir = std::move(*profile_dir);
  config.assets = varnhelm::frontend::assets();
  config.on_command = [](varnhelm::host::Command, std::shared_ptr<varnhelm::host::Responder> r) {
    r->reply(404, R"({"error":"unknown command"})");
  };
  return varnhelm::host::run_window(std::move(config));
}
