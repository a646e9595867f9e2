// One in-memory copy of the user's current data, in the shapes the merge
// analysis compares an incoming document with. Built fresh for every preview,
// apply and export; never kept.
#include <exception>

#include "orv_api/portability/service.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/platform.hpp"
#include "orv_store/settings_sanitize.hpp"
#include "orv_store/themes.hpp"
#include "portability/common.hpp"

namespace orv_api::portability {

using orv_store::portability::merge::Target;
using orv_store::portability::merge::TargetAccount;

namespace {

TargetAccount target_account(const orv_vault::types::VaultAccountInfo& info) {
  TargetAccount out;
  out.id = info.id;
  out.username = info.username;
  out.server_id = info.server_id;
  out.key_path = info.key_path;
  out.note = info.note;
  // A locked vault shows no link, so no item name.
  if (info.external && info.external->is_object()) {
    auto item = info.external->find("itemName");
    if (item != info.external->end() && item->is_string()) out.external_item = item->get<std::string>();
  }
  out.kind = info.kind == orv_vault::types::VaultKind::Key ? orv_store::portability::PortableKind::Key
                                                            : orv_store::portability::PortableKind::Password;
  out.external = info.source.has_value();
  return out;
}

}  // namespace

std::expected<Target, ApiError> PortabilityService::snapshot() {
  Target t;
  auto raw = orv_core::fsjson::read_json_or(core_->settings.path(), Json::object());
  if (!raw) return std::unexpected(failed(raw.error()));
  try {
    t.settings = orv_store::settings::sanitize_settings(*raw, orv_core::Platform::Linux).serialize();
  } catch (const std::exception& e) {
    return std::unexpected(failed(std::string(e.what())));
  }
  {
    auto servers = core_->servers.lock();
    t.groups.reserve(servers->groups().size());
    for (const auto& g : servers->groups()) t.groups.push_back(g.json());
    t.servers.reserve(servers->servers().size());
    for (const auto& s : servers->servers()) t.servers.push_back(s.json());
  }
  auto themes = orv_store::themes::ThemeStore(core_->data_dir).read_all();
  if (!themes) return std::unexpected(failed(themes.error()));
  for (auto& file : *themes) t.themes.push_back(std::move(file.theme));
  auto sets = core_->batch_sets->list();
  if (!sets) return std::unexpected(std::move(sets.error()));
  for (const auto& set : *sets) {
    try {
      t.batch_sets.push_back(set.to_json());
    } catch (const std::exception&) {
      // A set that cannot be written is left out.
    }
  }
  // Bookmarks before known hosts, both held while the vault and the policy
  // are read.
  auto bookmarks = core_->bookmarks.lock();
  for (const auto& b : bookmarks->list()) t.bookmarks.push_back(b.json());
  auto hosts = core_->known_hosts.lock();
  t.known_hosts = hosts->entries();
  for (const auto& info : core_->vault->list()) t.accounts.push_back(target_account(info));
  t.locked = core_->policy->info().locked;
  return t;
}

}  // namespace orv_api::portability
