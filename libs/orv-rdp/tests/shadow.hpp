// A throwaway FreeRDP shadow server sharing a fresh Xvfb display, on a free
// loopback port, with TLS only or NLA against a SAM file of one user. HOME
// points into a scratch folder for the test, so neither the server's
// certificate nor anything the client library writes lands in the real one.
#pragma once

#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orv_vnc/io.hpp"
#include "test_support/ports.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"
#include "test_support/xvfb.hpp"

namespace rdp_test {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 480;
inline constexpr const char* kUser = "tester";
inline constexpr const char* kPassword = "s3cret-pass";

class Shadow {
 public:
  enum class Security { Tls, Nla };

  explicit Shadow(Security security) : home_(dir_.path().string()), home_env_("HOME", home_) {
    // The client library writes to its socket with write(2), which raises
    // SIGPIPE once this server has dropped the connection: the test ignores
    // it, as the program does.
    ::signal(SIGPIPE, SIG_IGN);
    const auto log = dir_ / "shadow.log";
    std::vector<std::string> sec = {"-auth", "/sec:tls"};
    if (security == Security::Nla) {
      test_support::run({"sh", "-c", "winpr-hash -u " + std::string(kUser) + " -p " + kPassword + " -f sam > '" +
                                         (dir_ / "sam").string() + "'"},
                        &log);
      sec = {"+auth", "/sec:nla", "/sam-file:" + (dir_ / "sam").string()};
    }
    // A port taken by another test between its choice and the server's bind
    // is a failed start: another port is tried.
    for (int attempt = 0; attempt < 20 && !up_; ++attempt) {
      if (!xvfb_.start(kWidth, kHeight, &log)) continue;
      display_ = xvfb_.display();
      port_ = test_support::free_port();
      std::vector<std::string> argv = {"env", "DISPLAY=" + display_, "freerdp-shadow-cli",
                                       "/port:" + std::to_string(port_), "/bind-address:127.0.0.1"};
      argv.insert(argv.end(), sec.begin(), sec.end());
      server_ = test_support::Process(argv, &log);
      up_ = test_support::comes_up_on(server_, port_);
      if (!up_) {
        server_.stop();
        xvfb_.stop();
      }
    }
  }
  ~Shadow() {
    server_.stop();
    xvfb_.stop();
  }

  bool up() const { return up_; }
  const std::string& display() const { return display_; }
  std::uint16_t port() const { return port_; }
  std::string log() const { return test_support::read_file(dir_ / "shadow.log"); }

  // SHA-256 of the DER of the certificate the server made for itself.
  std::optional<orv_vnc::negotiate::Fingerprint> fingerprint() const {
    const std::string pem = test_support::read_file(dir_ / ".config/freerdp/shadow/shadow.crt");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                     X509_free);
    if (!cert) return std::nullopt;
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert.get(), &der);
    orv_vnc::negotiate::Fingerprint fp{};
    SHA256(der, static_cast<std::size_t>(n), fp.data());
    OPENSSL_free(der);
    return fp;
  }

 private:
  test_support::ScratchDir dir_;
  std::string home_;
  test_support::ScopedEnv home_env_;
  test_support::Xvfb xvfb_;
  test_support::Process server_;
  std::string display_;
  std::uint16_t port_ = 0;
  bool up_ = false;
};

}  // namespace rdp_test
