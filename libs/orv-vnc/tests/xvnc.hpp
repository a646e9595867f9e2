// A throwaway TigerVNC Xvnc on a free display and loopback port, with the
// security types, password file and certificate a test asks for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/ports.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace vnc_test {

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 200;

class Xvnc {
 public:
  struct Config {
    std::string security_types;
    std::optional<std::string> password;  // written with vncpasswd -f
    bool certificate = false;
  };

  // Does not throw when the server fails to start: a test has to check up() before it connects,
  // and log() then tells why.
  explicit Xvnc(const Config& config) {
    const auto log = dir_ / "xvnc.log";
    std::vector<std::string> extra;
    if (config.password) {
      // The password goes through a file, and the command through a shell, because vncpasswd -f
      // reads standard input and writes standard output.
      test_support::write_file(dir_ / "pw.in", *config.password + "\n");
      const std::string cmd = "vncpasswd -f < '" + (dir_ / "pw.in").string() + "' > '" +
                              (dir_ / "passwd").string() + "'";
      test_support::run({"sh", "-c", cmd}, &log);
      extra.insert(extra.end(), {"-rfbauth", (dir_ / "passwd").string()});
    }
    if (config.certificate) {
      cert_ = dir_ / "cert.pem";
      test_support::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                         (dir_ / "key.pem").string(), "-out", cert_.string(), "-days", "2", "-subj",
                         "/CN=vnc-test"},
                        &log);
      extra.insert(extra.end(), {"-X509Cert", cert_.string(), "-X509Key", (dir_ / "key.pem").string()});
    }
    // Another program may take the display or the port meanwhile: try again.
    for (int attempt = 0; attempt < 20 && !up_; ++attempt) {
      // Spreads parallel test processes over displays 40 to 539. Process 1000 tries 40 + 7000 %
      // 500 = 40 first, then 40 + 7013 % 500 = 53.
      int display = 40 + static_cast<int>((::getpid() * 7 + attempt * 13) % 500);
      // The lock file marks a display in use. Skipping it still uses up one of the 20 attempts.
      if (std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock")) continue;
      port_ = test_support::free_port();
      std::vector<std::string> argv = {"Xvnc", ":" + std::to_string(display), "-rfbport", std::to_string(port_),
                                       "-interface", "127.0.0.1", "-nolisten", "tcp", "-geometry",
                                       std::to_string(kWidth) + "x" + std::to_string(kHeight), "-depth", "24",
                                       "-SecurityTypes", config.security_types, "-PlainUsers", "root"};
      argv.insert(argv.end(), extra.begin(), extra.end());
      process_ = test_support::Process(argv, &log);
      up_ = test_support::comes_up_on(process_, port_);
      // A server that did not answer is stopped before the next attempt replaces it.
      if (!up_) process_.stop();
    }
  }
  ~Xvnc() { process_.stop(); }

  bool up() const { return up_; }
  std::uint16_t port() const { return port_; }
  // Empty unless the configuration asked for a certificate.
  const std::filesystem::path& certificate() const { return cert_; }
  std::string log() const { return test_support::read_file(dir_ / "xvnc.log"); }

 private:
  // Declared before the process, so the directory with its log, password and key files is removed
  // only after the server is gone.
  test_support::ScratchDir dir_;
  test_support::Process process_;
  std::filesystem::path cert_;
  std::uint16_t port_ = 0;
  bool up_ = false;
};

}  // namespace vnc_test
