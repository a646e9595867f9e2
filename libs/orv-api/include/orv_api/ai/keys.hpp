// The AI key file beside the vault file: provider keys in their sealed form
// only, each bound by its associated data to one profile and key kind. The
// file is read anew by every operation; nothing is kept in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"
#include "orv_core/jsonio.hpp"

namespace orv_vault::vault {
class Vault;
}

namespace orv_api::ai::keys {

using orv_core::Json;
using orv_core::jsonio::IoError;

inline constexpr std::string_view kFileName = "vault-ai.json";

// "apiKey", "awsAccessKey", "awsSecretKey", "awsSessionToken", "proxyPassword".
bool valid_kind(std::string_view kind);
// The associated data that binds a sealed key to its profile and kind.
std::string aad(std::string_view profile_id, std::string_view kind);

class KeyFile {
 public:
  explicit KeyFile(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  // The document with "version" 1 and an array "keys"; a file that is
  // missing or cannot be read or parsed reads as one without keys.
  Json read() const;
  std::size_t count() const;
  // The "secret" of the first entry of that profile and kind, when a text.
  std::optional<std::string> sealed(std::string_view profile_id, std::string_view kind) const;
  // kind -> true for each stored key of the profile, in file order.
  Json status(std::string_view profile_id) const;
  static bool matches(const Json& entry, std::string_view profile_id, std::optional<std::string_view> kind);

  // Stores one sealed key, dropping the keys of profiles not in `live`. A
  // file that exists but cannot be read is never replaced; one that is not
  // a key file is moved aside first.
  std::expected<void, IoError> put(std::string_view profile_id, std::string_view kind, std::string_view sealed,
                                   std::int64_t now_ms, const std::set<std::string>& live) const;
  // Whether an entry went; the same refusal as put.
  std::expected<bool, IoError> remove(std::string_view profile_id, std::optional<std::string_view> kind) const;
  // Failures ignored.
  void erase() const;

  // Seals every key that opens again under the vault's current data key and
  // writes the file back; false when the vault is locked or has no master
  // password, or when the file could not be read or written.
  bool reseal(const orv_vault::vault::Vault& vault) const;

 private:
  // The document for a read-modify-write: fails on a read error other than
  // a missing or corrupt file.
  std::expected<Json, IoError> load_for_write() const;

  std::filesystem::path path_;
};

}  // namespace orv_api::ai::keys
