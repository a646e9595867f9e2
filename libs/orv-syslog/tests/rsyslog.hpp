// Test peers: a private rsyslogd on loopback (UDP, TCP and TLS inputs, each
// written to its own file) with a throwaway CA made by openssl, plus the
// small helpers the tests share.
#pragma once

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "orv_log/secret.hpp"
#include "test_support/ports.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace orv_syslog::testing {

using TempDir = test_support::ScratchDir;
using test_support::Process;
using test_support::free_port;
using test_support::read_file;
using test_support::read_lines;
using test_support::tcp_open;

class MemorySealer final : public orv_log::secret::Sealer {
 public:
  // Tests clear this to imitate a missing secret store; seal and open then both return an error.
  std::atomic<bool> available{true};
  bool is_available() const override { return available.load(); }
  std::expected<orv_log::secret::Bytes, std::string> seal(std::span<const std::uint8_t> p) const override {
    if (!available) return std::unexpected(std::string("no secret store"));
    orv_log::secret::Bytes out{'M'};
    for (auto b : p) out.push_back(static_cast<std::uint8_t>(b ^ 0x5A));
    return out;
  }
  std::expected<orv_log::secret::WipedBytes, std::string> open(std::span<const std::uint8_t> b) const override {
    // The empty check must come before b[0] is read. The marker makes data that seal did not write
    // fail instead of opening as garbage.
    if (!available || b.empty() || b[0] != 'M') return std::unexpected(std::string("cannot open"));
    // One byte shorter than the input because the marker is dropped; a lone 'M' opens to an empty
    // secret.
    orv_log::secret::WipedBytes out(b.size() - 1);
    for (std::size_t i = 1; i < b.size(); ++i) out.data()[i - 1] = static_cast<std::uint8_t>(b[i] ^ 0x5A);
    return out;
  }
};


