/*
 * Holds path favourites in memory as whole JSON records and writes the full list to one file on
 * each change. Loading fills the list and sets aside unknown top-level members, which go back into
 * the file on writing. Each changing call edits a copy, writes it, and replaces the list only on
 * success, so a failed write leaves memory as it was. A failed load is remembered and blocks
 * writing until a later load succeeds or a damaged file has been salvaged with a copy kept. Order
 * numbers count within a scope: one server, or the global favourites.
 */
#include "orv_store/bookmarks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orv_core/fsjson.hpp"
#include "orv_core/json_salvage.hpp"
#include "orv_store/jsx.hpp"
#include "record.hpp"
#include "orv_store/uuid.hpp"

namespace orv_store::bookmarks {
namespace {

using record::member;

constexpr std::size_t kMaxPathUnits = 4096;

std::optional<std::string> opt_text(const Json& obj, std::string_view key) {
  const std::string* s = record::text_member(obj, key);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

// Whether the favourite's "serverId" puts it in `scope` (nothing: global).
bool in_scope(const Json& b, const std::optional<std::string>& scope) {
  // A record without "serverId" belongs to no scope, not to the global one, which needs an
  // explicit null.
  const Json* sid = member(b, "serverId");
  if (!sid) return false;
  if (!scope) return sid->is_null();
  return sid->is_string() && sid->get_ref<const std::string&>() == *scope;
}

// A path member of a request: nothing for missing, null or ""; a refusal for
// anything unusable.
enum class PathRead { None, Ok, Bad };

// `raw` is meaningful only after Ok. A missing member leaves it untouched, so in save it may still
// hold the other path.
PathRead read_path(const Json& req, std::string_view key, std::string& raw) {
  const Json* v = member(req, key);
  if (!v || v->is_null()) return PathRead::None;
  if (!v->is_string()) return PathRead::Bad;
  raw = v->get<std::string>();
  if (raw.empty()) return PathRead::None;
  if (raw.find('\0') != std::string::npos || jsx::utf16_len(raw) > kMaxPathUnits) {
    return PathRead::Bad;
  }
  return PathRead::Ok;
}

bool exactly_true(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The members save writes itself. On an update, stored members outside this list are carried over,
// so a newly written member must be added here or its old value would overwrite the new one. A
// listed member that the request omits disappears.
constexpr std::string_view kOwnKeys[] = {"id",        "name",       "order",      "serverId",
                                         "localPath", "remotePath", "syncBrowse", "dirCompare"};

}  // namespace

std::string PathBookmark::id() const { return std::string(record::text_or_empty(obj_, "id")); }
std::string PathBookmark::name() const { return std::string(record::text_or_empty(obj_, "name")); }
std::optional<std::string> PathBookmark::server_id() const { return opt_text(obj_, "serverId"); }
std::optional<std::string> PathBookmark::local_path() const { return opt_text(obj_, "localPath"); }
std::optional<std::string> PathBookmark::remote_path() const {
  return opt_text(obj_, "remotePath");
}
// NaN must not reach the sort comparisons: it would break the ordering std::stable_sort requires.
double PathBookmark::order() const {
  const double v = jsx::to_number(member(obj_, "order"));
  return std::isnan(v) ? 0 : v;
}

// Gives nothing for a path that is not absolute. Off Windows, trailing slashes go but the root
// stays: "/srv/a/" becomes "/srv/a", and "/" remains "/".
std::optional<std::string> normalize_local_path(std::string_view path,
                                                orv_core::Platform platform) {
  if (platform != orv_core::Platform::Windows && path.starts_with('/')) {
    std::string p = jsx::posix_normalize_abs(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  }
  if (!jsx::is_absolute_native(path)) return std::nullopt;
  return jsx::resolve_abs_native(path);
}

BookmarkStore::BookmarkStore(std::filesystem::path path, orv_core::Platform platform)
    : path_(std::move(path)), platform_(platform) {}

// Stable, so favourites with equal order keep their relative place in the list.
std::vector<PathBookmark> BookmarkStore::sorted(std::vector<PathBookmark> items) {
  std::stable_sort(items.begin(), items.end(), [](const PathBookmark& a, const PathBookmark& b) {
    return a.order() < b.order();
  });
  return items;
}

std::vector<PathBookmark> BookmarkStore::list() const { return sorted(items_); }

// On failure the favourites in memory stay as they were, and the error is kept so that write
// returns it instead of replacing a file that was not understood.
std::expected<std::vector<PathBookmark>, error::Error> BookmarkStore::load() {
  auto doc = orv_core::fsjson::read_json_or(path_, Json::object());
  if (!doc) {
    unreadable_ = error::Error(std::move(doc.error()));
    return std::unexpected(*unreadable_);
  }
  if (!doc->is_object()) {
    unreadable_ = error::invalid_key("be.store.bookmarks.badFile");
    return std::unexpected(*unreadable_);
  }
  adopt(*doc);
  unreadable_.reset();
  return list();
}

// Replaces the list and the extra members, and returns how many entries were left out. An accepted
// entry is kept whole, unknown members included. A document without a "bookmarks" array gives an
// empty list and a count of 0.
std::size_t BookmarkStore::adopt(const Json& doc) {
  std::vector<PathBookmark> items;
  std::size_t dropped = 0;
  if (const Json* list = member(doc, "bookmarks"); list && list->is_array()) {
    for (const Json& e : *list) {
      const Json* sid = member(e, "serverId");
      if (e.is_object() && record::text_member(e, "id") && record::text_member(e, "name") && sid &&
          (sid->is_null() || sid->is_string())) {
        items.emplace_back(e);
      } else {
        ++dropped;
      }
    }
  }
  // "version" and "bookmarks" are excluded because write produces them itself; kept here, their
  // old values would overwrite the new ones.
  Json extra = Json::object();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() != "version" && it.key() != "bookmarks") extra[it.key()] = it.value();
  }
  items_ = std::move(items);
  extra_ = std::move(extra);
  return dropped;
}

// Nothing means a normal load. An error that is not damage is passed on without salvage; for
// damage, the raw bytes are read again, what can be recovered is adopted, and a report is
// returned.
std::expected<std::optional<recovery::Recovered>, error::Error> BookmarkStore::load_at_start() {
  auto loaded = load();
  if (loaded) return std::nullopt;
  if (!recovery::is_damage(loaded.error())) return std::unexpected(std::move(loaded.error()));
  auto bytes = orv_core::fsjson::read_bytes(path_);
  if (!bytes) return std::unexpected(error::Error(std::move(bytes.error())));
  static constexpr std::string_view kLists[] = {"bookmarks"};
  auto salvage = orv_core::json_salvage::salvage_object(*bytes, kLists);
  auto report = recovery::begin(path_, *bytes, loaded.error(), salvage);
  // adopt counts no loss when "bookmarks" is not an array, so the report has to be marked here.
  if (const Json* list = member(salvage.doc, "bookmarks"); list && !list->is_array()) report.cut = true;
  // adopt fills the list, so it has to run before the kept entries are counted.
  report.lost = salvage.lost + adopt(salvage.doc);
  report.kept = items_.size();
  // Without the copy, the damaged file is all there is of what did not read.
  if (!report.kept_as.empty()) unreadable_.reset();
  return report;
}

// One above the scope's largest order, with fractions cut first: 2.5 gives 3. An empty scope
// starts at 0.
std::int64_t BookmarkStore::next_order(const std::optional<std::string>& scope) const {
  bool any = false;
  double largest = 0;
  for (const auto& b : items_) {
    if (!in_scope(b.json(), scope)) continue;
    // The first order replaces the initial 0 instead of competing with it, so a scope holding only
    // -5 continues at -4.
    largest = any ? std::max(largest, b.order()) : b.order();
    any = true;
  }
  if (!any) return 0;
  // Orders beyond the 64-bit range saturate.
  const Json next = record::whole_number_json(std::trunc(largest) + 1);
  return next.is_number_unsigned()
             ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                   next.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
             : next.get<std::int64_t>();
}

// Updates the favourite whose id the request names, or else adds one. The request is checked in
// full before a record is built, so a refusal changes nothing.
std::expected<SaveResult, error::Error> BookmarkStore::save(const Json& req,
                                                            const ServerExists& server_exists) {
  if (!req.is_object()) return std::unexpected(error::invalid_key("be.store.common.badRequest"));

  const std::string* raw_name = record::text_member(req, "name");
  const std::string_view name = raw_name ? jsx::js_trim(*raw_name) : std::string_view();
  // Counted in UTF-16 units after trimming, so a character outside the basic plane uses two of the
  // 100.
  const std::size_t name_units = jsx::utf16_len(name);
  if (!raw_name || name_units < 1 || name_units > 100) {
    return std::unexpected(error::invalid_key("be.store.bookmarks.nameLength"));
  }

  std::optional<std::string> scope;
  // A missing or null "serverId" means a global favourite; a text must name an existing server.
  if (const Json* sid = member(req, "serverId"); sid && !sid->is_null()) {
    if (!sid->is_string() || !server_exists(sid->get_ref<const std::string&>())) {
      return std::unexpected(error::invalid_key("be.store.common.serverNotFound"));
    }
    scope = sid->get<std::string>();
  }

  std::string raw;
  std::optional<std::string> local_path;
  switch (read_path(req, "localPath", raw)) {
    case PathRead::Bad:
      return std::unexpected(error::invalid_key("be.store.bookmarks.localNotAbsolute"));
    case PathRead::Ok:
      local_path = normalize_local_path(raw, platform_);
      if (!local_path) {
        return std::unexpected(error::invalid_key("be.store.bookmarks.localNotAbsolute"));
      }
      break;
    case PathRead::None:
      break;
  }

  std::optional<std::string> remote_path;
  switch (read_path(req, "remotePath", raw)) {
    case PathRead::Bad:
      return std::unexpected(error::invalid_key("be.store.bookmarks.remoteNotAbsolute"));
    case PathRead::Ok: {
      // Remote paths follow POSIX rules whatever platform_ is, unlike local ones.
      if (!raw.starts_with('/')) {
        return std::unexpected(error::invalid_key("be.store.bookmarks.remoteNotAbsolute"));
      }
      std::string p = jsx::posix_normalize_abs(raw);
      while (p.size() > 1 && p.back() == '/') p.pop_back();
      remote_path = std::move(p);
      break;
    }
    case PathRead::None:
      break;
  }
  if (!local_path && !remote_path) {
    return std::unexpected(error::invalid_key("be.store.bookmarks.needPath"));
  }

  std::optional<std::size_t> found;
  if (const std::string* id = record::text_member(req, "id")) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (record::text_or_empty(items_[i].json(), "id") == *id) {
        found = i;
        break;
      }
    }
  }
  // Applies to additions only, so a full list can still be edited.
  if (!found && items_.size() >= kMaxBookmarks) {
    return std::unexpected(error::invalid_key("be.store.bookmarks.tooMany"));
  }

