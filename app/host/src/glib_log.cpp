/*
 * After installation, GLib records go through one writer, which picks the domain and message out
 * of the record's fields, turns the domain into a target and the flags into a level, and logs the
 * text if that pair is enabled. Nothing is kept between calls.
 */
#include "varnhelm_host/glib_log.hpp"

#include <glib.h>

#include <array>
#include <cstring>

#include "orv_diag/log.hpp"

namespace varnhelm::host {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Flags can carry several bits; the tests run from most to least severe, so an error that is also
// fatal stays Error.
orv_diag::EventLevel level_of(GLogLevelFlags flags) {
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return orv_diag::EventLevel::Error;
  if ((flags & G_LOG_LEVEL_WARNING) != 0) return orv_diag::EventLevel::Warn;
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return orv_diag::EventLevel::Info;
  return orv_diag::EventLevel::Debug;
}

// A field's text; GLib gives a length of -1 for NUL-terminated values.
std::string_view text_of(const GLogField& field) {
  if (field.value == nullptr) return {};
  const auto* chars = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(chars) : std::string_view(chars, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_diag(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer data) {
  // GLib aborts after a fatal message, before the log's writer could save it.
  if ((flags & G_LOG_FLAG_FATAL) != 0) (void)g_log_writer_standard_streams(flags, fields, count, data);
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = text_of(fields[i]);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = text_of(fields[i]);
  }
  const std::string target = glib_log_target(domain);
  const orv_diag::EventLevel level = level_of(flags);
  if (orv_diag::enabled(level, target)) orv_diag::event(level, target, message, {{"domain", domain}});
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::string glib_log_target(std::string_view domain) {
  const std::string name = lower(domain);
  constexpr std::array<std::string_view, 7> kOwn{"gtk", "gdk", "webkit", "gio", "libsoup", "libnotify", "libsecret"};
  for (std::string_view own : kOwn) {
    // A prefix is enough: "WebKitGTK" becomes "webkitgtk" and yields "webkit". "GLib-GIO" starts
    // with none of these, hence the separate test below.
    if (name.starts_with(own)) return std::string(own);
  }
  if (name == "glib-gio") return "gio";
  return "glib";
}

void route_glib_log() { g_log_set_writer_func(write_to_diag, nullptr, nullptr); }

}  // namespace varnhelm::host