// How many lines of `path` hold `marker`, once `n` of them do or `limit` has
// passed: the receiver's files are shared by the tests, so a count of all
// lines says nothing about one test's.
inline std::size_t wait_marked(const std::filesystem::path& path, const std::string& marker, std::size_t n,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::size_t count = 0;
    // The comparison adds 0 or 1, so a line holding the marker twice counts once. The file is read
    // again from the start in each round, so the count never adds up across rounds.
    for (const auto& line : read_lines(path)) count += line.find(marker) != std::string::npos;
    // On a timeout the smaller count is returned, so the caller has to compare it with `n`. It can
    // also exceed `n` when more lines have already arrived, which lets a test notice duplicates.
    if (count >= n || std::chrono::steady_clock::now() > until) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// True only for exit status 0. In a "cd ... && openssl ..." command the redirection applies to
// openssl alone, so its output is hidden while a failing cd still prints its error.
inline bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A CA, a server certificate for localhost and 127.0.0.1, a second
// unrelated CA, and a client certificate whose key is encrypted.
struct Certs {
  std::filesystem::path dir;
  // make() encrypts the client key with this, so a change has to come before that call; tests that
  // load the key need the same value.
  std::string client_pass = "client-pass-1";

  std::filesystem::path ca() const { return dir / "ca.pem"; }
  std::filesystem::path other_ca() const { return dir / "other-ca.pem"; }
  std::filesystem::path server_cert() const { return dir / "server.pem"; }
  std::filesystem::path server_key() const { return dir / "server.key"; }
  std::filesystem::path client_cert() const { return dir / "client.pem"; }
  std::filesystem::path client_key() const { return dir / "client.key"; }

  // Needs `dir` to exist. The order matters: the CA comes first because it signs both the server
  // and the client request, and each request must exist before it is signed. The && chain stops at
  // the first failing command. The other CA signs nothing here, so a client trusting only that one
  // cannot verify the server.
  bool make() {
    auto d = dir.string();
    // "-nodes" leaves the new keys unencrypted, so neither openssl nor rsyslogd stops to ask for a
    // passphrase.
    auto ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    // Both names are listed because clients check the name or address they connected to. The
    // temporary stream closes at the end of the statement, so the file is complete before openssl
    // reads it.
    std::ofstream(dir / "server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
    std::ofstream(dir / "client.ext") << "extendedKeyUsage=clientAuth\n";
    return run(fmt::format("cd {} && openssl req -x509 {} -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA", d, ec)) &&
           run(fmt::format("cd {} && openssl req -x509 {} -keyout other.key -out other-ca.pem -days 2 -subj /CN=Other", d, ec)) &&
           run(fmt::format("cd {} && openssl req {} -keyout server.key -out server.csr -subj /CN=localhost", d, ec)) &&
           run(fmt::format("cd {} && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                           "-out server.pem -days 2 -extfile server.ext", d)) &&
           run(fmt::format("cd {} && openssl req {} -keyout client.plain -out client.csr -subj /CN=varnhelm", d, ec)) &&
           run(fmt::format("cd {} && openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                           "-out client.pem -days 2 -extfile client.ext", d)) &&
           run(fmt::format("cd {} && openssl pkey -in client.plain -aes256 -passout pass:{} -out client.key", d,
                           client_pass));
  }
};

class Rsyslog {
 public:
  // Chosen anew by each start attempt, so read them only after start() has returned true.
  std::uint16_t udp_port = 0, tcp_port = 0, tls_port = 0;

  // Starts rsyslogd in the foreground; false when it does not come up. A
  // port another program took between its choice and the server's bind is a
  // failed start: other ports are tried.
  bool start(const std::filesystem::path& dir, const Certs& certs) {
    dir_ = dir;
    // rsyslogd is given this folder as its workDirectory, so it has to exist before the first
    // attempt.
    std::filesystem::create_directories(dir / "work");
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (start_once(dir, certs)) return true;
      // Ends a server that is still running but not fully up before the next attempt rewrites its
      // configuration and replaces `server_`.
      server_.stop();
    }
    return false;
  }

  std::filesystem::path out(const char* name) const { return dir_ / name; }

 private:
  bool start_once(const std::filesystem::path& dir, const Certs& certs) {
    // UDP and TCP ports are separate spaces, so this number may equal one of the TCP ports without
    // a clash.
    udp_port = free_port(SOCK_DGRAM);
    tcp_port = free_port(SOCK_STREAM);
    tls_port = free_port(SOCK_STREAM);
    std::ofstream conf(dir / "rsyslog.conf");
    // Doubled braces come out as single ones after formatting, and the raw string passes "\n" on
    // for rsyslog to interpret. Each input has its own ruleset and file, so the file shows which
    // transport a message took. Asynchronous writing is off and output is flushed at the end of
    // each transaction, so wait_marked sees lines promptly. The TLS input accepts only clients
    // whose certificate is valid under the test CA, whatever name it carries.
    conf << fmt::format(R"(global(workDirectory="{work}" maxMessageSize="256k"
       defaultNetstreamDriverCAFile="{ca}" defaultNetstreamDriverCertFile="{cert}"
       defaultNetstreamDriverKeyFile="{key}")
module(load="imudp")
module(load="imtcp" maxSessions="20")
template(name="msgonly" type="string" string="%msg%\n")
ruleset(name="udp") {{ action(type="omfile" file="{dir}/udp.log" template="msgonly" asyncWriting="off" flushOnTXEnd="on") }}
ruleset(name="tcp") {{ action(type="omfile" file="{dir}/tcp.log" template="msgonly" asyncWriting="off" flushOnTXEnd="on") }}
ruleset(name="tls") {{ action(type="omfile" file="{dir}/tls.log" template="msgonly" asyncWriting="off" flushOnTXEnd="on") }}
input(type="imudp" address="127.0.0.1" port="{udp}" ruleset="udp")
input(type="imtcp" address="127.0.0.1" port="{tcp}" ruleset="tcp")
input(type="imtcp" address="127.0.0.1" port="{tls}" ruleset="tls" streamDriver.name="gtls" streamDriver.mode="1"
      streamDriver.authMode="x509/certvalid")
)",
                        fmt::arg("work", (dir / "work").string()), fmt::arg("ca", certs.ca().string()),
                        fmt::arg("cert", certs.server_cert().string()), fmt::arg("key", certs.server_key().string()),
                        fmt::arg("dir", dir.string()), fmt::arg("udp", udp_port), fmt::arg("tcp", tcp_port),
                        fmt::arg("tls", tls_port));
    // Flushes the text to disk; otherwise rsyslogd could read an empty or cut-off configuration.
    conf.close();
    const std::filesystem::path log = dir / "rsyslogd.out";
    // "-n" keeps rsyslogd from moving to the background, so the process started here is the one
    // that owns the ports. The pid file of its own keeps it apart from a system-wide rsyslogd.
    server_ = Process({"/usr/sbin/rsyslogd", "-n", "-f", (dir / "rsyslog.conf").string(), "-i",
                       (dir / "rsyslogd.pid").string()},
                      &log);
    // Asks whether this very process listens on all three ports. A mere connection test would also
    // succeed against another program that had taken one of them.
    const auto up = [&] {
      const pid_t pid = server_.pid();
      return test_support::listens(pid, udp_port, SOCK_DGRAM) && test_support::listens(pid, tcp_port) &&
             test_support::listens(pid, tls_port);
    };
    // The wait also ends when the server exits, so a failed bind leads to a new attempt without
    // using up the 30 seconds. For that reason a finished wait is not yet success, and both
    // conditions are checked again.
    return test_support::eventually([&] { return up() || server_.exited(); }, std::chrono::seconds(30)) &&
           server_.running() && up();
  }

  std::filesystem::path dir_;
  Process server_;
};

}  // namespace orv_syslog::testing
