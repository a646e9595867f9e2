/*
 * Turns a JSON menu model into typed records, or into a text describing the first mismatch met.
 * Each record type has a static table of Field readers; read_record walks the JSON against that
 * table, and list and record call the reader of a nested type, so reading a Model descends into
 * its titles, labels, menus and items. Errors travel up unchanged from the innermost reader: a
 * caller learns what was wrong, but not where in the model. The tables are built on first use and
 * are the state kept here.
 */
#include "varnhelm_shell/appmenu.hpp"

#include <fmt/format.h>

#include <functional>
#include <string_view>

namespace varnhelm::appmenu {
namespace {

using orv_core::Json;
using Fail = std::unexpected<std::string>;

// Strings go through dump, so the message shows them quoted and escaped; an object falls to the
// default case and is called a map.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      std::string s = fmt::format("{}", v.get<double>());
      // fmt may print a whole double without a point: 3 becomes 3.0 here, so the message cannot be
      // mistaken for one about an integer. 1e+20 already has an e and stays as it is.
      if (s.find_first_of(".eE") == std::string::npos) s += ".0";
      return fmt::format("floating point `{}`", s);
    }
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// One member reader per record field, in declared order.
template <class T>
struct Field {
  // A view, not a copy: the tables are static and pass string literals, which live as long.
  std::string_view key;
  std::function<std::expected<void, std::string>(const Json&, T&)> read;
};

// Accepts two shapes: an array with the members in table order, or an object keyed by name. A
// failed read returns the error alone, so a partly filled T does not reach the caller.
template <class T>
std::expected<T, std::string> read_record(const Json& v, std::string_view name,
                                          const std::vector<Field<T>>& fields) {
  T out{};
  if (v.is_array()) {
    // Too short is caught before reading, too long after it, so in an overlong array a wrong type
    // is reported first. For Item's four fields, 3 elements give "invalid length 3, expected
    // struct Item with 4 elements".
    if (v.size() < fields.size()) {
      return Fail(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), name,
                              fields.size()));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (auto r = fields[i].read(v[i], out); !r) return Fail(r.error());
    }
    if (v.size() > fields.size()) {
      return Fail(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    }
    return out;
  }
  if (!v.is_object()) return Fail(invalid_type(v, fmt::format("struct {}", name)));
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : v.items()) {
    // A key that matches no field runs through this loop without effect, so unknown members are
    // accepted.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      if (auto r = fields[i].read(value, out); !r) return Fail(r.error());
      seen[i] = true;
    }
  }
  // Runs after the values were read, so a wrong type wins over a missing field; of several missing
  // fields the first in table order is named.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i]) return Fail(fmt::format("missing field `{}`", fields[i].key));
  }
  return out;
}

template <class T>
Field<T> text(std::string_view key, std::string T::*member) {
  return {key, [member](const Json& v, T& out) -> std::expected<void, std::string> {
            if (!v.is_string()) return Fail(invalid_type(v, "a string"));
            out.*member = v.get<std::string>();
            return {};
          }};
}

template <class T>
Field<T> flag(std::string_view key, bool T::*member) {
  return {key, [member](const Json& v, T& out) -> std::expected<void, std::string> {
            if (!v.is_boolean()) return Fail(invalid_type(v, "a boolean"));
            out.*member = v.get<bool>();
            return {};
          }};
}

// The first bad element ends the whole read; an empty array is valid and leaves the vector empty.
template <class T, class E>
Field<T> list(std::string_view key, std::vector<E> T::*member,
              std::expected<E, std::string> (*read)(const Json&)) {
  return {key, [member, read](const Json& v, T& out) -> std::expected<void, std::string> {
            if (!v.is_array()) return Fail(invalid_type(v, "a sequence"));
            for (const auto& e : v) {
              auto r = read(e);
              if (!r) return Fail(r.error());
              (out.*member).push_back(std::move(*r));
            }
            return {};
          }};
}

template <class T, class R>
Field<T> record(std::string_view key, R T::*member, std::expected<R, std::string> (*read)(const Json&)) {
  return {key, [member, read](const Json& v, T& out) -> std::expected<void, std::string> {
            auto r = read(v);
            if (!r) return Fail(r.error());
            out.*member = std::move(*r);
            return {};
          }};
}

std::expected<Item, std::string> read_item(const Json& v) {
  static const std::vector<Field<Item>> fields{text("id", &Item::id), text("label", &Item::label),
                                               flag("enabled", &Item::enabled),
                                               flag("separatorBefore", &Item::separator_before)};
  return read_record(v, "Item", fields);
}

std::expected<Menu, std::string> read_menu(const Json& v) {
  static const std::vector<Field<Menu>> fields{text("label", &Menu::label),
                                               list("items", &Menu::items, &read_item)};
  return read_record(v, "Menu", fields);
}

std::expected<AppTitles, std::string> read_titles(const Json& v) {
  static const std::vector<Field<AppTitles>> fields{text("about", &AppTitles::about),
                                                    text("settings", &AppTitles::settings),
                                                    text("quit", &AppTitles::quit)};
  return read_record(v, "AppTitles", fields);
}

std::expected<Labels, std::string> read_labels(const Json& v) {
  static const std::vector<Field<Labels>> fields{
      text("services", &Labels::services), text("hide", &Labels::hide),
      text("hideOthers", &Labels::hide_others), text("showAll", &Labels::show_all),
      text("edit", &Labels::edit), text("undo", &Labels::undo), text("redo", &Labels::redo),
      text("cut", &Labels::cut), text("copy", &Labels::copy), text("paste", &Labels::paste),
      text("selectAll", &Labels::select_all), text("window", &Labels::window),
      text("minimize", &Labels::minimize), text("zoom", &Labels::zoom)};
  return read_record(v, "Labels", fields);
}

}  // namespace

std::expected<Model, std::string> read_model(const Json& value) {
  static const std::vector<Field<Model>> fields{
      text("appName", &Model::app_name), record("app", &Model::app, &read_titles),
      record("labels", &Model::labels, &read_labels), list("menus", &Model::menus, &read_menu)};
  return read_record(value, "Model", fields);
}

// Further arguments are ignored. An explicit null is not "missing": it reaches read_model and
// fails with "invalid type: null, expected struct Model".
std::expected<Model, std::string> parse(std::span<const orv_core::Json> args) {
  if (args.empty()) return Fail(std::string("missing menu model"));
  return read_model(args[0]);
}

void set(const Model&) {}

}  // namespace varnhelm::appmenu
