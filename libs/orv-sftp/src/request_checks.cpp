/*
 * Checks the shape of a JSON transfer request before work starts and prepares parts of it.
 * request_problem() returns a translated message for the first problem it finds, or nothing if the
 * request can go ahead. The other two functions filter the folders to create and extract the
 * source of each batch item.
 */
#include "orv_sftp/request_checks.hpp"

#include <algorithm>

#include "orv_i18n/message.hpp"
#include "orv_sftp/windows_names.hpp"

namespace orv_sftp::transfer {

namespace {

// A missing key, a value of another type and an empty array all give false.
bool non_empty_array(const orv_core::Json& request, const char* key) {
  const auto it = request.find(key);
  return it != request.end() && it->is_array() && !it->empty();
}

bool target_dir_ok(const orv_core::Json& request, Direction direction, localfs::Platform local) {
  const auto it = request.find("targetDir");
  if (it == request.end() || !it->is_string()) return false;
  const std::string& dir = it->get_ref<const std::string&>();
  // A download writes to this machine, so the local platform's rules decide what is absolute;
  // otherwise the path is remote and must start with a slash.
  if (direction == Direction::download) return localfs::require_abs(dir, local).has_value();
  return dir.starts_with('/');
}

}  // namespace

std::optional<std::string> request_problem(const orv_core::Json& request, Direction direction,
                                           localfs::Platform local) {
  const auto no_items = [] { return orv_i18n::Msg("be.sftp.transfer.noItems").render(); };
  if (!request.is_object()) return no_items();
  // A non-null "items" decides alone: "sources" and "targetDir" are then not looked at. A null
  // counts as absent.
  if (const auto items = request.find("items"); items != request.end() && !items->is_null())
    return non_empty_array(request, "items") ? std::nullopt : std::optional(no_items());
  if (!non_empty_array(request, "sources")) return no_items();
  if (!target_dir_ok(request, direction, local))
    return orv_i18n::Msg("be.sftp.transfer.badTargetDir").render();
  return std::nullopt;
}

// Downloads keep the whole list. For the other direction, folders with a Windows path problem are
// left out.
std::vector<std::string> creatable_folders(std::vector<std::string> folders, Direction direction) {
  if (direction == Direction::download) return folders;
  std::erase_if(folders, [](const std::string& f) { return names::windows_path_problem(f).has_value(); });
  return folders;
}

// Gives one output per item, null where there is no source, so positions still match those in the
// input.
orv_core::Json batch_sources(const orv_core::Json& items) {
  orv_core::Json out = orv_core::Json::array();
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    // The end iterator only fills in for items that aren't objects; the test below stops it from
    // being read.
    const auto it = item.is_object() ? item.find("source") : item.end();
    out.push_back(item.is_object() && it != item.end() ? *it : orv_core::Json());
  }
  return out;
}

}  // namespace orv_sftp::transfer
