// The verified download: a release file streamed into "<name>.part", hashed
// as it arrives, kept under its name only when size and SHA-256 match its
// manifest entry. Nothing unverified stays on disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orv_update/fetch.hpp"
#include "orv_update/manifest.hpp"

namespace orv_update::downloader {

using manifest::ManifestFile;
using manifest::UpdateError;

struct DownloadRequest {
  std::string url;
  ManifestFile file;
  std::filesystem::path dir;
  std::function<void(std::uint64_t received, std::uint64_t total)> progress;
  bool allow_insecure = false;
};

std::expected<std::filesystem::path, UpdateError> download_verified(const DownloadRequest& request,
                                                                    const fetch::Transport& transport);

// (lower-case hex SHA-256, length), or none when the file cannot be read.
std::optional<std::pair<std::string, std::uint64_t>> hash_file(const std::filesystem::path& path);
bool verify_file(const std::filesystem::path& path, const ManifestFile& file);
std::filesystem::path update_dir(const std::filesystem::path& root, std::string_view version);

}  // namespace orv_update::downloader