  Json rec = Json::object();
  // An id that matched nothing is not adopted; the new favourite gets a fresh one.
  rec["id"] = found ? items_[*found].id() : uuid::new_v4();
  rec["serverId"] = scope ? Json(*scope) : Json(nullptr);
  rec["name"] = std::string(name);
  // An edit within the same scope keeps its place. Moving to another scope puts the favourite at
  // that scope's end, since its old number means nothing there.
  if (found && in_scope(items_[*found].json(), scope)) {
    const Json* stored_order = member(items_[*found].json(), "order");
    rec["order"] = stored_order ? *stored_order : Json(0);
  } else {
    rec["order"] = next_order(scope);
  }
  if (local_path) rec["localPath"] = *local_path;
  if (remote_path) rec["remotePath"] = *remote_path;
  // Stored only when true, so turning a flag off removes the member.
  if (exactly_true(req, "syncBrowse")) rec["syncBrowse"] = true;
  if (exactly_true(req, "dirCompare")) rec["dirCompare"] = true;

  std::vector<PathBookmark> next = items_;
  if (found) {
    const Json& stored = items_[*found].json();
    // Keeps members this code does not know through an edit.
    for (auto it = stored.begin(); it != stored.end(); ++it) {
      const bool own =
          std::find(std::begin(kOwnKeys), std::end(kOwnKeys), it.key()) != std::end(kOwnKeys);
      if (!own) rec[it.key()] = it.value();
    }
    next[*found] = PathBookmark(rec);
  } else {
    next.emplace_back(rec);
  }
  if (auto written = write(next); !written) return std::unexpected(std::move(written.error()));
  items_ = std::move(next);
  return SaveResult{list(), PathBookmark(std::move(rec)), !found};
}

