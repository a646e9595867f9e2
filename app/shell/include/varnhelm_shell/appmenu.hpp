// The application-menu model a window sends with "window:setMenu": read and
// checked here. No native menu is built on this platform, so a model that
// reads well is dropped.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "orv_core/json.hpp"

namespace varnhelm::appmenu {

struct AppTitles {
  std::string about, settings, quit;
};

struct Labels {
  std::string services, hide, hide_others, show_all, edit, undo, redo, cut, copy, paste, select_all,
      window, minimize, zoom;
};

struct Item {
  std::string id;
  std::string label;
  bool enabled = false;
  bool separator_before = false;
};

struct Menu {
  std::string label;
  std::vector<Item> items;
};

struct Model {
  std::string app_name;
  AppTitles app;
  Labels labels;
  std::vector<Menu> menus;
};

// Each record comes as an object (every member required, others ignored) or
// as an array of exactly its members in order. The error is the text of the
// first problem: "missing menu model" for no argument, else e.g.
// "missing field `labels`" or "invalid type: string \"true\", expected a boolean".
std::expected<Model, std::string> parse(std::span<const orv_core::Json> args);
std::expected<Model, std::string> read_model(const orv_core::Json& value);

// Keeps no native menu on this platform.
void set(const Model& model);

}  // namespace varnhelm::appmenu
