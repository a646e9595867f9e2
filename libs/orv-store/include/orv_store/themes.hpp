// The user's themes, one normalised document per file in the data folder's
// "themes" folder. Nothing is cached: every operation reads the folder again,
// so files dropped in or deleted by hand are seen at once.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_store/error.hpp"

namespace orv_store::themes {

using orv_core::Json;

// Lower case, runs of other characters as one "-", "-" trimmed, at most 64.
std::string sanitize_theme_id(std::string_view text);

// Control characters as spaces, trimmed, at most 60 UTF-16 units of whole
// characters.
std::string clean_theme_name(std::string_view text);

// The cleaned wanted id (or "theme"), with "-2", "-3", ... when it is used or
// built in; never longer than 64 characters.
std::string unique_theme_id(std::string_view wanted, const std::set<std::string>& used);

// "<cleaned id, else cleaned name, else theme>.json".
std::string export_file_name(const Json* id, const Json* name);

struct ThemeFile {
  std::filesystem::path path;
  Json theme;
};

struct ImportResult {
  std::vector<Json> imported;       // the written documents, in order
  std::vector<std::string> errors;  // "<file>: <message>", one per failed file

  Json to_json() const;  // {"imported", "errors"}
};

class ThemeStore {
 public:
  explicit ThemeStore(const std::filesystem::path& data_dir);

  const std::filesystem::path& dir() const { return dir_; }

  // The folder's ".json" files (created when missing) whose content is an
  // object with a text "id" and "name", by file name; others are skipped.
  std::expected<std::vector<ThemeFile>, error::Error> read_all() const;

  // The documents of read_all, as a JSON array.
  std::expected<Json, error::Error> list() const;

  // Normalises (built-in ids refused) and writes; returns the written document.
  std::expected<Json, error::Error> save(const Json& theme) const;

  // Writes "<id>.json" and deletes other files that held the same id.
  std::expected<void, error::Error> save_normalized(const Json& theme) const;

  // Deletes every file holding exactly `id`; the name of the last one deleted.
  std::expected<std::optional<std::string>, error::Error> remove(std::string_view id) const;

  // Reads each file, gives each theme in it an unused id and stores it; a
  // failure of one file is an entry of the result.
  std::expected<ImportResult, error::Error> import_files(
      const std::vector<std::filesystem::path>& paths) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace orv_store::themes
