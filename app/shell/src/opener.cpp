/*
 * Opens paths and links by starting a detached program, and shows a file in its folder by asking
 * the file manager over D-Bus. The command builders are apart from the spawning, so a command can
 * be had without running it. When the file manager cannot be asked, reveal_in_folder opens the
 * parent folder instead.
 */
#include "varnhelm_shell/opener.hpp"

#include <gio/gio.h>

#include <cstdlib>

#include "orv_core/spawn.hpp"

namespace varnhelm::shell {

std::vector<std::string> open_command(std::string_view target) { return {"xdg-open", std::string(target)}; }

// An unset or empty `browser` falls back to xdg-open. Otherwise the whole value is the program
// name and the link its one argument.
std::vector<std::string> link_command(std::string_view link, std::optional<std::string_view> browser) {
  if (browser && !browser->empty()) return {std::string(*browser), std::string(link)};
  return open_command(link);
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
  auto started = orv_core::spawn::spawn_detached(argv);
  if (!started) return std::unexpected(std::move(started.error().text));
  return {};
}

std::expected<void, std::string> open_path(std::string_view target) { return spawn_detached(open_command(target)); }

std::expected<void, std::string> open_link(std::string_view link) {
  const char* browser = std::getenv("BROWSER");
  return spawn_detached(link_command(link, browser ? std::optional<std::string_view>(browser) : std::nullopt));
}

// Blocks on the bus, with the call itself limited to 5000 ms.
std::expected<void, std::string> reveal_in_folder(const std::filesystem::path& file) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    // Gives null for a path that is not absolute, which leads to the fallback below.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri) {
      // "^as" in the call's format reads a null-terminated array and copies its strings, so `uri`
      // can be freed right after the call.
      const gchar* uris[] = {uri, nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      g_free(uri);
      if (reply) {
        g_variant_unref(reply);
        g_object_unref(bus);
        return {};
      }
    }
    g_object_unref(bus);
  }
  // Reached without a bus, without a URI or after a failed call. The error is dropped because
  // opening the folder decides the result.
  if (error) g_error_free(error);
  return open_path(file.parent_path().string());
}

}  // namespace varnhelm::shell
