// A release's manifest (inside the signed channel file), the checks that
// decide whether signed update information is trusted, and the error record
// every operation of the updater returns.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_update/keys.hpp"

namespace orv_update::manifest {

using orv_core::Json;

// `message` is already rendered in the current language; `kind` is the short
// class ("schema", "signature", "network", ...).
struct UpdateError {
  std::string message;
  std::string kind;

  static UpdateError make(std::string message, std::string kind) { return {std::move(message), std::move(kind)}; }
};

// A rendered "be.update." message as an error of that kind.
UpdateError error(std::string_view key, std::string_view kind);

inline constexpr std::uint64_t kMaxFileSize = 1073741824;

struct ManifestFile {
  std::string platform;
  std::string arch;
  std::string kind;
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> url;

  Json to_json() const;
  bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
  std::string product;
  std::string version;
  std::string released_at;
  std::string notes;
  std::string kid;
  std::vector<ManifestFile> files;
  std::uint32_t schema = 1;
  bool prerelease = false;
};

std::expected<Manifest, UpdateError> parse_manifest(std::string_view bytes);
std::expected<void, UpdateError> check_manifest_version(const Manifest& m, std::string_view tag,
                                                        std::string_view current);
std::optional<ManifestFile> select_file(const Manifest& m, std::string_view platform, std::string_view arch,
                                        std::string_view kind);
bool is_safe_file_name(std::string_view name);

// The detached Ed25519 signature of `document` (its bytes exactly as
// received); gives the document's key id.
std::expected<std::string, UpdateError> verify_signature(std::string_view document, std::string_view signature,
                                                         const std::vector<keys::UpdateKey>& keys,
                                                         bool allow_test, std::optional<std::string_view> channel);

// The longest prefix of whole characters within `limit` UTF-16 code units.
std::string js_slice(std::string_view text, std::size_t limit);

// A schema member equal to 1, written as 1 or 1.0.
bool is_one(const Json& value);
// A whole number (1 or 1.0 alike) in [lo, hi].
std::optional<std::uint64_t> whole_in(const Json& value, std::uint64_t lo, std::uint64_t hi);

}  // namespace orv_update::manifest