// An unknown id is not an error: the result names no removed favourite, and the file is not
// written.
std::expected<RemoveResult, error::Error> BookmarkStore::remove(std::string_view id) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const PathBookmark& b) {
    return record::text_or_empty(b.json(), "id") == id;
  });
  if (it == items_.end()) return RemoveResult{std::nullopt, list()};
  std::vector<PathBookmark> next = items_;
  const auto pos = it - items_.begin();
  PathBookmark removed = next[static_cast<std::size_t>(pos)];
  next.erase(next.begin() + pos);
  if (auto written = write(next); !written) return std::unexpected(std::move(written.error()));
  items_ = std::move(next);
  return RemoveResult{std::move(removed), list()};
}

// Returns the removed favourites. The scope is a text here, so global favourites never match.
std::expected<std::vector<PathBookmark>, error::Error> BookmarkStore::remove_for_server(
    std::string_view server_id) {
  std::vector<PathBookmark> removed;
  std::vector<PathBookmark> rest;
  const std::optional<std::string> scope{std::string(server_id)};
  for (const auto& b : items_) (in_scope(b.json(), scope) ? removed : rest).push_back(b);
  // Avoids rewriting the file when the server had no favourites.
  if (removed.empty()) return removed;
  if (auto written = write(rest); !written) return std::unexpected(std::move(written.error()));
  items_ = std::move(rest);
  return removed;
}

