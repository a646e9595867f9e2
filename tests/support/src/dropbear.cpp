/*
 * Runs a throwaway Dropbear SSH server on loopback, with a host key that is made once, when the
 * object is constructed. start() picks a port, launches the server and waits for its greeting; it
 * refuses when the constructor could not get the key's public line. authorize() adds client keys
 * for the test user, and the log can be read or waited on. Key, pid file and log lie in the
 * object's own folder.
 */
#include "test_support/dropbear.hpp"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "test_support/ports.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/wait.hpp"

namespace test_support {
namespace fs = std::filesystem;

namespace {

// The line dropbearkey prints for the key's public half.
std::string public_line(const fs::path& key, const fs::path& log) {
  const fs::path out = log.parent_path() / "host_key.pub";
  if (!run({"dropbearkey", "-y", "-f", key.string()}, &out)) return {};
  for (const auto& line : read_lines(out)) {
    // dropbearkey prints other lines around the key, such as its fingerprint, so the key is picked
    // by its prefix.
    if (line.starts_with("ssh-") || line.starts_with("ecdsa-")) return line;
  }
  return {};
}

// The server greets as Dropbear: another program may have taken the free
// port meanwhile.
bool greets_as_dropbear(std::uint16_t port) {
  const int fd = connect_loopback(port);
  if (fd < 0) return false;
  std::string got;
  char buf[64];
  pollfd p{fd, POLLIN, 0};
  // The greeting may arrive in pieces, so reading goes on to the first line break; two seconds of
  // silence, a close or an error end it early.
  while (got.find('\n') == std::string::npos && ::poll(&p, 1, 2000) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got.starts_with("SSH-2.0-dropbear");
}

std::mutex authorized_mu;  // one test user's file for every server of the program

}  // namespace

Dropbear::Dropbear(DropbearOptions options) : options_(std::move(options)) {
  const fs::path key = dir() / "host_key";
  const fs::path log = dir() / "dropbearkey.log";
  if (run({"dropbearkey", "-t", options_.host_key_type, "-f", key.string()}, &log)) {
    host_key_line_ = public_line(key, log);
  }
}

Dropbear::~Dropbear() { stop(); }

// Up to three ports are tried, since another program can take one before the server binds it.
bool Dropbear::start() {
  stop();
  if (user() == nullptr || host_key_line_.empty()) return false;
  const fs::path logp = dir() / "dropbear.log";
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = free_port();
    // -F keeps the server in the foreground, so that server_ is the daemon itself; -E sends its
    // messages to stderr instead of syslog.
    std::vector<std::string> argv = {"/usr/sbin/dropbear", "-F", "-E", "-m",
                                     "-r", (dir() / "host_key").string(),
                                     "-P", (dir() / "dropbear.pid").string(),
                                     "-p", "127.0.0.1:" + std::to_string(port_)};
    if (options_.receive_window) argv.insert(argv.end(), {"-W", std::to_string(*options_.receive_window)});
    server_ = Process(argv, &logp);
    if (!server_.running()) return false;
    bool ended = false;
    // The wait also ends when the server exits, so a lost port does not cost the whole limit;
    // `ended` tells that case from a real greeting.
    const bool up = eventually([&] {
      ended = server_.exited();
      return ended || greets_as_dropbear(port_);
    });
    if (up && !ended) return true;
    server_.stop();
  }
  return false;
}

void Dropbear::stop() { server_.stop(); }

std::vector<std::uint8_t> Dropbear::host_key_blob() const { return key_blob(host_key_line_); }

bool Dropbear::authorize(const std::string& public_line) {
  const TestUser* u = user();
  if (u == nullptr) return false;
  const passwd* pw = ::getpwnam(u->name.c_str());
  if (pw == nullptr) return false;
  // Dropbear refuses keys in a file or folder others may write to.
  std::lock_guard lock(authorized_mu);
  const fs::path ssh_dir = fs::path(pw->pw_dir) / ".ssh";
  const fs::path file = ssh_dir / "authorized_keys";
  std::error_code ec;
  fs::create_directories(ssh_dir, ec);
  {
    std::ofstream f(file, std::ios::app);
    f << public_line << "\n";
    if (!f) return false;
  }
  ::chmod(ssh_dir.c_str(), 0700);
  ::chmod(file.c_str(), 0600);
  // The test process may run as another user than the one who logs in, so both are handed over.
  return ::chown(ssh_dir.c_str(), pw->pw_uid, pw->pw_gid) == 0 &&
         ::chown(file.c_str(), pw->pw_uid, pw->pw_gid) == 0;
}

std::string Dropbear::log() const { return read_file(dir() / "dropbear.log"); }

bool Dropbear::wait_for_log(std::string_view needle, std::chrono::milliseconds limit) const {
  return eventually([&] { return log().find(needle) != std::string::npos; }, limit);
}

}  // namespace test_support
