// The profiles file "extpm-profiles.json": read and repaired, written whole
// through a temporary sibling and a rename, and the profile edits that go
// through it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "orv_core/fd_write.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_core/url.hpp"
#include "orv_core/utf8.hpp"
#include "orv_extpm/manager.hpp"

namespace orv_extpm::manager {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "extpm-profiles.json";
constexpr const char* kCorruptName = "extpm-profiles.json.corrupt";
constexpr mode_t kFileMode = 0600;
constexpr std::size_t kNameMax = 64;
constexpr std::size_t kAccountMax = 254;

std::atomic<std::uint64_t> write_counter{0};

ExtPmError failed(std::string_view reason) { return ExtPmError::failed(reason); }

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = orv_core::utf8::next(text, i);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Wall::now().time_since_epoch()).count();
}

// The record's own members; the others of a stored profile object survive.
constexpr std::string_view kProfileMembers[] = {"id",        "provider", "name",     "cliPath",
                                                "serverUrl", "account",  "createdAt"};

Json carry_members(Json next, const std::optional<Json>& previous) {
  if (!previous || !previous->is_object()) return next;
  const auto old = previous->find("profiles");
  if (old == previous->end() || !old->is_array()) return next;
  for (auto& profile : next["profiles"]) {
    const auto id = profile.find("id");
    if (id == profile.end() || !id->is_string()) continue;
    const auto match = std::find_if(old->begin(), old->end(), [&](const Json& o) {
      if (!o.is_object()) return false;
      const auto oid = o.find("id");
      return oid != o.end() && oid->is_string() && *oid == *id;
    });
    if (match == old->end()) continue;
    Json merged = Json::object();
    for (const auto& [key, value] : match->items())
      if (std::find(std::begin(kProfileMembers), std::end(kProfileMembers), key) == std::end(kProfileMembers))
        merged[key] = value;
    for (const auto& [key, value] : profile.items()) merged[key] = value;
    profile = std::move(merged);
  }
  return next;
}

// The last file that did not read is kept aside, user-only like the file.
void keep_aside(const fs::path& dir) {
  auto bytes = orv_core::fsjson::read_bytes(dir / kFileName);
  if (!bytes) return;
  (void)orv_core::fsjson::write_bytes_atomic(dir / kCorruptName, *bytes, kFileMode);
}

bool write_whole(const fs::path& tmp, std::string_view bytes) {
  orv_core::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
  if (!fd) return false;
  if (orv_core::write_all(fd.get(), bytes)) return false;
  if (::fsync(fd.get()) != 0) return false;
  return ::close(fd.release()) == 0;
}

