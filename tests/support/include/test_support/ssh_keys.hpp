// Client keys and certificates made with ssh-keygen.
#pragma once

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A key pair: `private_path` and `private_path`.pub.
struct KeyPair {
  std::filesystem::path private_path;
  std::string public_line;  // "<type> <base64> <comment>"
};

// `type` is "ed25519", "ecdsa" or "rsa"; an empty passphrase makes a plain
// key. The comment is `name`. An empty public_line tells that it failed.
KeyPair make_key(const std::filesystem::path& dir, const std::string& name, const std::string& type,
                 const std::string& passphrase = "");

// The key blob (SSH wire form) of a public key line "<type> <base64> ...";
// empty when the line has no key.
std::vector<std::uint8_t> key_blob(std::string_view public_line);

struct CertOptions {
  std::string identity = "test-cert";
  std::vector<std::string> principals{};  // none: sshd refuses it for logins
  std::string validity = "-5m:+1h";       // ssh-keygen -V
  std::vector<std::string> options{};     // ssh-keygen -O, e.g. "no-pty"
};

// A certificate authority for user keys, its key kept in `dir`.
class UserCa {
 public:
  explicit UserCa(const std::filesystem::path& dir, const std::string& name = "user_ca");

  const KeyPair& key() const { return key_; }
  // Signs `user`'s public key; the certificate is `user`.private_path
  // + "-cert.pub", where OpenSSH clients look for it. Nothing when
  // ssh-keygen refused (see its output in `dir`/`name`.log).
  std::optional<std::filesystem::path> sign(const KeyPair& user, const CertOptions& options = {}) const;
  // The sshd_config line that trusts this authority for user logins.
  std::string sshd_line() const;

 private:
  KeyPair key_;
  std::filesystem::path log_;
};

}  // namespace test_support
