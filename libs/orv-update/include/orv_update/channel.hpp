// The signed channel file: verified over its exact bytes, parsed, the release
// offered to this installation chosen, and the anti-rollback record kept.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_update/keys.hpp"
#include "orv_update/manifest.hpp"

namespace orv_update::channel {

using manifest::UpdateError;
using orv_core::Json;

// 4 MiB for the channel file; the signature below gets 4 KiB.
inline constexpr std::size_t kMaxChannelBytes = 4194304;
inline constexpr std::size_t kMaxSignatureBytes = 4096;

struct ChannelRelease {
  std::string version;
  std::uint32_t rollout = 0;
  std::string notes;
  std::map<std::string, std::string> notes_i18n;
  Json manifest;

  // Gives a reference, not a copy, so keep the release alive while the text is in use.
  const std::string& notes_for(std::string_view language) const;
};

struct ChannelFile {
  std::string channel;
  std::string kid;
  std::string published;
  // The numeric form of `published`; remember_accepted takes both forms.
  std::int64_t published_at = 0;
  std::optional<std::string> min_version;
  std::vector<std::string> blocked;
  std::vector<ChannelRelease> releases;
};

struct Choice {
  // A position in the file's `releases`, so it has meaning only with the ChannelFile that was
  // given to select_update. Empty when no release is offered.
  std::optional<std::size_t> chosen;
  bool must_update = false;
};

// Pass the bytes exactly as they were fetched: parsing and writing the JSON again can change
// spacing or order, and the signature would no longer match.
std::expected<ChannelFile, UpdateError> verify_channel_file(std::string_view bytes, std::string_view signature,
                                                            const std::vector<keys::UpdateKey>& keys,
                                                            bool allow_test, std::string_view channel);
// Takes neither signature nor keys, so its result alone says nothing about who signed the file.
std::expected<ChannelFile, UpdateError> parse_channel_file(std::string_view bytes, std::string_view channel,
                                                           std::string_view kid);
std::optional<std::int64_t> parse_rfc3339_utc(std::string_view text);

using Bucket = std::function<std::uint32_t(std::string_view version)>;
// Receives no install id; the caller binds it into `bucket`, for instance around rollout_bucket.
Choice select_update(const ChannelFile& file, std::string_view running, const Bucket& bucket);
std::uint32_t rollout_bucket(std::string_view install_id, std::string_view version);

std::string feed_key(std::string_view channel, std::string_view feed_identity);
// An empty result means there is no usable record, which differs from a recorded time of 0. Use
// the same key for reading and remembering.
std::optional<std::int64_t> last_accepted(const std::filesystem::path& data_dir, std::string_view key);
// Returns nothing, so a caller gets no result telling whether the record was stored.
void remember_accepted(const std::filesystem::path& data_dir, std::string_view key, std::string_view published,
                       std::int64_t at);

UpdateError bad(std::string_view what);

}  // namespace orv_update::channel
