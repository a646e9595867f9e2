// The client key kept per label in the user's local data folder, replaced
// only whole, and the tab credential that arrives in VARNHELM_MCP_PAIR.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crypto.hpp"
#include "wire.hpp"

namespace vmcp::keyfile {

namespace fs = std::filesystem;

struct Key {
  std::string client_id;
  SecretText secret;  // URL-safe base64 of 32 bytes, as the program sent it
  std::int64_t expires_at = 0;
};

struct KeyError {
  std::string text;
};

inline constexpr std::size_t kMaxFile = 65536;

bool valid_label(std::string_view label);
// XDG_DATA_HOME when absolute, else HOME/.local/share; as the program has it.
std::optional<fs::path> data_home(const EnvLookup& env);
fs::path keys_dir(const fs::path& base);
fs::path key_path(const fs::path& base, std::string_view label);

// Nothing for a missing file or one that does not hold a key. Refused: a
// folder not ours or open to others, a file that is a link, not ours or
// not 0600.
std::expected<std::optional<Key>, KeyError> read(const fs::path& base, std::string_view label);
// Through a fresh 0600 file in a 0700 folder, synced, renamed over the old
// one and the folder synced after.
std::expected<fs::path, KeyError> write(const fs::path& base, std::string_view label, const Key& key);

// A folder named after a synchronisation service, or "appdata"/"roaming".
bool is_sync_folder(const fs::path& dir);

struct PairCreds {
  std::string client_id;
  SecretText secret;
};
// "client id.secret": nothing when malformed.
std::optional<PairCreds> parse_pair(std::string_view value);

}  // namespace vmcp::keyfile
