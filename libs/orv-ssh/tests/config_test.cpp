/*
 * Pins the algorithm lists and connection settings a client is built from, then holds them against
 * libssh itself. The first test fixes the content and order of the Modern and Legacy profiles, and
 * the next follows connection options into a ClientConfig. The last two turn profiles into the
 * comma-separated strings libssh takes and try single names on real sessions. Order is part of
 * what is checked, since SSH negotiation favours the names a client lists first.
 */
#include "orv_ssh/config.hpp"

#include <libssh/libssh.h>

#include <gtest/gtest.h>

#include <memory>

#include "orv_ssh/failure.hpp"

namespace orv_ssh::config {
namespace {

TEST(Config, ProfilesListTheirAlgorithms) {
  const Preferred modern = preferred(AlgorithmProfile::Modern);
  const Preferred legacy = preferred(AlgorithmProfile::Legacy);
  EXPECT_EQ(modern, modern_preferred());
  // Sizes are asserted before the code below indexes from the end and steps an iterator back by 2.
  // The 11 modern names are 9 exchanges plus 2 markers; six older ones bring the legacy list to
  // 17.
  ASSERT_EQ(modern.kex.size(), 11u);
  ASSERT_EQ(legacy.kex.size(), 17u);
  EXPECT_EQ(modern.kex.front(), "mlkem768x25519-sha256");
  for (const auto* list : {&modern.kex, &legacy.kex}) {
    EXPECT_EQ((*list)[list->size() - 2], "ext-info-c");
    EXPECT_EQ(list->back(), "kex-strict-c-v00@openssh.com");
  }
  // The legacy list is the modern one with six older exchanges before the markers.
  EXPECT_TRUE(std::equal(modern.kex.begin(), modern.kex.end() - 2, legacy.kex.begin()));
  // The older exchanges fill indexes 9 to 14, right after the 9 shared ones and just before the
  // markers at 15 and 16.
  EXPECT_EQ(legacy.kex[9], "ecdh-sha2-nistp256");
  EXPECT_EQ(legacy.kex[14], "diffie-hellman-group1-sha1");

  EXPECT_EQ(modern.key, legacy.key);
  EXPECT_EQ(modern.key.size(), 7u);
  EXPECT_EQ(modern.compression, legacy.compression);
  EXPECT_EQ(modern.compression, (std::vector<std::string>{"none", "zlib", "zlib@openssh.com"}));

  EXPECT_EQ(modern.cipher.size(), 5u);
  EXPECT_EQ(legacy.cipher.size(), 10u);
  EXPECT_EQ(std::count(modern.cipher.begin(), modern.cipher.end(), "aes128-gcm@openssh.com"), 0);
  // Index 5 is the first place past the length of the modern cipher list, so this fixes where the
  // additions begin.
  EXPECT_EQ(legacy.cipher[5], "aes128-gcm@openssh.com");
  EXPECT_EQ(legacy.cipher.back(), "3des-cbc");
  EXPECT_EQ(modern.mac.size(), 4u);
  EXPECT_EQ(legacy.mac, (std::vector<std::string>{"hmac-sha2-512-etm@openssh.com",
                                                  "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512",
                                                  "hmac-sha2-256", "hmac-sha1-etm@openssh.com",
                                                  "hmac-sha1"}));
}

TEST(Config, ClientConfigFromConnectionOptions) {
  // An interval of zero becomes an empty optional, meaning no keepalive, and a maximum of zero is
  // raised to 1. The pair 30 and 4 further down passes through unchanged.
  const ClientConfig none = build_client_config(failure::ssh_config_options(0, 0, AlgorithmProfile::Legacy));
  EXPECT_FALSE(none.keepalive_interval_secs);
  EXPECT_EQ(none.keepalive_max, 1u);
  EXPECT_EQ(none.profile, AlgorithmProfile::Legacy);
  EXPECT_EQ(none.preferred, preferred(AlgorithmProfile::Legacy));
  // 2097152 is 2 x 1024 x 1024, which equals 64 packets of 32768; 1073741824 is 1024 cubed, and
  // 3600 seconds is one hour.
  EXPECT_EQ(none.window_size, 2097152u);
  EXPECT_EQ(none.maximum_packet_size, 32768u);
  EXPECT_EQ(none.rekey_bytes_sent, 1073741824u);
  EXPECT_EQ(none.rekey_secs, 3600u);
  EXPECT_FALSE(none.inactivity_timeout_secs);
  EXPECT_EQ(none.gex_min_bits, 3072u);

  const ClientConfig some = build_client_config(failure::ssh_config_options(30, 4, AlgorithmProfile::Modern));
  EXPECT_EQ(some.keepalive_interval_secs, 30u);
  EXPECT_EQ(some.keepalive_max, 4u);
  EXPECT_EQ(profile_name(some.profile), "Modern");
}

TEST(Config, LibsshValuesDropWhatTheLibraryLacks) {
  const LibsshAlgorithms modern = to_libssh(preferred(AlgorithmProfile::Modern));
  // All five dropped names come from the key exchange list and keep its order, so 11 minus 5
  // leaves the six exchanges expected next.
  EXPECT_EQ(modern.dropped, (std::vector<std::string>{"mlkem768x25519-sha256",
                                                      "diffie-hellman-group17-sha512",
                                                      "diffie-hellman-group15-sha512", "ext-info-c",
                                                      "kex-strict-c-v00@openssh.com"}));
  EXPECT_EQ(modern.kex,
            "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
            "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,"
            "diffie-hellman-group14-sha256");
  EXPECT_EQ(modern.ciphers,
            "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr");
  EXPECT_EQ(modern.compression, "none,zlib,zlib@openssh.com");
  const LibsshAlgorithms legacy = to_libssh(preferred(AlgorithmProfile::Legacy));
  // Still five: the six older exchanges and the extra ciphers and MACs of this profile all survive
  // the translation.
  EXPECT_EQ(legacy.dropped.size(), 5u);
  EXPECT_NE(legacy.hmacs.find("hmac-sha1-etm@openssh.com,hmac-sha1"), std::string::npos);
}

// The name table agrees with the linked library: each kept name is accepted
// alone, each dropped one is refused alone.
TEST(Config, NameTableMatchesTheLinkedLibrary) {
  const Preferred legacy = preferred(AlgorithmProfile::Legacy);
  // Holds pointers into the Preferred above, which therefore has to outlive this table.
  const std::pair<ssh_options_e, const std::vector<std::string>*> lists[] = {
      {SSH_OPTIONS_KEY_EXCHANGE, &legacy.kex},
      {SSH_OPTIONS_HOSTKEYS, &legacy.key},
      {SSH_OPTIONS_CIPHERS_C_S, &legacy.cipher},
      {SSH_OPTIONS_HMAC_C_S, &legacy.mac},
      {SSH_OPTIONS_COMPRESSION_C_S, &legacy.compression},
  };
  for (const auto& [option, names] : lists) {
    for (const std::string& name : *names) {
      // A new session for each name keeps one option call from influencing the next.
      std::unique_ptr<ssh_session_struct, decltype(&ssh_free)> s(ssh_new(), ssh_free);
      // Names are passed singly because in a joined list an unsupported one could hide behind a
      // supported one.
      const bool accepted = ssh_options_set(s.get(), option, name.c_str()) == SSH_OK;
      EXPECT_EQ(accepted, libssh_knows(name)) << name;
    }
  }
  std::unique_ptr<ssh_session_struct, decltype(&ssh_free)> s(ssh_new(), ssh_free);
  // Default options must yield a configuration that a real session takes as a whole; no connection
  // is made for this.
  EXPECT_TRUE(apply_to_session(s.get(), build_client_config({})).has_value());
}

}  // namespace
}  // namespace orv_ssh::config