void sync_folder(const fs::path& dir) {
  orv_core::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

std::expected<std::optional<std::string>, ExtPmError> clean_url(std::optional<std::string> given) {
  if (!given) return std::nullopt;
  const std::string_view text = orv_core::utf8::trim_white_space(*given);
  if (text.empty()) return std::nullopt;
  auto url = orv_core::url::parse(text);
  if (!url || !url->host) return std::unexpected(failed("badUrl"));
  const std::string host = url->host->serialize();
  const bool local = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  if (!(url->scheme == "https" || (url->scheme == "http" && local))) return std::unexpected(failed("badUrl"));
  if (url->has_credentials() || url->query || url->fragment || url->host->kind == orv_core::url::Host::Kind::Empty)
    return std::unexpected(failed("badUrl"));
  std::string out = url->href();
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

fs::path ExtPmManager::file_path() const { return data_dir_ / kFileName; }

std::optional<Json> ExtPmManager::read_raw(const fs::path& data_dir) {
  auto bytes = orv_core::fsjson::read_bytes(data_dir / kFileName);
  if (!bytes) return std::nullopt;
  auto value = orv_core::json::parse(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

ProfilesFile ExtPmManager::load() const {
  ProfilesFile f = ProfilesFile::fresh();
  if (auto raw = read_raw(data_dir_); raw && raw->is_object()) {
    if (auto read = ProfilesFile::deserialize(*raw)) f = std::move(*read);
  }
  f.version = 1;
  f.idle_lock_minutes = std::min(f.idle_lock_minutes, kIdleMinutesMax);
  if (!f.cache_default_migrated) {
    if (f.cache_seconds == 0) f.cache_seconds = 300;
    f.cache_default_migrated = true;
  }
  std::set<std::string> seen;
  std::erase_if(f.profiles, [&](const ExtPmProfile& p) {
    return !types::is_valid_profile_id(p.id) || !seen.insert(p.id).second;
  });
  std::erase_if(f.cli_stamps, [&](const auto& entry) { return !seen.contains(entry.first); });
  std::erase_if(f.write_offer_muted, [&](const auto& entry) { return !seen.contains(entry.first); });
  return f;
}

ProfilesFile ExtPmManager::file() const {
  ProfilesFile f = load();
  f.cache_seconds = std::min(f.cache_seconds, policy().cache_max_seconds);
  return f;
}

Result ExtPmManager::write(const ProfilesFile& file) const {
  const std::optional<Json> previous = read_raw(data_dir_);
  std::error_code ec;
  const bool shaped = previous && previous->is_object() && ProfilesFile::deserialize(*previous).has_value();
  if (!shaped && fs::exists(fs::symlink_status(file_path(), ec))) keep_aside(data_dir_);

  Json value;
  try {
    value = carry_members(file.serialize(), previous);
  } catch (const std::exception&) {
    return std::unexpected(failed("serialize"));
  }
  std::string bytes = orv_core::jsjson::to_js_value_string(value);
  bytes.push_back('\n');

  fs::create_directories(data_dir_, ec);
  if (ec && !fs::is_directory(data_dir_)) return std::unexpected(failed("write"));
  const fs::path tmp = data_dir_ / ("extpm-profiles.tmp-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(write_counter.fetch_add(1)));
  if (!write_whole(tmp, bytes) || ::rename(tmp.c_str(), file_path().c_str()) != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(failed("write"));
  }
  sync_folder(data_dir_);
  return {};
}

Result ExtPmManager::update(const std::function<Result(ProfilesFile&)>& change) {
  std::lock_guard lock(file_mu_);
  ProfilesFile f = load();
  if (auto changed = change(f); !changed) return changed;
  return write(f);
}

void ExtPmManager::migrate_file() {
  const auto raw = read_raw(data_dir_);
  if (!raw) return;
  if (raw->is_object() && raw->contains("cacheDefaultMigrated")) return;
  std::lock_guard lock(file_mu_);
  (void)write(load());
}

std::expected<ExtPmProfile, ExtPmError> ExtPmManager::sanitize(ExtPmProfile profile) const {
  const std::string_view name = orv_core::utf8::trim_white_space(profile.name);
  if (name.empty() || orv_core::utf8::count_chars(name) > kNameMax || has_control(name))
    return std::unexpected(failed("badName"));
  profile.name = std::string(name);

  if (profile.provider == ProviderKind::OnePassword) {
    profile.server_url.reset();
  } else {
    auto url = clean_url(std::move(profile.server_url));
    if (!url) return std::unexpected(url.error());
    profile.server_url = std::move(*url);
  }

  if (profile.account) {
    const std::string_view account = orv_core::utf8::trim_white_space(*profile.account);
    if (account.empty()) {
      profile.account.reset();
    } else if (orv_core::utf8::count_chars(account) > kAccountMax || has_control(account)) {
      return std::unexpected(failed("badAccount"));
    } else {
      profile.account = std::string(account);
    }
  }
  return profile;
}

std::expected<ExtPmProfile, ExtPmError> ExtPmManager::save_profile(ExtPmProfile profile) {
  if (!policy().allows(profile.provider)) return std::unexpected(ExtPmError(ExtPmError::Code::PolicyBlocked));
  auto clean = sanitize(std::move(profile));
  if (!clean) return clean;
  ExtPmProfile p = std::move(*clean);
  if (p.id.empty()) {
    auto id = types::new_profile_id();
    if (!id) return std::unexpected(id.error());
    p.id = std::move(*id);
  }
  if (!types::is_valid_profile_id(p.id)) return std::unexpected(failed("badId"));

  std::lock_guard lock(file_mu_);
  ProfilesFile f = load();
  const auto stored = std::find_if(f.profiles.begin(), f.profiles.end(),
                                   [&](const ExtPmProfile& s) { return s.id == p.id; });
  if (stored != f.profiles.end()) {
    if (stored->provider == p.provider) {
      p.cli_path = stored->cli_path;
    } else {
      p.cli_path.reset();
      f.cli_stamps.erase(p.id);
    }
    if (p.created_at == 0) p.created_at = stored->created_at;
    *stored = p;
  } else {
    p.cli_path.reset();
    if (p.created_at == 0) p.created_at = now_ms();
    f.profiles.push_back(p);
  }
  if (auto written = write(f); !written) return std::unexpected(written.error());
  return p;
}

std::expected<std::map<std::string, std::string>, ExtPmError> ExtPmManager::import_profiles(
    std::vector<ExtPmProfile> profiles) {
  const ExtPmPolicy rules = policy();
  std::lock_guard lock(file_mu_);
  ProfilesFile f = load();
  std::set<std::string> taken;
  for (const auto& p : f.profiles) taken.insert(p.id);
  std::map<std::string, std::string> ids;
  for (auto& incoming : profiles) {
    if (!rules.allows(incoming.provider)) continue;
    const std::string old_id = incoming.id;
    auto clean = sanitize(std::move(incoming));
    if (!clean) continue;
    ExtPmProfile p = std::move(*clean);
    p.cli_path.reset();
    if (!types::is_valid_profile_id(p.id) || taken.contains(p.id)) {
      auto id = types::new_profile_id();
      if (!id) return std::unexpected(id.error());
      p.id = std::move(*id);
    }
    taken.insert(p.id);
    if (p.created_at == 0) p.created_at = now_ms();
    ids[old_id] = p.id;
    f.profiles.push_back(std::move(p));
  }
  if (auto written = write(f); !written) return std::unexpected(written.error());
  return ids;
}

Result ExtPmManager::set_options(std::uint32_t idle_minutes, std::uint32_t cache_seconds) {
  const std::uint32_t cache_max = policy().cache_max_seconds;
  return update([&](ProfilesFile& f) -> Result {
    f.idle_lock_minutes = std::min(idle_minutes, kIdleMinutesMax);
    f.cache_seconds = std::min(cache_seconds, cache_max);
    return {};
  });
}

Result ExtPmManager::set_lock_with_vault(bool on) {
  return update([&](ProfilesFile& f) -> Result {
    f.lock_with_vault = on;
    return {};
  });
}

Result ExtPmManager::remove_profile_dir(const std::string& profile_id) const {
  const fs::path root = data_dir_ / "extpm";
  const fs::path dir = root / profile_id;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return std::unexpected(failed("remove"));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(failed("pathEscape"));
  std::error_code ec;
  const fs::path canon_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(failed("remove"));
  const fs::path canon = fs::canonical(dir, ec);
  if (ec) return std::unexpected(failed("remove"));
  if (!canon.has_parent_path() || canon.parent_path() == canon || canon.parent_path() != canon_root)
    return std::unexpected(failed("pathEscape"));
  fs::remove_all(canon, ec);
  if (ec) return std::unexpected(failed("remove"));
  return {};
}

}  // namespace orv_extpm::manager
