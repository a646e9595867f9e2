/*
 * Answers theme requests by calling the theme store and adds an audit entry after a change that
 * succeeded. Save and remove then reply with the list read afresh, so the caller sees the state
 * after its change, while an import replies with its own result. The entry point at the end builds
 * a store from the data directory for each call and picks the operation by arm. Store errors
 * become API errors and leave no audit entry.
 */
#include "orv_api/themes.hpp"

#include <utility>

#include "core/arms.hpp"
#include "orv_api/core.hpp"
#include "orv_store/theme_import.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::themes {

namespace {

using orv_core::Json;

// A missing member or a value that is no object gives JSON null, so the audit detail keeps the
// same keys in both cases.
Json member_or_null(const Json& value, const char* key) {
  if (value.is_object()) {
    auto it = value.find(key);
    if (it != value.end()) return *it;
  }
  return nullptr;
}

// The path's last component as audit text: ill-formed UTF-8 becomes U+FFFD,
// a path ending in a separator gives "".
std::string last_component(const std::filesystem::path& path) {
  const std::string raw = path.filename().string();
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    // decode_at takes the length by reference and the loop advances by it. Starting from 1 moves
    // the loop on even when the length is left as it was.
    std::size_t len = 1;
    orv_core::utf8::append(out, orv_core::utf8::decode_at(raw, i, len));
    i += len;
  }
  return out;
}

void audit_info(orv_core::audit::Audit& audit, std::string_view event, Json detail) {
  orv_core::audit::AuditFields fields;
  fields.detail = std::move(detail);
  audit.info(event, std::move(fields));
}

}  // namespace

Reply list(const ThemeStore& store) {
  auto themes = store.list();
  if (!themes) return std::unexpected(failed(themes.error()));
  return std::move(*themes);
}

// Id and name in the audit entry come from what the store returned, not from the request. If the
// list fails afterwards, the reply is an error although the theme is saved and logged.
Reply save(const ThemeStore& store, orv_core::audit::Audit& audit, const Json& theme) {
  auto saved = store.save(theme);
  if (!saved) return std::unexpected(failed(saved.error()));
  Json detail = Json::object();
  detail["id"] = member_or_null(*saved, "id");
  detail["name"] = member_or_null(*saved, "name");
  audit_info(audit, "theme.save", std::move(detail));
  return list(store);
}

Reply remove(const ThemeStore& store, orv_core::audit::Audit& audit, std::string_view id) {
  auto removed = store.remove(id);
  if (!removed) return std::unexpected(failed(removed.error()));
  // Two levels: the outer result is the store's error, the inner one is empty when there was no
  // theme to remove. That case is no error; it skips the audit entry and still replies with the
  // list.
  if (*removed) {
    Json detail = Json::object();
    detail["id"] = std::string(id);
    detail["name"] = **removed;
    audit_info(audit, "theme.remove", std::move(detail));
  }
  return list(store);
}

Reply import_files(const ThemeStore& store, orv_core::audit::Audit& audit,
                   const std::vector<std::filesystem::path>& paths) {
  auto imported = store.import_files(paths);
  if (!imported) return std::unexpected(failed(imported.error()));
  Json result = imported->to_json();
  Json files = Json::array();
  // Just the file names go into the audit entry, not the folders they lie in.
  for (const auto& p : paths) files.push_back(last_component(p));
  Json ids = Json::array();
  const Json& list_in = result["imported"];
  if (list_in.is_array()) {
    for (const Json& t : list_in) ids.push_back(member_or_null(t, "id"));
  }
  const Json& errors = result["errors"];
  Json detail = Json::object();
  detail["files"] = std::move(files);
  // The count has to be read before the next line moves the array away.
  detail["imported"] = ids.size();
  detail["ids"] = std::move(ids);
  detail["failed"] = errors.is_array() ? errors.size() : 0;
  audit_info(audit, "theme.import", std::move(detail));
  return result;
}

// The entry is written once the file exists, with id and name taken from the theme as it was
// written.
std::expected<void, ApiError> export_to(orv_core::audit::Audit& audit,
                                        const std::filesystem::path& path, const Json& theme) {
  auto written = orv_store::themes::import::export_theme_file(path, theme);
  if (!written) return std::unexpected(failed(written.error()));
  Json detail = Json::object();
  detail["id"] = member_or_null(*written, "id");
  detail["name"] = member_or_null(*written, "name");
  detail["file"] = last_component(path);
  audit_info(audit, "theme.export", std::move(detail));
  return {};
}

// A missing member, or a theme that is no object, is passed on as a null pointer. The members are
// not checked for their type here.
std::string export_file_name(const Json& theme) {
  const Json* id = nullptr;
  const Json* name = nullptr;
  if (theme.is_object()) {
    if (auto it = theme.find("id"); it != theme.end()) id = &*it;
    if (auto it = theme.find("name"); it != theme.end()) name = &*it;
  }
  return orv_store::themes::export_file_name(id, name);
}

// The themes that were read are dropped; the call matters for its effect on the folder, and its
// failure is reported instead of a path.
std::expected<std::filesystem::path, ApiError> dir_for_open(const ThemeStore& store) {
  // Reading creates the folder when it is missing.
  if (auto read = store.read_all(); !read) return std::unexpected(failed(read.error()));
  return store.dir();
}

}  // namespace orv_api::themes

namespace orv_api::arms {

Reply themes(Arm arm, Core& core, const Args& args) {
  const orv_api::themes::ThemeStore store(core.data_dir);
  switch (arm) {
    case Arm::ThemesSave:
      return orv_api::themes::save(store, *core.audit, args.at(0));
    case Arm::ThemesRemove: {
      auto id = args.string(0);
      if (!id) return std::unexpected(bad_request());
      return orv_api::themes::remove(store, *core.audit, *id);
    }
    // Any arm without a case of its own ends up here, so a new arm sent to this function replies
    // with the list until it gets a case.
    default:
      return orv_api::themes::list(store);
  }
}

}  // namespace orv_api::arms
