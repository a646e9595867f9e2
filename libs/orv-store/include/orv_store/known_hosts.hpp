// Trusted SSH host keys and pinned TLS certificate digests
// ("known_hosts.json"), keyed by "[host in lower case]:port". A trust or
// removal takes effect only once the file was written: a key whose write
// failed is not trusted. After a failed load nothing is written until a load
// succeeds.
//
// No locking of its own: the owner keeps the store behind one mutex.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_store/error.hpp"
#include "orv_store/recovery.hpp"

namespace orv_store::known_hosts {

using orv_core::Json;

using Digest = std::span<const std::uint8_t, 32>;

// One listed entry as the front end receives it.
struct KnownHostInfo {
  std::string id;
  std::string host;
  std::uint64_t port = 0;
  std::string algorithm;
  std::string fingerprint;
  Json added_at;  // as stored; null when absent
  std::optional<std::string> kind;

  // {"id", "host", "port", "algorithm", "fingerprint", "addedAt", "kind"?}
  Json to_json() const;
};

struct HostKeyCheck {
  enum class Outcome { Match, Unknown, Changed };
  Outcome outcome;
  std::string presented;  // Unknown and Changed
  std::string stored;     // Changed; "" when the entry has none
};

// "[" + lower-cased host + "]:" + port.
std::string host_id(std::string_view host, std::uint16_t port);
// "SHA256:" + unpadded base64 of the SHA-256 of the key blob.
std::string fingerprint(std::span<const std::uint8_t> blob);
// The algorithm name at the head of an SSH public-key blob, or "unknown".
std::string key_algorithm(std::span<const std::uint8_t> blob);
// "SHA256:" + unpadded base64 of a certificate digest.
std::string tls_fingerprint(Digest digest);
// Punctuation before digits before letters; letters ignore case at first, then
// lower case comes first.
std::weak_ordering locale_cmp(std::string_view a, std::string_view b);

class KnownHosts {
 public:
  explicit KnownHosts(std::filesystem::path path);

  std::expected<void, error::Error> load();
  // The start's load: as load(), but a file whose content is damaged keeps
  // the entries that read (the report says what), and its bytes are kept
  // aside. Writes replace the file only when that copy was made. Only a
  // failure to read the file at all is an error.
  std::expected<std::optional<recovery::Recovered>, error::Error> load_at_start();

  HostKeyCheck check(std::string_view host, std::uint16_t port,
                     std::span<const std::uint8_t> blob) const;
  std::expected<void, error::Error> trust_at(std::string_view host, std::uint16_t port,
                                             std::span<const std::uint8_t> blob,
                                             std::int64_t time_ms);
  std::expected<void, error::Error> trust(std::string_view host, std::uint16_t port,
                                          std::span<const std::uint8_t> blob);

  // `kind` is "rdp-tls" or "vnc-tls".
  HostKeyCheck check_pinned(std::string_view kind, std::string_view host, std::uint16_t port,
                            Digest digest) const;
  std::expected<void, error::Error> trust_pinned(std::string_view kind, std::string_view host,
                                                 std::uint16_t port, Digest digest);

  // Well-formed entries, sorted by host (locale_cmp) then port.
  std::vector<KnownHostInfo> list() const;
  std::expected<std::optional<KnownHostInfo>, error::Error> remove(std::string_view id);
  // Removes `removals`, then puts each (id, value) in place or appended.
  std::expected<void, error::Error> apply_entries(
      const std::vector<std::pair<std::string, Json>>& entries,
      const std::vector<std::string>& removals);

  const Json& entries() const { return entries_; }

 private:
  std::expected<void, error::Error> commit(Json next);

  std::filesystem::path path_;
  Json entries_ = Json::object();
  std::optional<error::Error> unreadable_;
};

}  // namespace orv_store::known_hosts
