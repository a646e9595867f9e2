// Backup files: the envelope around a backup document (format, version,
// creation, program, metadata and the hash of the document's canonical text),
// its plain and encrypted forms, the size limits and the atomic write. Plain
// functions, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_store/portability/crypto.hpp"
#include "orv_store/portability/document.hpp"
#include "orv_store/portability/error.hpp"
#include "orv_vault/secret.hpp"

namespace orv_store::portability::format {

inline constexpr std::string_view kFormat = "varnhelm-backup";
inline constexpr std::size_t kMaxFile = 67108864;  // 64 MiB, plain or sealed

struct Meta {
  std::vector<std::string> sections;
  Json counts = Json::object();
  std::vector<std::string> policy_locked;
  bool includes_device_settings = false;
};

struct BackupFile {
  std::string created_at;
  std::string app_version;
  std::string app_platform;
  Meta meta;
  std::vector<std::string> unknown_sections;  // read only
  BackupData data;
};

struct ParsedFile {
  BackupFile file;
  bool integrity_ok = false;
};

struct OpenedBackup {
  BackupFile file;
  bool integrity_ok = false;  // the hash matched, or the file was sealed
  bool encrypted = false;
};

// The indented envelope and a line feed. Without `encrypted` a vault section
// is refused.
std::expected<orv_vault::SecretBytes, PortError> render_json(const BackupFile& file, bool encrypted);
std::expected<std::vector<std::uint8_t>, PortError> render_plain(const BackupFile& file);
std::expected<std::vector<std::uint8_t>, PortError> render_encrypted(const BackupFile& file,
                                                                     std::string_view password,
                                                                     const crypto::KdfCosts& costs);

// Sorted keys by UTF-8 bytes, no white space; for hashing only.
void canonical_json(const Json& value, orv_vault::SecretBytes& out);
// 64 lower-case hexadecimal digits; empty only if the digest fails.
std::string data_sha256(const Json& value);
std::string file_sha256(std::span<const std::uint8_t> bytes);

// Zeroes every text and key in the tree.
using orv_core::json::scrub;

// `plain`: the bytes are a plain file (NotBackup when unreadable, the vault
// refused, the hash checked) rather than an opened container (Decrypt).
std::expected<ParsedFile, PortError> parse_json(std::span<const std::uint8_t> bytes, bool plain);
std::expected<OpenedBackup, PortError> open_bytes(std::span<const std::uint8_t> bytes,
                                                  std::optional<std::string_view> password);

// A regular file only, at most 64 MiB; a FIFO never blocks.
std::expected<std::vector<std::uint8_t>, PortError> read_file_limited(const std::filesystem::path& path);
// Atomically, owner read and write only.
std::expected<void, PortError> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace orv_store::portability::format
