// Known hosts, bookmarks and settings. Lock order: bookmarks before the
// catalogue (the bookmark save checks the server under both locks); no arm
// takes them the other way round.
#include <set>
#include <string>
#include <vector>

#include "core/arms.hpp"
#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/settings_keep.hpp"

namespace orv_api::arms {

using orv_core::Json;

namespace {

// Works for any store result whose value type has a to_json() overload.
template <class T>
Reply list_of(std::expected<T, orv_store::error::Error> result) {
  if (!result) return std::unexpected(failed(result.error()));
  return to_json(*result);
}

Reply known_hosts_remove(Core& core, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  // A named lock, held until the function returns, so the removal, its audit record and the
  // returned list all belong to one state of the store.
  auto store = core.known_hosts.lock();
  auto removed = store->remove(*id);
  if (!removed) return std::unexpected(failed(removed.error()));
  // There are three outcomes: a store error has returned above, an id without an entry skips the
  // record, and a removed entry is audited. The last two both reply with the current list.
  if (*removed) {
    const auto& entry = **removed;
    orv_core::audit::AuditFields fields;
    Json server = Json::object();
    // The record identifies the machine by host and port only; id and name stay empty.
    server["id"] = "";
    server["name"] = "";
    server["host"] = entry.host;
    server["port"] = entry.port;
    fields.server = std::move(server);
    Json detail = Json::object();
    detail["fingerprint"] = entry.fingerprint;
    detail["algorithm"] = entry.algorithm;
    fields.detail = std::move(detail);
    // Written under the store's lock, so the record follows the removal in
    // the order of the changes.
    core.audit->warn("hostkey.remove", std::move(fields));
  }
  return to_json(store->list());
}

std::optional<Json> ref_of(Core& core, const orv_store::bookmarks::PathBookmark& bookmark) {
  const auto server = bookmark.server_id();
  // A bookmark without a server id gives no reference, and the catalogue is not asked.
  return server ? core.server_ref(*server) : std::nullopt;
}

Reply bookmarks_save(Core& core, const Args& args) {
  auto obj = args.object(0);
  if (!obj) return std::unexpected(std::move(obj.error()));
  // The store calls this back while the bookmarks are locked. The pointer is only compared with
  // null, so nothing from the catalogue is used after its lock is released.
  auto saved = core.bookmarks.lock()->save(**obj, [&core](std::string_view server_id) {
    return core.servers.lock()->get_server(server_id) != nullptr;
  });
  if (!saved) return std::unexpected(failed(saved.error()));
  Json extra = Json::object();
  extra["created"] = saved->created;
  // The bookmarks lock ended with the save statement, so the server look-up in ref_of() runs
  // without it.
  core.audit_bookmark("bookmark.save", ref_of(core, saved->stored), saved->stored, extra);
  return to_json(saved->list);
}

Reply bookmarks_remove(Core& core, const Args& args) {
  auto id = args.string(0);
  // The detailed argument error is dropped here in favour of the general one.
  if (!id) return std::unexpected(bad_request());
  auto removed = core.bookmarks.lock()->remove(*id);
  if (!removed) return std::unexpected(failed(removed.error()));
  // An id that matched nothing is not an error: no record is written and the list is returned as
  // it is.
  if (removed->removed) {
    core.audit_bookmark("bookmark.remove", ref_of(core, *removed->removed), *removed->removed,
                        Json::object());
  }
  return to_json(removed->list);
}

Reply bookmarks_reorder(Core& core, const Args& args) {
  auto scope = args.opt_string(0);
  if (!scope) return std::unexpected(bad_request());
  auto ids = args.strings(1);
  if (!ids) return std::unexpected(bad_request());
  std::optional<std::string> server;
  // The outer level of `scope` is the argument check, the inner one tells null from text. A null
  // scope leaves `server` empty, while an empty string is passed on as a given value.
  if (*scope) server.emplace(**scope);
  return list_of(core.bookmarks.lock()->reorder(server, *ids));
}

std::set<std::string> locked_set(const Core& core) {
  // Copied into a set of its own, in the form keep_guard_settings() is given.
  const auto keys = core.policy->locked_keys();
  return {keys.begin(), keys.end()};
}

Reply settings_save(Api& api, Core& core, const Args& args) {
  // One load-change-save cycle under the settings lock, so a concurrent
  // change of another section (the diagnostic level) is not undone.
  std::optional<orv_store::settings::AppSettings> current;
  // The callback receives the stored settings and returns the JSON to save in their place. It also
  // copies the old settings to `current`, which the hooks need after the save.
  auto saved = core.settings.update([&](const orv_store::settings::AppSettings& stored) {
    current = stored;
    // The incoming value passes through two filters in turn, both of which compare it with the
    // same stored settings.
    Json value = keep_ai_profiles(args.at(0), stored);
    // A guard switch the policy locks keeps its stored value.
    return guard::keep_guard_settings(std::move(value), stored, locked_set(core));
  });
  if (!saved) return std::unexpected(failed(saved.error()));
  auto json = to_json(*saved);
  if (!json) return json;
  std::vector<Json> event;
  // Copied because the JSON is still needed as the reply.
  event.push_back(*json);
  core.sink->emit("settings:changed", std::move(event));
  // Relies on the update having run the callback; otherwise `current` would be empty here. The
  // hooks run outside the update call and get both the old and the new settings.
  api.settings_hooks(*current, *saved);
  return json;
}

}  // namespace

Reply stores(Arm arm, Api& api, Core& core, const Args& args) {
  switch (arm) {
    case Arm::KnownHostsList:
      return to_json(core.known_hosts.lock()->list());
    case Arm::KnownHostsRemove:
      return known_hosts_remove(core, args);
    case Arm::BookmarksList:
      return to_json(core.bookmarks.lock()->list());
    case Arm::BookmarksSave:
      return bookmarks_save(core, args);
    case Arm::BookmarksRemove:
      return bookmarks_remove(core, args);
    case Arm::BookmarksReorder:
      return bookmarks_reorder(core, args);
    case Arm::SettingsLoad: {
      // Settings are loaded by a direct call, without the lock() step the other stores here need.
      auto loaded = core.settings.load();
      if (!loaded) return std::unexpected(failed(loaded.error()));
      return to_json(*loaded);
    }
    case Arm::SettingsSave:
      return settings_save(api, core, args);
    default:
      break;
  }
  // Reached for arms this function does not handle, such as those of the themes.
  return std::unexpected(ApiError::not_implemented(args.channel()));
}

}  // namespace orv_api::arms
