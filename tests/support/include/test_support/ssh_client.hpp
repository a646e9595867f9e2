// The OpenSSH client as a peer of the tests: a configuration that reaches
// test servers without asking anything and without reading the user's own
// configuration, keys, agent or known hosts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"

namespace test_support {

class SshClient {
 public:
  // Writes `dir`/ssh_config (logging in as `user` with `key` only) and an
  // empty `dir`/known_hosts.
  SshClient(const std::filesystem::path& dir, const KeyPair& key, const std::string& user);

  // Adds `sshd`'s current host key to the known hosts.
  void trust(const Sshd& sshd) const;

  const std::filesystem::path& config() const { return config_; }
  const std::filesystem::path& known_hosts() const { return known_hosts_; }
  // `ssh` with this configuration to `sshd`, followed by `extra` (more
  // options such as -J or -W, then the remote command); the configuration
  // reaches jump hosts too.
  std::vector<std::string> argv(const Sshd& sshd, const std::vector<std::string>& extra = {}) const;
  // The same as one shell command line, for proxy commands.
  std::string command(const Sshd& sshd, const std::vector<std::string>& extra = {}) const;

 private:
  std::filesystem::path config_;
  std::filesystem::path known_hosts_;
};

// `argv` as one POSIX shell command line, each word single-quoted where it
// needs to be.
std::string shell_command(const std::vector<std::string>& argv);

}  // namespace test_support