// Numbers one scope anew from 0, listed ids first and the rest after them in their present order.
// With a, b, c stored and ids {c, x, c}, the sequence is c, a, b: the unknown x and the repeated c
// are ignored.
std::expected<std::vector<PathBookmark>, error::Error> BookmarkStore::reorder(
    const std::optional<std::string>& scope, const std::vector<std::string>& ids) {
  std::vector<std::size_t> in;  // indices of the scope, in sorted order
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (in_scope(items_[i].json(), scope)) in.push_back(i);
  }
  std::stable_sort(in.begin(), in.end(), [&](std::size_t a, std::size_t b) {
    return items_[a].order() < items_[b].order();
  });
  std::vector<std::size_t> sequence;
  auto taken = [&](std::size_t i) {
    return std::find(sequence.begin(), sequence.end(), i) != sequence.end();
  };
  for (const auto& id : ids) {
    for (auto i : in) {
      if (record::text_or_empty(items_[i].json(), "id") == id) {
        if (!taken(i)) sequence.push_back(i);
        // Only the first record with this id is considered; another one sharing it is placed by
        // the loop below.
        break;
      }
    }
  }
  for (auto i : in) {
    if (!taken(i)) sequence.push_back(i);
  }
  // Records keep their positions in the list; only their "order" values change, and other scopes
  // are untouched.
  std::vector<PathBookmark> next = items_;
  for (std::size_t k = 0; k < sequence.size(); ++k) {
    next[sequence[k]].json()["order"] = static_cast<std::int64_t>(k);
  }
  if (auto written = write(next); !written) return std::unexpected(std::move(written.error()));
  items_ = std::move(next);
  return list();
}

// Writes the list as it stands, and is refused like any other write while a failed load is
// remembered.
std::expected<void, error::Error> BookmarkStore::persist() const { return write(items_); }

std::expected<void, error::Error> BookmarkStore::write(
    const std::vector<PathBookmark>& items) const {
  // Keeps a file that could not be read from being replaced by what happens to be in memory.
  if (unreadable_) return std::unexpected(*unreadable_);
  Json doc = Json::object();
  doc["version"] = 1;
  Json list = Json::array();
  for (const auto& b : items) list.push_back(b.json());
  doc["bookmarks"] = std::move(list);
  for (auto it = extra_.begin(); it != extra_.end(); ++it) doc[it.key()] = it.value();
  auto written = orv_core::fsjson::write_json_atomic(path_, doc, orv_core::fsjson::kPrivate);
  if (!written) return std::unexpected(error::Error(std::move(written.error())));
  return {};
}

}  // namespace orv_store::bookmarks
