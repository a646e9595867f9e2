#include "test_support/sshd.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "test_support/ports.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/wait.hpp"

namespace test_support {
namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> dist(0, 0xffffff);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06x", dist(rd));
  return buf;
}

bool make_host_key(const fs::path& key, const std::string& type) {
  return run({"ssh-keygen", "-q", "-t", type, "-N", "", "-f", key.string()});
}

// Test programs run side by side, and the user tools fail while another one
// holds the password file's lock: a few tries.
bool retried(const std::vector<std::string>& argv) {
  for (int i = 0; i < 20; ++i) {
    if (run(argv)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

struct UserHolder {
  std::optional<TestUser> user;
  ~UserHolder() {
    if (user) retried({"/usr/sbin/userdel", "-r", "-f", user->name});
  }
};

}  // namespace

Sshd::Sshd(SshdOptions options) : options_(std::move(options)) {
  make_host_key(host_key_path(), options_.host_key_type);
  write_file(dir() / "authorized_keys", "");
  // Every user the tests log in as may write there, as in a home of its own.
  fs::create_directories(home());
  ::chmod(home().c_str(), 01777);
  // Logins as another user read the authorized keys after dropping root.
  ::chmod((dir() / "authorized_keys").c_str(), 0644);
  ::chmod(dir().c_str(), 0755);
}

Sshd::~Sshd() { stop(); }

void Sshd::write_config() {
  // Logins start in an empty home: the start-up files of the machine's own
  // user can take a lock per login (a shell tool's rehash, waited on for up
  // to a minute, and left taken by a login killed while it held it), which
  // stalls parallel test programs. sshd keeps only its first SetEnv line, so
  // HOME joins the options' own unless they set it.
  const std::string home_env = "HOME=" + home().string();
  bool setenv_written = false;
  std::ofstream f(dir() / "sshd_config");
  for (const auto& line : options_.extra) {
    if (!setenv_written && line.starts_with("SetEnv ")) {
      setenv_written = true;
      f << line << (line.find(" HOME=") == std::string::npos ? " " + home_env : "") << "\n";
    } else {
      f << line << "\n";
    }
  }
  if (!setenv_written) f << "SetEnv " << home_env << "\n";
  if (options_.authentication_methods) {
    f << "AuthenticationMethods " << *options_.authentication_methods << "\n";
  }
  f << "HostKey " << host_key_path().string() << "\n"
    << "PidFile none\n"
    << "ListenAddress 127.0.0.1\n"
    // A remote forward to port 0 takes its port on one family and reuses it
    // on the other; where that port is busy on IPv4 on a loaded machine, the
    // forward listens on ::1 alone, out of reach of the tests' IPv4 clients.
    << "AddressFamily inet\n"
    << "StrictModes no\n"
    << "PermitRootLogin yes\n"
    << "AuthorizedKeysFile " << (dir() / "authorized_keys").string() << "\n"
    << "PubkeyAuthentication " << (options_.publickey ? "yes" : "no") << "\n"
    << "PasswordAuthentication " << (options_.password ? "yes" : "no") << "\n"
    << "KbdInteractiveAuthentication " << (options_.keyboard_interactive ? "yes" : "no") << "\n"
    << "UsePAM " << (options_.keyboard_interactive ? "yes" : "no") << "\n"
    << "AllowTcpForwarding " << (options_.tcp_forwarding ? "yes" : "no") << "\n"
    << "AllowAgentForwarding yes\n"
    << "AcceptEnv LANG LC_* ORV_*\n"
    << "PrintMotd no\n"
    << "PrintLastLog no\n"
    << "UseDNS no\n"
    << "LogLevel VERBOSE\n"
    << "Subsystem sftp " << options_.sftp_subsystem << "\n";
}

bool Sshd::start() {
  stop();
  std::error_code ec;
  fs::create_directories("/run/sshd", ec);  // the privilege separation folder
  write_config();
  const fs::path logp = dir() / "sshd.log";
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = free_port();
    server_ = Process({"/usr/sbin/sshd", "-D", "-e", "-f", (dir() / "sshd_config").string(), "-p",
                       std::to_string(port_)},
                      &logp);
    if (!server_.running()) return false;
    // Our own server's word that it listens: another program may have taken
    // the port meanwhile, and then a connection would reach that one.
    const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
    bool ended = false;
    const bool up = eventually([&] {
      ended = server_.exited();
      return ended || (log().find(listening) != std::string::npos && tcp_open(port_));
    });
    if (up && !ended) return true;
    server_.stop();
  }
  return false;
}

void Sshd::stop() { server_.stop(); }

void Sshd::freeze(bool frozen) { server_.freeze(frozen); }

std::string Sshd::host_key_line() const {
  std::string line = read_file(host_key_path().string() + ".pub");
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::vector<std::uint8_t> Sshd::host_key_blob() const {
  return key_blob(host_key_line());
}

void Sshd::regenerate_host_key() {
  std::error_code ec;
  fs::remove(host_key_path(), ec);
  fs::remove(host_key_path().string() + ".pub", ec);
  make_host_key(host_key_path(), options_.host_key_type);
}

void Sshd::authorize(const std::string& public_line) {
  std::ofstream f(dir() / "authorized_keys", std::ios::app);
  f << public_line << "\n";
}

std::string Sshd::log() const { return read_file(dir() / "sshd.log"); }

bool Sshd::wait_for_log(std::string_view needle, std::chrono::milliseconds limit) const {
  return eventually([&] { return log().find(needle) != std::string::npos; }, limit);
}

const TestUser* test_user() {
  static UserHolder holder;
  static std::once_flag once;
  std::call_once(once, [] {
    if (::geteuid() != 0) return;
    TestUser u{"orvt" + random_suffix(), "Pw-" + random_suffix() + "-x"};
    if (!retried({"/usr/sbin/useradd", "-m", "-s", "/bin/sh", u.name})) return;
    ScratchDir tmp("chpasswd");
    const fs::path in = tmp / "input";
    write_file(in, u.name + ":" + u.password + "\n");
    if (!retried({"sh", "-c", "/usr/sbin/chpasswd < '" + in.string() + "'"})) {
      retried({"/usr/sbin/userdel", "-r", "-f", u.name});
      return;
    }
    holder.user = u;
  });
  return holder.user ? &*holder.user : nullptr;
}

std::string current_user() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw ? pw->pw_name : "root";
}

}  // namespace test_support
