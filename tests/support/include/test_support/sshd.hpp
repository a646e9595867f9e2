// A throwaway OpenSSH server for one test: its own configuration, host key,
// authorized keys and log in a scratch folder, on a free loopback port,
// stopped with its sessions when the object goes; and the users it logs in.
// Its logins start with HOME set to an empty folder of its own (a SetEnv of
// HOME among the extra lines wins), so no user's start-up files run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace test_support {

struct SshdOptions {
  std::string host_key_type = "ed25519";
  // Lines written to sshd_config before the defaults: sshd keeps the first
  // value of a keyword, so these win over the defaults below.
  std::vector<std::string> extra{};
  bool password = false;              // PasswordAuthentication
  bool keyboard_interactive = false;  // KbdInteractiveAuthentication with PAM
  bool publickey = true;
  bool tcp_forwarding = true;
  std::optional<std::string> authentication_methods{};
  // The command line of the "sftp" subsystem.
  std::string sftp_subsystem = "internal-sftp";
};

class Sshd {
 public:
  explicit Sshd(SshdOptions options = {});
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  // Writes the configuration and starts the server; false when it did not
  // come up (see log()). A new start after stop() takes a new port.
  bool start();
  void stop();
  // Stops (or resumes) the server and its session processes: a peer that no
  // longer answers.
  void freeze(bool frozen);

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path host_key_path() const { return dir() / "host_key"; }
  // HOME of its logins, unless the options set another.
  std::filesystem::path home() const { return dir() / "home"; }
  // The host public key blob (SSH wire form) of the current host key.
  std::vector<std::uint8_t> host_key_blob() const;
  // The current host public key line, "<type> <base64> <comment>".
  std::string host_key_line() const;
  // Replaces the host key with a new one (restart to take effect).
  void regenerate_host_key();
  // Appends a public key line to the authorized keys file.
  void authorize(const std::string& public_line);

  // Everything the server has logged so far (LogLevel VERBOSE unless the
  // options say otherwise).
  std::string log() const;
  // Waits until the log holds `needle`: sshd writes a session's lines after
  // the client has already seen its result.
  bool wait_for_log(std::string_view needle,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void write_config();

  SshdOptions options_;
  ScratchDir dir_{"sshd"};
  std::uint16_t port_ = 0;
  Process server_;
};

// The login user for password and keyboard-interactive tests, made once per
// test program (useradd + chpasswd) and removed at exit. Needs root.
struct TestUser {
  std::string name;
  std::string password;
};
// Nothing when not running as root or useradd failed.
const TestUser* test_user();

// The user running the tests, whom publickey tests log in as.
std::string current_user();

}  // namespace test_support
