// Path favourites of the file browser ("bookmarks.json"): a local folder, a
// remote folder or both, global or belonging to one server, ordered within
// their scope. Changes are built on a copy and take effect once written; after
// a failed load nothing is written until a load succeeds.
//
// No locking of its own: the owner keeps the store behind one mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_core/platform.hpp"
#include "orv_store/error.hpp"
#include "orv_store/recovery.hpp"

namespace orv_store::bookmarks {

using orv_core::Json;

inline constexpr std::size_t kMaxBookmarks = 5000;

// One favourite, kept whole so that members this version does not know
// survive.
class PathBookmark {
 public:
  explicit PathBookmark(Json obj) : obj_(std::move(obj)) {}

  const Json& json() const { return obj_; }
  Json& json() { return obj_; }

  std::string id() const;    // "" unless a text
  std::string name() const;  // "" unless a text
  std::optional<std::string> server_id() const;
  std::optional<std::string> local_path() const;
  std::optional<std::string> remote_path() const;
  double order() const;  // ECMAScript number; missing and NaN are 0

 private:
  Json obj_;
};

struct SaveResult {
  std::vector<PathBookmark> list;  // sorted
  PathBookmark stored;
  bool created = false;
};

struct RemoveResult {
  std::optional<PathBookmark> removed;
  std::vector<PathBookmark> list;  // sorted
};

// Whether a server id names a catalogue server (supplied by the caller).
using ServerExists = std::function<bool(std::string_view server_id)>;

// A local folder as stored: Windows-style paths (drive letter, UNC, leading
// backslash) by the Windows rules; on Linux and macOS a path beginning with
// "/" by POSIX rules without a trailing "/" (case and "/" kept). Nothing when
// the path is not absolute for the platform.
std::optional<std::string> normalize_local_path(std::string_view path, orv_core::Platform platform);

class BookmarkStore {
 public:
  explicit BookmarkStore(std::filesystem::path path,
                         orv_core::Platform platform = orv_core::Platform::Linux);

  std::expected<std::vector<PathBookmark>, error::Error> load();
  // The start's load: as load(), but a file whose content is damaged keeps
  // the favourites that read (the report says what), and its bytes are kept
  // aside. Writes replace the file only when that copy was made. Only a
  // failure to read the file at all is an error.
  std::expected<std::optional<recovery::Recovered>, error::Error> load_at_start();
  std::vector<PathBookmark> list() const;

  std::expected<SaveResult, error::Error> save(const Json& request,
                                               const ServerExists& server_exists);
  std::expected<RemoveResult, error::Error> remove(std::string_view id);
  std::expected<std::vector<PathBookmark>, error::Error> remove_for_server(
      std::string_view server_id);
  // `scope` is a server id, or nothing for the global favourites.
  std::expected<std::vector<PathBookmark>, error::Error> reorder(
      const std::optional<std::string>& scope, const std::vector<std::string>& ids);

  // The order for a favourite appended to `scope`.
  std::int64_t next_order(const std::optional<std::string>& scope) const;

  // Writes the favourites as they are in memory.
  std::expected<void, error::Error> persist() const;

 private:
  std::expected<void, error::Error> write(const std::vector<PathBookmark>& items) const;
  static std::vector<PathBookmark> sorted(std::vector<PathBookmark> items);
  // Takes an object document; the favourites that are not well formed are
  // left out. Gives how many were.
  std::size_t adopt(const Json& doc);

  std::filesystem::path path_;
  orv_core::Platform platform_;
  std::vector<PathBookmark> items_;
  Json extra_ = Json::object();
  std::optional<error::Error> unreadable_;
};

}  // namespace orv_store::bookmarks
