// Peers of HTTP tests: certificates from a throwaway openssl CA, socat
// terminating TLS in front of a plain port (a server, or a proxy, which then
// becomes an https proxy), and tinyproxy asking for a user and password.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace test_support {

// A test CA; "good" is a server certificate it signed for 127.0.0.1 and
// localhost, "wrong" one it signed for another name, "self" a self-signed
// one for 127.0.0.1.
class Certs {
 public:
  std::filesystem::path operator/(const char* name) const { return dir_ / name; }
  std::string ca_pem() const;
  // Makes them; false when openssl failed.
  bool make();

 private:
  ScratchDir dir_{"web-certs"};
};

// socat terminating TLS with the certificate `cert` ("good", "wrong" or
// "self") in front of a plain loopback port.
class TlsFront {
 public:
  TlsFront(const Certs& certs, const std::string& cert, std::uint16_t backend);
  bool up() const { return up_; }
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const;

 private:
  std::uint16_t port_ = 0;
  Process proc_;
  bool up_ = false;
};

// tinyproxy that asks for user "user" and password "proxy-pw-51".
class Tinyproxy {
 public:
  Tinyproxy();
  bool up() const { return up_; }
  std::uint16_t port() const { return port_; }
  std::string url() const;
  std::string log() const;

 private:
  ScratchDir dir_{"web-proxy"};
  std::uint16_t port_ = 0;
  Process proc_;
  bool up_ = false;
};

}  // namespace test_support
