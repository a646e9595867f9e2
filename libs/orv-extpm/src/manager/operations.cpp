// The operations that drive a profile's provider and keep the manager's
// caches and states in step with what it reports. No manager lock is held
// while a provider call runs.
#include <algorithm>

#include "orv_extpm/manager.hpp"

namespace orv_extpm::manager {

using Code = ExtPmError::Code;

std::expected<Resolved, ExtPmError> ExtPmManager::resolve_with(const ExternalRef& ref, bool retry,
                                                               const provider::Progress& progress,
                                                               std::stop_token stop) {
  auto handle = runtime(ref.profile_id);
  if (!handle) return std::unexpected(handle.error());
  Runtime& rt = *handle->runtime;
  const std::uint32_t seconds = file().cache_seconds;
  purge_cache(clocks_.mono());
  const bool fresh = retry && !recently_rejected(ref);
  const CacheKey key = cache_key(ref);

  if (!fresh && seconds != 0 && rt.provider().is_unlocked()) {
    std::lock_guard lock(cache_mu_);
    if (const auto hit = cache_.find(key); hit != cache_.end()) {
      rt.touch(clocks_.mono());
      return Resolved{hit->second.secret, hit->second.username, true};
    }
  }
  if (!rt.provider().is_unlocked()) {
    clear_cache(ref.profile_id);
    note_state(ref.profile_id, ProviderState::of(ProviderState::Kind::Locked));
    return std::unexpected(ExtPmError(Code::Locked));
  }
  rt.touch(clocks_.mono());
  auto got = rt.provider().resolve_with(ref, fresh, progress, std::move(stop));
  if (!got) {
    const Code code = got.error().code();
    if (code == Code::Locked || code == Code::NeedLogin) {
      clear_cache(ref.profile_id);
      note_state(ref.profile_id, ProviderState::of(code == Code::Locked ? ProviderState::Kind::Locked
                                                                         : ProviderState::Kind::LoggedOut));
    }
    return got;
  }
  const auto now = clocks_.mono();
  rt.touch(now);
  if (seconds != 0) {
    std::lock_guard lock(cache_mu_);
    cache_.insert_or_assign(key, CacheEntry{got->secret, got->username, now + std::chrono::seconds(seconds)});
  }
  return got;
}

Result ExtPmManager::write_password(const ExternalRef& ref, SecretString new_password,
                                    std::optional<std::string> baseline, std::stop_token stop) {
  if (!policy().allow_write) return std::unexpected(ExtPmError(Code::PolicyBlocked));
  auto handle = runtime(ref.profile_id);
  if (!handle) return std::unexpected(handle.error());
  Runtime& rt = *handle->runtime;
  if (!rt.provider().is_unlocked()) {
    clear_cache(ref.profile_id);
    return std::unexpected(ExtPmError(Code::Locked));
  }
  rt.touch(clocks_.mono());
  const SecretString written = new_password;
  auto done = rt.provider().write_password(ref, std::move(new_password), std::move(baseline), std::move(stop));
  const CacheKey key = cache_key(ref);
  if (done) {
    rt.touch(clocks_.mono());
    const auto item = item_key(ref);
    {
      std::lock_guard lock(rejections_mu_);
      rejections_.erase(item);
    }
    {
      std::lock_guard lock(remembered_mu_);
      std::erase_if(remembered_, [&](const auto& e) {
        return std::get<0>(e.first) == item.first && std::get<1>(e.first) == item.second;
      });
    }
    std::lock_guard lock(cache_mu_);
    if (const auto it = cache_.find(key); it != cache_.end()) it->second.secret = written;
    return done;
  }
  switch (done.error().code()) {
    case Code::Locked:
    case Code::NeedLogin:
      clear_cache(ref.profile_id);
      break;
    case Code::Conflict:
    case Code::NoBaseline:
    case Code::Timeout:
    case Code::Network:
      drop_cache_entry(key);
      break;
    case Code::Failed:
      if (done.error().reason() == "writeEdit") drop_cache_entry(key);
      break;
    default:
      break;
  }
  return done;
}

ProfileStatus ExtPmManager::status_with(const std::string& profile_id, bool fresh, std::stop_token stop) {
  using Kind = ProviderState::Kind;
  const ProfilesFile f = file();
  const ExtPmPolicy rules = policy();
  const auto found = std::find_if(f.profiles.begin(), f.profiles.end(),
                                  [&](const ExtPmProfile& p) { return p.id == profile_id; });
  ProfileStatus out;
  out.profile_id = profile_id;
  if (found == f.profiles.end()) {
    out.state = ProviderState::error("notFound");
    return out;
  }
  out.provider = found->provider;
  out.name = found->name;
  out.cli_path_locked = rules.cli_paths.contains(found->provider);

  auto handle = runtime(profile_id);
  if (!handle) {
    const Code code = handle.error().code();
    out.state = code == Code::NoCli           ? ProviderState::of(Kind::NoCli)
                : code == Code::PolicyBlocked ? ProviderState::of(Kind::PolicyBlocked)
                                              : ProviderState::error(std::string(handle.error().code_name()), handle.error().exit());
    return out;
  }
  CredentialProvider& provider = handle->runtime->provider();
  if (fresh) {
    auto answer = provider.status(std::move(stop));
    if (answer.state.kind != Kind::Unlocked) clear_cache(profile_id);
    note_state_version(profile_id, answer.state, answer.version);
    out.state = std::move(answer.state);
    out.version = std::move(answer.version);
    return out;
  }
  std::optional<KnownState> known;
  {
    std::lock_guard lock(states_mu_);
    if (const auto it = states_.find(profile_id); it != states_.end()) known = it->second;
  }
  if (provider.is_unlocked()) {
    out.state = ProviderState::of(Kind::Unlocked);
  } else if (!known || known->state.kind == Kind::Unlocked) {
    out.state = ProviderState::of(Kind::Locked);
  } else {
    out.state = known->state;
  }
  if (known) out.version = known->version;
  return out;
}

std::vector<ProfileStatus> ExtPmManager::statuses(std::stop_token stop) {
  std::vector<ProfileStatus> out;
  for (const auto& p : load().profiles) out.push_back(status_with(p.id, true, stop));
  return out;
}

std::vector<ProfileStatus> ExtPmManager::statuses_cached() {
  std::vector<ProfileStatus> out;
  for (const auto& p : load().profiles) out.push_back(status_with(p.id, false));
  return out;
}

Result ExtPmManager::login(const std::string& profile_id, LoginRequest request, std::stop_token stop) {
  auto handle = runtime(profile_id);
  if (!handle) return std::unexpected(handle.error());
  if (handle->runtime->kind() == ProviderKind::OnePassword) return std::unexpected(ExtPmError::failed("unsupported"));
  auto done = handle->runtime->provider().login(std::move(request), std::move(stop));
  if (!done) return done;
  handle->runtime->touch(clocks_.mono());
  bump_generation(profile_id);
  note_state(profile_id, ProviderState::of(ProviderState::Kind::Unlocked));
  return done;
}

std::map<std::string, Result> ExtPmManager::lock(const std::optional<std::string>& profile_id,
                                                 std::stop_token stop) {
  std::vector<std::pair<std::string, std::shared_ptr<Runtime>>> taken;
  {
    std::lock_guard guard(runtimes_mu_);
    for (const auto& [id, rt] : runtimes_)
      if (!profile_id || id == *profile_id) taken.emplace_back(id, rt);
  }
  clear_cache(profile_id);
  std::map<std::string, Result> outcomes;
  for (const auto& [id, rt] : taken) outcomes.emplace(id, rt->provider().lock(stop));
  return outcomes;
}

std::expected<std::vector<ItemSummary>, ExtPmError> ExtPmManager::search(const std::string& profile_id,
                                                                         std::string_view query,
                                                                         std::stop_token stop) {
  auto handle = runtime(profile_id);
  if (!handle) return std::unexpected(handle.error());
  Runtime& rt = *handle->runtime;
  rt.touch(clocks_.mono());
  auto items = rt.provider().search(query, std::move(stop));
  if (items) {
    rt.touch(clocks_.mono());
  } else if (items.error().code() == Code::Locked || items.error().code() == Code::NeedLogin) {
    clear_cache(profile_id);
  }
  return items;
}

std::expected<std::vector<provider::Account>, ExtPmError> ExtPmManager::accounts(const std::string& profile_id,
                                                                                 std::stop_token stop) {
  auto handle = runtime(profile_id);
  if (!handle) return std::unexpected(handle.error());
  return handle->runtime->provider().accounts(std::move(stop));
}

Result ExtPmManager::remove_profile(const std::string& profile_id, std::stop_token stop) {
  if (!types::is_valid_profile_id(profile_id)) return std::unexpected(ExtPmError::failed("badId"));
  if (auto handle = runtime(profile_id)) {
    CredentialProvider& provider = handle->runtime->provider();
    (void)provider.lock(stop);
    if (handle->runtime->kind() == ProviderKind::Bitwarden) provider.logout(stop);
  }
  {
    std::lock_guard guard(runtimes_mu_);
    runtimes_.erase(profile_id);
  }
  clear_cache(profile_id);
  auto written = update([&](ProfilesFile& f) -> Result {
    std::erase_if(f.profiles, [&](const ExtPmProfile& p) { return p.id == profile_id; });
    f.cli_stamps.erase(profile_id);
    return {};
  });
  if (!written) return written;
  return remove_profile_dir(profile_id);
}

void ExtPmManager::warm_all(std::stop_token stop) {
  for (const auto& p : load().profiles) {
    if (p.provider != ProviderKind::Bitwarden) continue;
    if (stop.stop_requested()) return;
    if (auto handle = runtime(p.id)) handle->runtime->provider().warm(stop);
  }
}

}  // namespace orv_extpm::manager
