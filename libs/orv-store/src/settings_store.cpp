#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "orv_core/fsjson.hpp"
#include "orv_core/json_salvage.hpp"
#include "orv_store/settings.hpp"
#include "orv_store/settings_sanitize.hpp"

namespace orv_store::settings {
namespace {

// One settings file per process: every change to it goes through this lock.
std::mutex& write_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// Sanitising is a pure function of the bytes and the platform, and it is
// most of a load's cost; services load on every request.
struct SettingsStore::Parsed {
  std::string bytes;
  AppSettings settings;
};

class SettingsStore::Memo {
 public:
  std::shared_ptr<const Parsed> get() const {
    const std::lock_guard lock(mu_);
    return last_;
  }
  void put(std::shared_ptr<const Parsed> parsed) {
    const std::lock_guard lock(mu_);
    last_ = std::move(parsed);
  }
  // What was kept of a damaged file, for as long as the file holds those bytes.
  std::shared_ptr<const Parsed> salvaged() const {
    const std::lock_guard lock(mu_);
    return salvaged_;
  }
  void put_salvaged(std::shared_ptr<const Parsed> parsed) {
    const std::lock_guard lock(mu_);
    salvaged_ = std::move(parsed);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Parsed> last_;
  std::shared_ptr<const Parsed> salvaged_;
};

SettingsStore::SettingsStore(std::filesystem::path path, orv_core::Platform platform)
    : path_(std::move(path)), platform_(platform), memo_(std::make_shared<Memo>()) {}

SettingsStore SettingsStore::with_policy(std::shared_ptr<const SettingsPolicy> policy) && {
  policy_ = std::move(policy);
  return std::move(*this);
}

std::expected<AppSettings, error::Error> SettingsStore::load() const {
  AppSettings settings;
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    const int err = errno;
    if (err != ENOENT) {
      return std::unexpected(error::Error(
          orv_core::error::Error(orv_core::error::Io{path_, orv_core::error::from_errno(err)})));
    }
    settings = default_settings(platform_);
  } else {
    // A file removed since the stat reads as an empty document.
    auto bytes = orv_core::fsjson::read_bytes(path_);
    if (!bytes && !bytes.error().is_not_found()) return std::unexpected(error::Error(std::move(bytes.error())));
    auto read = sanitized(bytes ? std::move(*bytes) : std::string("{}"));
    if (!read) return std::unexpected(std::move(read.error()));
    settings = std::move(*read);
  }
  if (policy_) settings = policy_->apply(std::move(settings));
  return settings;
}

std::expected<AppSettings, error::Error> SettingsStore::sanitized(std::string bytes) const {
  if (const auto last = memo_->get(); last && last->bytes == bytes) return last->settings;
  auto doc = orv_core::json::parse(bytes);
  if (!doc) {
    if (const auto kept = memo_->salvaged(); kept && kept->bytes == bytes) return kept->settings;
    return std::unexpected(error::Error(orv_core::error::Error(orv_core::error::Json{path_, std::move(doc.error().message)})));
  }
  auto parsed = std::make_shared<Parsed>(Parsed{std::move(bytes), sanitize_settings(*doc, platform_)});
  AppSettings settings = parsed->settings;
  memo_->put(std::move(parsed));
  return settings;
}

std::optional<recovery::Recovered> SettingsStore::load_at_start() const {
  auto bytes = orv_core::fsjson::read_bytes(path_);
  if (!bytes) return std::nullopt;
  const auto parsed = orv_core::json::parse(*bytes);
  if (parsed) return std::nullopt;
  const error::Error reason(orv_core::error::Error(orv_core::error::Json{path_, parsed.error().message}));
  auto salvage = orv_core::json_salvage::salvage_object(*bytes);
  auto report = recovery::begin(path_, *bytes, reason, salvage);
  report.kept = salvage.doc.size();
  report.lost = salvage.lost;
  // Without the copy the file stays the only record of what did not read,
  // and loads go on failing on it.
  if (report.kept_as.empty()) return report;
  // What was lost takes the values of a first start (the system's language
  // among them), not those of an empty document.
  Json doc = default_settings(platform_).serialize();
  orv_core::json::ObjectWriter members(doc);
  for (auto& [key, value] : salvage.doc.items()) members[key] = value;
  memo_->put_salvaged(std::make_shared<Parsed>(Parsed{std::move(*bytes), sanitize_settings(doc, platform_)}));
  return report;
}

AppSettings SettingsStore::preview(const Json& document) const {
  AppSettings settings = sanitize_settings(document, platform_);
  if (policy_) settings = policy_->apply(std::move(settings));
  return settings;
}

std::expected<AppSettings, error::Error> SettingsStore::save_locked(const Json& document) const {
  // Replacing a file we could not read would throw away whatever it holds.
  if (auto current = orv_core::fsjson::read_bytes(path_);
      !current && !current.error().is_not_found()) {
    return std::unexpected(error::Error(std::move(current.error())));
  }
  AppSettings settings = preview(document);
  if (auto written = orv_core::fsjson::write_json_atomic(path_, settings.serialize(),
                                                         orv_core::fsjson::kPrivate);
      !written) {
    return std::unexpected(error::Error(std::move(written.error())));
  }
  return settings;
}

std::expected<AppSettings, error::Error> SettingsStore::save(const Json& document) const {
  const std::lock_guard lock(write_lock());
  return save_locked(document);
}

std::expected<AppSettings, error::Error> SettingsStore::update(
    const std::function<Json(const AppSettings& current)>& change) const {
  const std::lock_guard lock(write_lock());
  auto current = load();
  if (!current) return std::unexpected(std::move(current.error()));
  return save_locked(change(*current));
}

}  // namespace orv_store::settings
