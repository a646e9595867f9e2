// The passphrase of the syslog client key, kept sealed with the operating
// system's secret store in "syslog-passphrase.bin" in the data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orv_log/secret.hpp"

namespace orv_syslog::passphrase {

inline constexpr std::string_view kFileName = "syslog-passphrase.bin";

class PassphraseFile {
 public:
  PassphraseFile(std::filesystem::path path, std::shared_ptr<const orv_log::secret::Sealer> sealer)
      : path_(std::move(path)), sealer_(std::move(sealer)) {}

  // Seals and stores the passphrase (owner-only file); an empty one removes
  // the file. Errors are display texts.
  std::expected<void, std::string> save(std::string_view passphrase) const;
  // The stored passphrase, or nothing when none is stored.
  std::expected<std::optional<orv_log::secret::WipedBytes>, std::string> load() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::shared_ptr<const orv_log::secret::Sealer> sealer_;
};

}  // namespace orv_syslog::passphrase
