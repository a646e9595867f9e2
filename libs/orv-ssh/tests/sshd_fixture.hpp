// Real OpenSSH peers for the tests: an sshd on a free loopback port with its
// own configuration and host keys in a temporary folder, client key pairs,
// an ssh-agent, a throwaway login user with a known password, and a silent
// listener that accepts TCP connections and never speaks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv_ssh::testing {

// A folder removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a program to its end; true when it exited with code 0. Output goes to
// `log` (appended) when given, else nowhere.
bool run(const std::vector<std::string>& argv, const std::filesystem::path* log = nullptr);

// A key pair made with ssh-keygen: `private_path` and `private_path`.pub.
struct KeyPair {
  std::filesystem::path private_path;
  std::string public_line;  // "<type> <base64> <comment>"
};
// `type` is "ed25519", "ecdsa" or "rsa"; an empty passphrase makes a plain key.
KeyPair make_key(const std::filesystem::path& dir, const std::string& name,
                 const std::string& type, const std::string& passphrase = "");

// A free TCP port on 127.0.0.1 (bound and released; a race with other
// programs is possible but unlikely).
std::uint16_t free_port();

// The login user for password and keyboard-interactive tests, made once per
// test binary (useradd + chpasswd) and removed at exit. Needs root.
struct TestUser {
  std::string name;
  std::string password;
};
// Nothing when not running as root or useradd failed.
const TestUser* test_user();

// Which user the publickey tests log in as (the user running the tests).
std::string current_user();

struct SshdOptions {
  std::string host_key_type = "ed25519";
  // Lines added to sshd_config after the defaults (later settings of the same
  // keyword do not override earlier ones in sshd, so the defaults avoid them).
  std::vector<std::string> extra{};
  bool password = false;              // PasswordAuthentication
  bool keyboard_interactive = false;  // KbdInteractiveAuthentication with PAM
  bool publickey = true;
  bool tcp_forwarding = true;
  std::optional<std::string> authentication_methods{};
};

class Sshd {
 public:
  explicit Sshd(SshdOptions options = {});
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  // Writes the configuration and starts the server; false when it did not
  // come up within a few seconds (see log()).
  bool start();
  void stop();
  // Stops (or resumes) the server and its session processes: a peer that no
  // longer answers.
  void freeze(bool frozen);

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The host public key blob (SSH wire form) of the current host key.
  std::vector<std::uint8_t> host_key_blob() const;
  // Replaces the host key with a new one (restart to take effect).
  void regenerate_host_key();
  // Appends a public key line to the authorized keys file.
  void authorize(const std::string& public_line);
  std::string log() const;

 private:
  void write_config();

  SshdOptions options_;
  TempDir dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// An ssh-agent on a socket in a temporary folder, killed at the end.
class Agent {
 public:
  Agent();
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  bool start();
  bool add(const KeyPair& key);
  const std::filesystem::path& socket() const { return socket_; }

 private:
  TempDir dir_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

// A TCP listener on 127.0.0.1 that accepts connections and never writes.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Sets an environment variable for the scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace orv_ssh::testing
