// The paired MCP clients: kept in memory behind one lock and written whole to
// mcp-clients.json (0600, through the atomic writer) after every change. The
// ids of revoked clients are remembered so that they can be told apart from
// unknown ones. Tab-scoped clients live in the same list but never reach the
// file. The file holds stored keys only, never a secret.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_core/secret.hpp"

namespace orv_api::mcp::registry {

using Json = orv_core::Json;
using Key = std::array<std::uint8_t, 32>;
// Whole seconds since the Unix epoch.
using Now = std::function<std::int64_t()>;

inline constexpr std::size_t kMaxRevoked = 256;
inline constexpr std::int64_t kDay = 86'400;

struct PendingKey {
  Key key{};
  std::int64_t deadline = 0;
};

struct Client {
  std::string client_id;
  std::string label;
  std::string display_name;
  std::string claimed_kind;
  std::string claimed_name;
  std::string claimed_version;
  Key stored_key{};
  std::optional<PendingKey> pending;
  Json scope;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_used_at;
  std::int64_t expires_at = 0;
  std::int64_t last_seen_clock = 0;
  std::optional<std::string> exe_hash;
  std::optional<std::string> parent_exe;
  bool renamed = false;
  std::optional<std::string> tab;  // tab-scoped: never written
};

enum class RegErrorKind : std::uint8_t { NameTaken, BadName, MaxClients, Unknown, Io };

struct RegError {
  RegErrorKind kind;
  std::string message;  // Io: the system's text
  // The kind's name; Io adds the message in parentheses, quoted.
  std::string text() const;
};

struct Lookup {
  enum class State : std::uint8_t { Known, Unknown, Revoked, Expired, ClockRolledBack };
  State state = State::Unknown;
  Key stored_key{};
  std::optional<Key> pending_key;
  std::uint32_t days_left = 0;
};

struct Touched {
  bool renamed_now = false;
  bool new_location = false;
};

struct NewClient {
  std::string label;
  std::string display_name;
  std::string claimed_kind;
  std::string claimed_name;
  std::string claimed_version;
  Json scope;
  Key stored_key{};
  std::uint32_t valid_days = 0;
  std::size_t limit = 0;
  std::optional<std::string> tab;
};

class Registry {
 public:
  // Reads the file; an unreadable one is set aside as "<name>.bad-<seconds>"
  // and the registry starts empty with the reset notice.
  static std::unique_ptr<Registry> open(const std::filesystem::path& data_dir, Now now);

  std::expected<Client, RegError> add(const NewClient& c);
  std::optional<Client> get(const std::string& id) const;
  std::vector<Client> list() const;
  std::size_t count() const;
  Touched touch(const std::string& id, const std::string& declared_name, const std::string& exe_hash,
                const std::optional<std::string>& parent);
  Lookup lookup(const std::string& id);
  std::expected<void, RegError> rename(const std::string& id, const std::string& name);
  bool revoke(const std::string& id);
  std::vector<std::string> revoke_all();
  std::expected<void, RegError> set_scope(const std::string& id, Json scope);
  // A new secret whose stored key waits, for a day, for the bridge to confirm it.
  std::expected<orv_core::SecretString, RegError> rotate_begin(const std::string& id);
  bool rotate_confirm(const std::string& id);

  std::vector<std::string> revoked() const;
  std::optional<std::string> notice() const;

  Registry(std::filesystem::path path, Now now) : path_(std::move(path)), now_(std::move(now)) {}

 private:
  std::expected<void, std::string> save();  // with the lock held

  std::filesystem::path path_;
  Now now_;
  mutable std::mutex mu_;
  std::vector<Client> clients_;
  std::vector<std::string> revoked_;
  std::optional<std::string> notice_;
};

orv_core::SecretString new_secret();
std::string new_client_id();
Key stored_key_of(std::span<const std::uint8_t> secret);
std::optional<Key> stored_key_of_b64(std::string_view secret);
std::string normalize_name(std::string_view name);
void push_revoked(std::vector<std::string>& revoked, const std::string& id);
Json to_json(const Client& c);
std::optional<Key> unhex(std::string_view text);
// The trimmed name when it is 1 to 40 characters without control characters.
std::optional<std::string> checked_name(std::string_view name);

}  // namespace orv_api::mcp::registry
