#include "orv_ssh/config.hpp"

#include <libssh/libssh.h>

#include <algorithm>
#include <array>

namespace orv_ssh::config {
namespace {

constexpr std::string_view kExtInfo = "ext-info-c";
constexpr std::string_view kStrictKex = "kex-strict-c-v00@openssh.com";

// Every name of both profiles that libssh 0.10 accepts as an option value.
constexpr std::array<std::string_view, 31> kLibsshNames = {
    "curve25519-sha256",
    "curve25519-sha256@libssh.org",
    "diffie-hellman-group-exchange-sha256",
    "diffie-hellman-group18-sha512",
    "diffie-hellman-group16-sha512",
    "diffie-hellman-group14-sha256",
    "ecdh-sha2-nistp256",
    "ecdh-sha2-nistp384",
    "ecdh-sha2-nistp521",
    "diffie-hellman-group14-sha1",
    "diffie-hellman-group-exchange-sha1",
    "diffie-hellman-group1-sha1",
    "ssh-ed25519",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "rsa-sha2-512",
    "rsa-sha2-256",
    "ssh-rsa",
    "chacha20-poly1305@openssh.com",
    "aes256-gcm@openssh.com",
    "aes128-gcm@openssh.com",
    "aes256-ctr",
    "aes192-ctr",
    "aes128-ctr",
    "aes256-cbc",
    "aes192-cbc",
    "aes128-cbc",
    "3des-cbc",
    "hmac-sha2-512-etm@openssh.com",
    "hmac-sha2-256-etm@openssh.com",
};
constexpr std::array<std::string_view, 7> kLibsshMoreNames = {
    "hmac-sha2-512", "hmac-sha2-256", "hmac-sha1-etm@openssh.com", "hmac-sha1",
    "none",          "zlib",          "zlib@openssh.com",
};

std::vector<std::string> strings(std::initializer_list<std::string_view> names) {
  return {names.begin(), names.end()};
}

void append(std::vector<std::string>& to, std::initializer_list<std::string_view> names) {
  to.insert(to.end(), names.begin(), names.end());
}

std::string joined(const std::vector<std::string>& names, std::vector<std::string>& dropped) {
  std::string out;
  for (const std::string& name : names) {
    if (!libssh_knows(name)) {
      dropped.push_back(name);
      continue;
    }
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

}  // namespace

std::string_view profile_name(AlgorithmProfile profile) {
  return profile == AlgorithmProfile::Legacy ? "Legacy" : "Modern";
}

Preferred modern_preferred() {
  Preferred p;
  p.kex = strings({"mlkem768x25519-sha256", "curve25519-sha256", "curve25519-sha256@libssh.org",
                   "diffie-hellman-group-exchange-sha256", "diffie-hellman-group18-sha512",
                   "diffie-hellman-group17-sha512", "diffie-hellman-group16-sha512",
                   "diffie-hellman-group15-sha512", "diffie-hellman-group14-sha256", kExtInfo,
                   kStrictKex});
  p.key = strings({"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                   "ecdsa-sha2-nistp521", "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"});
  p.cipher = strings({"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes256-ctr",
                      "aes192-ctr", "aes128-ctr"});
  p.mac = strings({"hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com",
                   "hmac-sha2-512", "hmac-sha2-256"});
  p.compression = strings({"none", "zlib", "zlib@openssh.com"});
  return p;
}

Preferred preferred(AlgorithmProfile profile) {
  Preferred p = modern_preferred();
  if (profile == AlgorithmProfile::Modern) return p;
  // The two markers stay last.
  p.kex.resize(p.kex.size() - 2);
  append(p.kex, {"ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521",
                 "diffie-hellman-group14-sha1", "diffie-hellman-group-exchange-sha1",
                 "diffie-hellman-group1-sha1", kExtInfo, kStrictKex});
  append(p.cipher, {"aes128-gcm@openssh.com", "aes256-cbc", "aes192-cbc", "aes128-cbc", "3des-cbc"});
  append(p.mac, {"hmac-sha1-etm@openssh.com", "hmac-sha1"});
  return p;
}

ClientConfig build_client_config(const ClientConfigOptions& options) {
  ClientConfig c;
  c.preferred = preferred(options.profile);
  c.keepalive_interval_secs = options.keepalive_interval_secs;
  c.keepalive_max = std::max<std::uint32_t>(options.keepalive_count, 1);
  c.window_size = options.window_size;
  c.maximum_packet_size = options.maximum_packet_size;
  c.profile = options.profile;
  return c;
}

bool libssh_knows(std::string_view name) {
  return std::find(kLibsshNames.begin(), kLibsshNames.end(), name) != kLibsshNames.end() ||
         std::find(kLibsshMoreNames.begin(), kLibsshMoreNames.end(), name) !=
             kLibsshMoreNames.end();
}

LibsshAlgorithms to_libssh(const Preferred& preferred) {
  LibsshAlgorithms out;
  out.kex = joined(preferred.kex, out.dropped);
  out.hostkeys = joined(preferred.key, out.dropped);
  out.ciphers = joined(preferred.cipher, out.dropped);
  out.hmacs = joined(preferred.mac, out.dropped);
  out.compression = joined(preferred.compression, out.dropped);
  return out;
}

std::expected<void, std::string> apply_to_session(ssh_session_struct* session,
                                                  const ClientConfig& config) {
  const LibsshAlgorithms algos = to_libssh(config.preferred);
  const std::pair<ssh_options_e, const std::string*> lists[] = {
      {SSH_OPTIONS_KEY_EXCHANGE, &algos.kex},          {SSH_OPTIONS_HOSTKEYS, &algos.hostkeys},
      {SSH_OPTIONS_CIPHERS_C_S, &algos.ciphers},       {SSH_OPTIONS_CIPHERS_S_C, &algos.ciphers},
      {SSH_OPTIONS_HMAC_C_S, &algos.hmacs},            {SSH_OPTIONS_HMAC_S_C, &algos.hmacs},
      {SSH_OPTIONS_COMPRESSION_C_S, &algos.compression},
      {SSH_OPTIONS_COMPRESSION_S_C, &algos.compression},
  };
  for (const auto& [option, value] : lists) {
    if (ssh_options_set(session, option, value->c_str()) != SSH_OK) {
      return std::unexpected(std::string(ssh_get_error(session)));
    }
  }
  // libssh counts one re-key limit for both directions.
  const std::uint64_t bytes = std::min(config.rekey_bytes_sent, config.rekey_bytes_received);
  const std::uint32_t secs = config.rekey_secs;
  if (ssh_options_set(session, SSH_OPTIONS_REKEY_DATA, &bytes) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &secs) != SSH_OK) {
    return std::unexpected(std::string(ssh_get_error(session)));
  }
  return {};
}

}  // namespace orv_ssh::config
