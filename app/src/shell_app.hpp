// The native shell's view of the running application: varnhelm-shell's App
// and ShellState over the window framework and the shell state, so the shell
// channels, window list, raising and promotion work on the program's own
// windows.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "varnhelm_shell/app.hpp"
#include "varnhelm_shell/app_state.hpp"

namespace varnhelm {

class Application;

class ShellApp final : public shell::App {
 public:
  // The application, the desktop and the resource folder must outlive it.
  ShellApp(const Application& app, shell::Desktop& desktop, std::optional<std::filesystem::path> resources)
      : app_(app), desktop_(desktop), resources_(std::move(resources)) {}

  std::vector<std::string> labels() const override;
  bool exists(std::string_view label) const override;
  std::optional<std::string> title(std::string_view label) const override;
  bool set_title(std::string_view label, std::string_view title) override;
  std::optional<bool> is_maximized(std::string_view label) override;
  bool apply(std::string_view label, shell::WindowOp op) override;
  shell::WindowFacts facts(std::string_view label) override;
  std::vector<shell::Monitor> monitors() override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           std::vector<orv_core::Json> args) override;
  void emit_all(std::string_view event, std::vector<orv_core::Json> args) override;
  std::expected<void, std::string> create_window(std::string_view label, std::string_view page,
                                                 const shell::CreateGeometry& geometry, bool native_frame) override;
  std::expected<void, std::string> create_drag_preview() override;
  bool set_size(std::string_view label, std::uint32_t width, std::uint32_t height) override;
  bool move_to(std::string_view label, std::int32_t x, std::int32_t y) override;
  std::expected<void, std::string> eval(std::string_view label, std::string_view script) override;
  std::optional<std::filesystem::path> resource_dir() const override { return resources_; }
  shell::Desktop& desktop() override { return desktop_; }
  std::optional<orv_core::Json> data_location() const override;
  std::shared_ptr<shell::ShellState> state() const override;

 private:
  const Application& app_;
  shell::Desktop& desktop_;
  const std::optional<std::filesystem::path> resources_;
};

// "/index.html?claim=..." for the shell's "index.html?claim=...": pages are
// addressed from the root of the application origin.
std::string page_path(std::string_view page);

}  // namespace varnhelm
