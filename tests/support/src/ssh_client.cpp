/*
 * Sets up the ssh program for tests with a config and a known-hosts file of its own, and builds
 * its command line as words or as one shell string. Host keys are checked strictly, so trust() has
 * to be called for a server before connecting to it.
 */
#include "test_support/ssh_client.hpp"

#include <fstream>

namespace test_support {
namespace fs = std::filesystem;

SshClient::SshClient(const fs::path& dir, const KeyPair& key, const std::string& user)
    : config_(dir / "ssh_config"), known_hosts_(dir / "known_hosts") {
  write_file(known_hosts_, "");
  // BatchMode makes ssh fail instead of asking for a password, and the two identity settings keep
  // keys from a running agent out of the test.
  write_file(config_, "Host *\n"
                      "  User " + user + "\n"
                      "  IdentityFile " + key.private_path.string() + "\n"
                      "  IdentitiesOnly yes\n"
                      "  IdentityAgent none\n"
                      "  BatchMode yes\n"
                      "  StrictHostKeyChecking yes\n"
                      "  UserKnownHostsFile " + known_hosts_.string() + "\n"
                      "  GlobalKnownHostsFile /dev/null\n"
                      "  ConnectTimeout 10\n");
}

void SshClient::trust(const Sshd& sshd) const {
  // ssh looks up a host on a port other than 22 in this bracketed form.
  std::ofstream(known_hosts_, std::ios::app) << "[127.0.0.1]:" << sshd.port() << " " << sshd.host_key_line()
                                             << "\n";
}

std::vector<std::string> SshClient::argv(const Sshd& sshd, const std::vector<std::string>& extra) const {
  // ssh reads options after the host name too, up to the remote command.
  std::vector<std::string> out = {"ssh", "-F", config_.string(), "-p", std::to_string(sshd.port()), "127.0.0.1"};
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::string SshClient::command(const Sshd& sshd, const std::vector<std::string>& extra) const {
  return shell_command(argv(sshd, extra));
}

// Quotes only the words that need it: it's becomes 'it'\''s', and an empty word becomes '' so that
// it still counts as an argument.
std::string shell_command(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& word : argv) {
    if (!out.empty()) out += ' ';
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                "0123456789-_./:=,@%+") == std::string::npos;
    if (plain) {
      out += word;
      continue;
    }
    out += '\'';
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

}  // namespace test_support
