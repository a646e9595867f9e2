/*
 * Converts a version 1 vault file to version 2 in place and keeps a copy of the old file beside
 * it. migrate_v1 builds the new document in memory and has VaultFileV2 accept it before the disk
 * is touched; then backup_once copies the original, and only after that is the vault written. A
 * failed conversion therefore leaves the disk as it was, and a failed backup stops the write.
 */
#include "orv_vault/migration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "json_read.hpp"
#include "orv_core/error.hpp"
#include "orv_vault/types.hpp"
#include "uuid.hpp"
#include "orv_core/unique_fd.hpp"

namespace orv_vault::migration {
namespace {

using orv_core::jsonio::IoError;
using orv_core::jsonio::Kind;
using orv_core::UniqueFd;

IoError os_error(int err) {
  const auto code = orv_core::error::from_errno(err);
  return IoError{err == ENOENT ? Kind::NotFound : Kind::Os, code, code.message()};
}

// Copies everything from `in` to `out`; 0 or the errno of the failure.
int copy_all(int in, int out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      // A signal may interrupt the call before any byte has moved, so it is repeated and not
      // reported.
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    // write may take fewer bytes than offered. If 65536 were read and 40000 written, the next
    // round sends the other 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

}  // namespace

std::expected<void, IoError> backup_once(const std::filesystem::path& source,
                                         const std::filesystem::path& backup) {
  const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    // Without a source there is nothing to save, which counts as success.
    if (errno == ENOENT) return {};
    return std::unexpected(os_error(errno));
  }
  // O_EXCL refuses a file that already exists, so an earlier backup is never overwritten. It is
  // accepted as it stands, without a look at its content.
  UniqueFd out(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    if (errno == EEXIST) return {};
    return std::unexpected(os_error(errno));
  }
  // The umask may only narrow the mode; a backup holds what the vault holds.
  int err = ::fchmod(out.get(), 0600) == 0 ? 0 : errno;
  // Each step runs only while err is 0, so the first failure is the one reported.
  if (err == 0) err = copy_all(in.get(), out.get());
  if (err == 0 && ::fsync(out.get()) != 0) err = errno;
  // The close sits in the initializer and so runs even after a failure; its own error counts only
  // when nothing failed before.
  if (const auto closed = out.close(); err == 0 && closed) err = closed.value();
  // A partial copy has to go, because the next call would meet EEXIST and take it for a finished
  // backup.
  if (err != 0) {
    ::unlink(backup.c_str());
    return std::unexpected(os_error(err));
  }
  return {};
}

std::expected<std::optional<std::size_t>, error::VaultError> migrate_v1(
    const std::filesystem::path& vault_path) {
  using types::Json;
  auto read = orv_core::jsonio::read_json(vault_path);
  // A read failure or an empty read ends like a file of another version: no count and no error.
  if (!read || !read->has_value()) return std::nullopt;
  Json doc = std::move(**read);
  if (!doc.is_object()) return std::nullopt;
  const auto version = doc.find("version");
  // The integer test also keeps out a float 1.0, which would compare equal to 1.
  if (version == doc.end() || !version->is_number_integer() || *version != 1) return std::nullopt;

  const auto credentials = doc.find("credentials");
  if (credentials == doc.end()) return std::unexpected(error::VaultError::json(detail::missing_field("credentials")));
  if (!credentials->is_array()) {
    return std::unexpected(error::VaultError::json(detail::invalid_type(*credentials, "a sequence")));
  }
  Json accounts = Json::array();
  for (const auto& credential : *credentials) {
    if (!credential.is_object()) {
      return std::unexpected(error::VaultError::json(detail::invalid_type(credential, "struct StoredAccount")));
    }
    const auto old_id = credential.find("id");
    if (old_id == credential.end()) return std::unexpected(error::VaultError::json(detail::missing_field("id")));
    if (!old_id->is_string()) {
      return std::unexpected(error::VaultError::json(detail::invalid_type(*old_id, "a string")));
    }
    Json account = credential;
    account["id"] = detail::new_uuid_v4();
    // old_id points into credential and not into the copy, so the new id above has not changed it.
    // An entry with id "a1" ends up with a fresh id and aad "a1".
    account["aad"] = *old_id;
    accounts.push_back(std::move(account));
  }
  Json converted = Json::object();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() == "version") converted["version"] = 2;
    else if (it.key() == "credentials") converted["accounts"] = accounts;
    else converted[it.key()] = it.value();
  }
  auto file = types::VaultFileV2::from_json(converted);
  if (!file) return std::unexpected(error::VaultError::json(std::move(file.error())));

  const auto backup = vault_path.parent_path() / "vault.v1.bak.json";
  if (auto copied = backup_once(vault_path, backup); !copied) {
    return std::unexpected(error::VaultError::io(std::move(copied.error())));
  }
  // If this write fails the backup stays, and a later attempt carries on with it.
  if (auto written = orv_core::jsonio::write_json(vault_path, file->to_json(), 0600); !written) {
    return std::unexpected(error::VaultError::io(std::move(written.error())));
  }
  // accounts was copied into converted, not moved, so it can still be counted.
  return accounts.size();
}

}  // namespace orv_vault::migration
