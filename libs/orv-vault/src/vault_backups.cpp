// The one-time copies of the vault file, their purges, and the reset.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "orv_core/error.hpp"
#include "vault_impl.hpp"

namespace orv_vault::vault {
namespace {

// Finds the one-time copies by name beside the vault file, decides which of them may go, deletes
// those and resets the vault. Each name is resolved by sibling(), kept or dropped by whether a
// regular file is there or by what its JSON holds, and passed to purge_files, whose list of really
// deleted names is what gets reported. The public methods that touch files take the op lock and
// forward to Impl. The Impl methods take no op lock themselves, since operations already holding
// that non-recursive mutex call them too.
constexpr std::size_t kListedBackups = 4;  // the fifth, pre-rotation, is handled apart
constexpr std::string_view kPreRotate = kBackupNames[4];

bool is_file(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The backup's document when it is a readable JSON object.
std::optional<types::Json> backup_object(const std::filesystem::path& path) {
  auto read = orv_core::jsonio::read_json(path);
  if (!read || !read->has_value() || !(*read)->is_object()) return std::nullopt;
  return std::move(**read);
}

// A wrappedKey string with master absent or null means that no password is needed to get at the
// data key in this copy.
bool is_unprotected(const types::Json& doc) {
  const auto wrapped = doc.find("wrappedKey");
  const auto master = doc.find("master");
  return wrapped != doc.end() && wrapped->is_string() && (master == doc.end() || master->is_null());
}

bool has_recovery(const types::Json& doc) {
  const auto recovery = doc.find("recovery");
  return recovery != doc.end() && !recovery->is_null();
}

}  // namespace

// The parent of a bare file name is empty, and the result then stays relative to the working
// directory.
std::filesystem::path Vault::Impl::sibling(std::string_view name) const {
  const auto folder = opt.path.parent_path();
  return folder.empty() ? std::filesystem::path(name) : folder / name;
}

std::vector<std::string> Vault::Impl::existing_backups() const {
  std::vector<std::string> names;
  for (const auto name : kBackupNames) {
    if (is_file(sibling(name))) names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> Vault::Impl::unprotected_backups() const {
  std::vector<std::string> names;
  // Stops before index 4, so purge_and_note never deletes the pre-rotation copy, whatever it
  // holds; purge_stale_backups does.
  for (std::size_t i = 0; i < kListedBackups; ++i) {
    const auto doc = backup_object(sibling(kBackupNames[i]));
    if (doc && is_unprotected(*doc)) names.emplace_back(kBackupNames[i]);
  }
  return names;
}

std::vector<std::string> Vault::Impl::purge_files(const std::vector<std::string>& names) const {
  std::vector<std::string> deleted;
  for (const auto& name : names) {
    // unlink, not remove: a folder of that name is no backup and stays.
    if (::unlink(sibling(name).c_str()) == 0) deleted.push_back(name);
  }
  return deleted;
}

void Vault::Impl::purge_and_note() {
  auto deleted = purge_files(unprotected_backups());
  if (!deleted.empty()) push_event(BackupsPurged{std::move(deleted)});
}

void Vault::Impl::purge_stale_backups() {
  std::vector<std::string> stale;
  for (const auto name : kBackupNames) {
    const auto doc = backup_object(sibling(name));
    if (doc && has_recovery(*doc)) stale.emplace_back(name);
  }
  // The pre-rotation copy goes even when it has no recovery slot or cannot be parsed. The search
  // keeps it from being listed twice.
  if (std::find(stale.begin(), stale.end(), kPreRotate) == stale.end() &&
      is_file(sibling(kPreRotate))) {
    stale.emplace_back(kPreRotate);
  }
  auto deleted = purge_files(stale);
  if (!deleted.empty()) push_event(BackupsPurged{std::move(deleted)});
}

std::filesystem::path Vault::sibling_path(std::string_view name) const { return impl_->sibling(name); }

std::vector<std::string> Vault::existing_backups() const {
  const std::lock_guard op(impl_->op);
  return impl_->existing_backups();
}

std::vector<std::string> Vault::unprotected_backups() const {
  const std::lock_guard op(impl_->op);
  return impl_->unprotected_backups();
}

std::vector<std::string> Vault::purge_files(const std::vector<std::string>& names) {
  const std::lock_guard op(impl_->op);
  return impl_->purge_files(names);
}

ResetPreview Vault::reset_preview() const {
  const auto& s = *impl_;
  const std::lock_guard op(s.op);
  ResetPreview preview;
  preview.backups = s.existing_backups();
  if (!s.inner.file) return preview;
  for (const auto& a : s.inner.file->accounts) {
    ++preview.accounts;
    // A linked account counts only as external, even if it still has a local secret. A key account
    // counts once, whether it holds a secret, a private key or both.
    if (a.is_external()) {
      ++preview.external;
      // Lists each server once: external accounts on servers a, a and b give external = 3 and two
      // servers.
      if (a.server_id && std::find(preview.external_servers.begin(), preview.external_servers.end(),
                                   *a.server_id) == preview.external_servers.end()) {
        preview.external_servers.push_back(*a.server_id);
      }
    } else if (a.kind == types::VaultKind::Key) {
      if (a.secret || a.private_key) ++preview.keys;
    } else if (a.secret) {
      ++preview.passwords;
    }
  }
  return preview;
}

Result<ResetOutcome> Vault::reset() {
  auto& s = *impl_;
  const std::lock_guard op(s.op);
  // A file that is already gone counts as deleted. Any other failure returns before backups or
  // memory are touched.
  if (::unlink(s.opt.path.c_str()) != 0 && errno != ENOENT) {
    const auto code = orv_core::error::from_errno(errno);
    return std::unexpected(VaultError::io({orv_core::jsonio::Kind::Os, code, code.message()}));
  }
  ResetOutcome out;
  // The vault file is gone by now, so a backup that cannot be deleted is only left out of the list
  // and does not fail the reset.
  out.deleted_backups = s.purge_files(s.existing_backups());
  {
    const Impl::Write w(s.state);
    // A fresh Inner also drops the data key, pending events, lockouts and the load error, which
    // would otherwise keep create() from making a new vault.
    s.inner = Inner{};
  }
  out.status = s.status_of();
  return out;
}

}  // namespace orv_vault::vault
