// The keys that may sign update information: Ed25519 public keys as SPKI PEM
// text, each limited to some channels. The test key exists only in builds
// made with the developers' option; a release build has production keys only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv_update::keys {

struct UpdateKey {
  std::string id;
  std::string public_key;             // PEM
  std::vector<std::string> channels;  // empty: every channel
  bool production = false;

  bool valid_for(std::string_view channel) const;
};

// The built-in list: the test key first when the build has one, then the
// production keys.
std::vector<UpdateKey> update_keys();

// The first key with that id; without test keys only production keys count.
std::optional<UpdateKey> find_key(const std::vector<UpdateKey>& keys, std::string_view id, bool allow_test);

// The 32 raw bytes of an Ed25519 SPKI PEM key, or none.
std::optional<std::array<std::uint8_t, 32>> ed25519_raw(std::string_view pem);

// An Ed25519 signature (RFC 8032) over exactly `message`.
bool ed25519_verify(const std::array<std::uint8_t, 32>& raw, std::span<const std::uint8_t> signature,
                    std::string_view message);

}  // namespace orv_update::keys
