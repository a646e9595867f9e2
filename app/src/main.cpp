// varnhelm: the desktop program.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "varnhelm_frontend/assets.hpp"
#include "varnhelm_host/window_host.hpp"

namespace {

// The web view's stored data lives in the per-user data folder, under the
// application identifier.
std::filesystem::path webview_profile_dir() {
  constexpr const char* kAppId = "app.varnhelm.desktop";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / kAppId;
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".local" / "share" / kAppId;
}

}  // namespace

int main() {
  varnhelm::host::WindowConfig config;
  config.profile_dir = webview_profile_dir();
  config.assets = varnhelm::frontend::assets();
  config.on_command = [](varnhelm::host::Command, std::shared_ptr<varnhelm::host::Responder> r) {
    r->reply(404, R"({"error":"unknown command"})");
  };
  return varnhelm::host::run_window(std::move(config));
}
