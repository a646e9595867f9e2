// Algorithm profiles and the client configuration handed to the SSH protocol
// library for every connection attempt.
//
// The library is libssh 0.10, which cannot be told everything the profiles
// name. What it cannot take:
// - the key exchanges "mlkem768x25519-sha256", "diffie-hellman-group17-sha512"
//   and "diffie-hellman-group15-sha512" (not implemented by it);
// - "ext-info-c" and "kex-strict-c-v00@openssh.com": not accepted as option
//   values, but libssh itself appends both to every client key-exchange list;
// - window size, maximum packet size, channel buffer, group-exchange group
//   sizes and keep-alives: no options exist (keep-alives are sent by the
//   connection's own thread).
// to_libssh() drops such names and reports them; the full lists stay the ones
// recorded for a failed negotiation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ssh_session_struct;

namespace orv_ssh::config {

enum class AlgorithmProfile : std::uint8_t { Modern = 0, Legacy = 1 };

// "Modern" or "Legacy".
std::string_view profile_name(AlgorithmProfile profile);

// Algorithm names in order of preference, earlier entries preferred.
struct Preferred {
  std::vector<std::string> kex;
  std::vector<std::string> key;  // host-key algorithms
  std::vector<std::string> cipher;
  std::vector<std::string> mac;
  std::vector<std::string> compression;

  bool operator==(const Preferred&) const = default;
};

Preferred modern_preferred();

// Modern: the modern lists. Legacy: the modern lists with the older key
// exchanges (before the two trailing markers), ciphers and MACs added.
Preferred preferred(AlgorithmProfile profile);

// What build_client_config is built from.
struct ClientConfigOptions {
  std::optional<std::uint32_t> keepalive_interval_secs;  // none: never probe
  std::uint32_t keepalive_count = 0;
  std::uint32_t window_size = 2097152;
  std::uint32_t maximum_packet_size = 32768;
  AlgorithmProfile profile = AlgorithmProfile::Modern;

  bool operator==(const ClientConfigOptions&) const = default;
};

struct ClientConfig {
  Preferred preferred;
  std::uint64_t rekey_bytes_sent = 1073741824;
  std::uint64_t rekey_bytes_received = 1073741824;
  std::uint32_t rekey_secs = 3600;
  std::optional<std::uint32_t> inactivity_timeout_secs;  // always none
  std::optional<std::uint32_t> keepalive_interval_secs;
  std::uint32_t keepalive_max = 1;  // at least 1
  std::uint32_t channel_buffer = 100;
  std::uint32_t gex_min_bits = 3072;
  std::uint32_t gex_preferred_bits = 8192;
  std::uint32_t gex_max_bits = 8192;
  std::uint32_t window_size = 2097152;
  std::uint32_t maximum_packet_size = 32768;
  AlgorithmProfile profile = AlgorithmProfile::Modern;
};

ClientConfig build_client_config(const ClientConfigOptions& options);

// The preference lists as libssh option values (comma-separated, same order).
struct LibsshAlgorithms {
  std::string kex;          // SSH_OPTIONS_KEY_EXCHANGE
  std::string hostkeys;     // SSH_OPTIONS_HOSTKEYS
  std::string ciphers;      // SSH_OPTIONS_CIPHERS_C_S and _S_C
  std::string hmacs;        // SSH_OPTIONS_HMAC_C_S and _S_C
  std::string compression;  // SSH_OPTIONS_COMPRESSION_C_S and _S_C
  std::vector<std::string> dropped;  // names libssh 0.10 cannot be given, in list order
};

LibsshAlgorithms to_libssh(const Preferred& preferred);

// Whether libssh 0.10 accepts the algorithm name in an option value.
bool libssh_knows(std::string_view name);

// Sets the algorithm options and the re-key limits of `config` on a libssh
// session that has not connected yet. On failure, libssh's error text.
std::expected<void, std::string> apply_to_session(ssh_session_struct* session,
                                            const ClientConfig& config);

}  // namespace orv_ssh::config
