/*
 * Compares the texts first and the canonical filesystem paths only when those differ, so equal
 * texts match even while the device is absent.
 */
#include "orv_serial/allowed.hpp"

#include <filesystem>
#include <optional>

namespace orv_serial::allowed {
namespace {

std::optional<std::filesystem::path> device_of(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::error_code ec;
  auto path = std::filesystem::canonical(std::filesystem::path(name), ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace

bool names_port(std::string_view entry, std::string_view port) {
  if (entry.empty()) return false;
  if (port.starts_with("\\\\.\\")) port.remove_prefix(4);
  if (entry == port) return true;
  auto a = device_of(entry);
  auto b = device_of(port);
  // Two names that both fail to resolve must not count as equal.
  return a && b && *a == *b;
}

}  // namespace orv_serial::allowed
