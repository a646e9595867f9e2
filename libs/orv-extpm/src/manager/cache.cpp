// Memory-only stores around the providers: fetched secrets, passwords typed
// by hand (valid while the profile's generation stands), rejection marks;
// and the write-offer mutes, which live in the profiles file.
#include <algorithm>

#include "orv_extpm/manager.hpp"

namespace orv_extpm::manager {

CacheKey cache_key(const ExternalRef& ref) {
  auto [profile, item] = item_key(ref);
  return {std::move(profile), std::move(item), ref.field.value_or("password")};
}

std::pair<std::string, std::string> item_key(const ExternalRef& ref) {
  return {ref.profile_id, ref.vault_id.value_or("") + "/" + ref.item_id};
}

void ExtPmManager::clear_cache(const std::optional<std::string>& profile_id) {
  {
    std::lock_guard lock(cache_mu_);
    std::erase_if(cache_, [&](const auto& e) { return !profile_id || e.first.profile_id == *profile_id; });
  }
  {
    std::lock_guard lock(remembered_mu_);
    std::erase_if(remembered_, [&](const auto& e) { return !profile_id || std::get<0>(e.first) == *profile_id; });
  }
  if (profile_id) {
    bump_generation(*profile_id);
  } else {
    std::lock_guard lock(generations_mu_);
    for (auto& [id, generation] : generations_) ++generation;
  }
}

void ExtPmManager::purge_cache(Mono::time_point now) {
  {
    std::lock_guard lock(cache_mu_);
    std::erase_if(cache_, [&](const auto& e) { return e.second.expires_at <= now; });
  }
  {
    std::lock_guard lock(remembered_mu_);
    std::erase_if(remembered_, [&](const auto& e) { return e.second.expires_at <= now; });
  }
  std::lock_guard lock(rejections_mu_);
  std::erase_if(rejections_, [&](const auto& e) { return e.second <= now && now - e.second >= kRejectionWindow; });
}

bool ExtPmManager::cached_password_is(const ExternalRef& ref, std::string_view password) const {
  std::lock_guard lock(cache_mu_);
  const auto it = cache_.find(cache_key(ref));
  return it != cache_.end() && it->second.secret == SecretString(password);
}

void ExtPmManager::drop_cache_entry(const CacheKey& key) {
  std::lock_guard lock(cache_mu_);
  cache_.erase(key);
}

void ExtPmManager::remember_password(const ExternalRef& ref, std::string_view server_id, SecretString password) {
  const std::uint32_t seconds = file().cache_seconds;
  if (server_id.empty() || seconds == 0 || !is_unlocked(ref.profile_id)) return;
  auto [profile, item] = item_key(ref);
  RememberKey key{std::move(profile), std::move(item), std::string(server_id)};
  std::lock_guard lock(remembered_mu_);
  const auto expires = clocks_.mono() + std::chrono::seconds(seconds);
  remembered_.insert_or_assign(std::move(key), Remembered{std::move(password), expires, generation(ref.profile_id)});
}

std::optional<SecretString> ExtPmManager::remembered_password(const ExternalRef& ref, std::string_view server_id) {
  if (!is_unlocked(ref.profile_id)) return std::nullopt;
  auto [profile, item] = item_key(ref);
  const RememberKey key{std::move(profile), std::move(item), std::string(server_id)};
  const std::uint64_t current = generation(ref.profile_id);
  std::lock_guard lock(remembered_mu_);
  const auto it = remembered_.find(key);
  if (it == remembered_.end()) return std::nullopt;
  if (it->second.generation_seen == current && clocks_.mono() < it->second.expires_at)
    return it->second.typed_password;
  remembered_.erase(it);
  return std::nullopt;
}

void ExtPmManager::forget_password(const ExternalRef& ref, std::string_view server_id) {
  auto [profile, item] = item_key(ref);
  std::lock_guard lock(remembered_mu_);
  remembered_.erase(RememberKey{std::move(profile), std::move(item), std::string(server_id)});
}

void ExtPmManager::note_rejected(const ExternalRef& ref) {
  const auto now = clocks_.mono();
  std::lock_guard lock(rejections_mu_);
  rejections_.insert_or_assign(item_key(ref), now);
}

bool ExtPmManager::recently_rejected(const ExternalRef& ref) const {
  const auto now = clocks_.mono();
  std::lock_guard lock(rejections_mu_);
  const auto it = rejections_.find(item_key(ref));
  return it != rejections_.end() && (it->second > now || now - it->second < kRejectionWindow);
}

Result ExtPmManager::mute_write_offer(const std::string& profile_id, const std::string& item_id) {
  if (item_id.empty() || item_id.size() > kMutedItemMax || !types::is_valid_profile_id(profile_id))
    return std::unexpected(ExtPmError::failed("badId"));
  return update([&](ProfilesFile& f) -> Result {
    if (std::none_of(f.profiles.begin(), f.profiles.end(), [&](const auto& p) { return p.id == profile_id; }))
      return std::unexpected(ExtPmError(ExtPmError::Code::NotFound));
    auto& list = f.write_offer_muted[profile_id];
    if (std::find(list.begin(), list.end(), item_id) == list.end()) list.push_back(item_id);
    return {};
  });
}

bool ExtPmManager::write_offer_muted(const std::string& profile_id, std::string_view item_id) const {
  const ProfilesFile f = load();
  const auto it = f.write_offer_muted.find(profile_id);
  return it != f.write_offer_muted.end() && std::find(it->second.begin(), it->second.end(), item_id) != it->second.end();
}

}  // namespace orv_extpm::manager
