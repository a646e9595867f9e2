/*
 * Puts real programs in front of HTTPS and proxy tests: openssl makes the certificates, socat ends
 * TLS before a plain TCP backend, and tinyproxy serves as a proxy that asks for a password.
 * Certs::make() has to succeed before a TlsFront can use its files. Both servers take a free
 * loopback port in the constructor and wait there until it answers, keeping the outcome in up_.
 */
#include "test_support/web_peers.hpp"

#include "test_support/ports.hpp"
#include "test_support/wait.hpp"

namespace test_support {

std::string Certs::ca_pem() const { return read_file(dir_ / "ca.pem"); }

bool Certs::make() {
  const auto d = dir_.path().string();
  const auto sh = [&](const std::string& cmd) { return run({"sh", "-c", "cd '" + d + "' && " + cmd}); };
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2";
  // The signing requests below carry only a CN, so the alternative names enter through these files
  // at signing.
  write_file(dir_ / "good.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  write_file(dir_ / "wrong.ext", "subjectAltName=DNS:wrong.example\n");
  // The CA comes first because both signed certificates need its key, and the first failing step
  // ends the chain. self.pem is signed by its own key, so trusting ca.pem does not cover it.
  return sh("openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -subj /CN=TestCA") &&
         sh("openssl req " + ec + " -keyout good.key -out good.csr -subj /CN=localhost") &&
         sh("openssl x509 -req -in good.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-out good.pem -extfile good.ext") &&
         sh("openssl req " + ec + " -keyout wrong.key -out wrong.csr -subj /CN=wrong.example") &&
         sh("openssl x509 -req -in wrong.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-out wrong.pem -extfile wrong.ext") &&
         sh("openssl req -x509 " + ec + " -keyout self.key -out self.pem -subj /CN=localhost "
            "-addext subjectAltName=IP:127.0.0.1");
}

TlsFront::TlsFront(const Certs& certs, const std::string& cert, std::uint16_t backend) {
  port_ = free_port();
  // With fork, socat goes on listening after a connection, the first of which is the tcp_open
  // probe below; verify=0 asks clients for no certificate.
  proc_ = Process({"socat",
                   "OPENSSL-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                       (certs / (cert + ".pem").c_str()).string() + ",key=" + (certs / (cert + ".key").c_str()).string(),
                   "TCP:127.0.0.1:" + std::to_string(backend)});
  up_ = eventually([&] { return tcp_open(port_); });
}

std::string TlsFront::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

Tinyproxy::Tinyproxy() {
  port_ = free_port();
  write_file(dir_ / "tinyproxy.conf", "Port " + std::to_string(port_) +
                                          "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Info\n"
                                          "BasicAuth user proxy-pw-51\nDisableViaHeader Yes\n");
  // This local hides the log() method, hence this->log() in the wait below.
  const auto log = dir_ / "tinyproxy.log";
  proc_ = Process({"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()}, &log);
  // The probe's own connection is logged a moment later; wait for it, so that
  // a test reading the log from here on sees only its own requests.
  up_ = eventually([&] { return tcp_open(port_); }) &&
        eventually([&] { return this->log().find("closed socket before read") != std::string::npos; });
}

std::string Tinyproxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Tinyproxy::log() const { return read_file(dir_ / "tinyproxy.log"); }

}  // namespace test_support
