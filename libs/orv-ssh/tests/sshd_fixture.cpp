/*
 * Runs real OpenSSH programs as child processes for the tests and cleans up after them. Commands
 * go through one spawn helper: short ones are waited for and judged by exit code, while the server
 * and the agent keep running and are polled until they are ready. The server's host key is made on
 * construction and its configuration written on start, both as files in its directory. Destructors
 * stop the processes, remove the temporary directories and delete the created account.
 */
#include "sshd_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

// Handed to posix_spawnp, so children see the variables that ScopedEnv has set at that moment.
extern char** environ;

namespace orv_ssh::testing {
namespace fs = std::filesystem;

namespace {

// 24 random bits as six hex digits, padded with zeros: 255 gives "0000ff".
std::string random_suffix() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> dist(0, 0xffffff);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06x", dist(rd));
  return buf;
}

// Starts a program found through PATH and returns its pid, or -1 on failure. Input is /dev/null,
// so a program that prompts gets end of file instead of hanging the test.
pid_t spawn(const std::vector<std::string>& argv, const fs::path* log, bool new_group) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = log ? log->string() : std::string("/dev/null");
  // Append mode keeps earlier output when the server is started again with the same log.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order added, so descriptor 1 already points at the log when it is
  // copied to 2.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (new_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid: it leads a new group and is not hit by signals sent to
    // the test's group.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  // The pointers borrow from argv's strings, which outlive the call; the list must end with a null
  // pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// Every process below `pid` (sshd's per-connection processes start sessions
// of their own, so a process group does not reach them).
std::vector<pid_t> descendants(pid_t pid) {
  // One pass over /proc records each process with its parent; the tree is then walked from this
  // snapshot, not from /proc again.
  std::vector<std::pair<pid_t, pid_t>> all;  // (pid, ppid)
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    std::getline(in, line);
    // The program name stands in parentheses and may itself contain spaces or ")", so the last ")"
    // is the one to find. In "12 (a) b) S 7" the text two places after it is "S 7": state S,
    // parent 7.
    const auto close = line.rfind(')');
    // A process that ended after the directory was listed leaves an empty line and is skipped.
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    all.emplace_back(static_cast<pid_t>(std::stol(name)), ppid);
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{pid};
  // Each process found is queued in turn, so grandchildren are reached as well: with 10 the parent
  // of 11 and 11 of 12, starting at 10 gives 11, then 12.
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (const auto& [child, parent] : all) {
      if (parent == p) {
        out.push_back(child);
        todo.push_back(child);
      }
    }
  }
  return out;
}

// The descendants are gathered before the root is signalled: children of a dead process get a new
// parent and could no longer be found from pid.
void signal_tree(pid_t pid, int sig) {
  for (pid_t p : descendants(pid)) ::kill(p, sig);
  ::kill(pid, sig);
}

// Sets pid to -1 once the process is reaped, so a second call does nothing and a number the system
// may reuse is not signalled.
void kill_and_reap(pid_t& pid) {
  if (pid <= 0) return;
  // A process stopped by freeze would not act on SIGTERM until it is continued.
  signal_tree(pid, SIGCONT);
  for (pid_t p : descendants(pid)) ::kill(p, SIGTERM);
  ::kill(pid, SIGTERM);
  int status = 0;
  // About one second (100 times 10 ms) to exit in order; then SIGKILL, which cannot be caught,
  // lets the blocking wait finish.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  pid = -1;
}

bool port_open(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::uint8_t> base64_decode(const std::string& in) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  // bits is the number of bits waiting beyond a full byte, less 8 until one is complete. For "TW",
  // T (19) gives bits -2, then W (22) gives val 1238 and bits 4, so 1238 >> 4 = 77 is stored.
  // Unsigned wrap of val drops bits that were already written out.
  unsigned val = 0;
  int bits = -8;
  for (char c : in) {
    const auto pos = chars.find(c);
    // Padding or a newline ends the data.
    if (pos == std::string::npos) break;
    val = (val << 6) + static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<std::uint8_t>((val >> bits) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

// Deletes the account when the static holder is destroyed at program exit. userdel is retried for
// about two seconds, as it can fail while another process holds the password file's lock.
struct UserHolder {
  std::optional<TestUser> user;
  ~UserHolder() {
    if (!user) return;
    for (int i = 0; i < 20; ++i) {
      if (run({"/usr/sbin/userdel", "-r", "-f", user->name})) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

}  // namespace

TempDir::TempDir() {
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path p = base / ("orv-ssh-" + random_suffix());
    std::error_code ec;
    // Returns false for a name that already exists, so another process's directory is not adopted
    // and a new suffix is drawn.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

// Waits for the command to end. A start failure, a nonzero exit code and death by signal all give
// false.
bool run(const std::vector<std::string>& argv, const fs::path* log) {
  pid_t pid = spawn(argv, log, false);
  if (pid <= 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

KeyPair make_key(const fs::path& dir, const std::string& name, const std::string& type,
                 const std::string& passphrase) {
  KeyPair kp;
  kp.private_path = dir / name;
  // An empty passphrase after -N makes an unencrypted key without a prompt.
  std::vector<std::string> argv = {"ssh-keygen", "-q", "-t", type, "-N", passphrase,
                                   "-C", name, "-f", kp.private_path.string()};
  if (type == "rsa") {
    argv.insert(argv.end(), {"-b", "2048"});
  }
  run(argv);
  // A missing .pub file gives an empty line here. The trailing newline is cut below because
  // authorize adds its own.
  kp.public_line = read_file(fs::path(kp.private_path.string() + ".pub"));
  while (!kp.public_line.empty() && (kp.public_line.back() == '\n')) kp.public_line.pop_back();
  return kp;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning, so the port is not reserved; Sshd::start copes with losing it.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The account is created on the first call and shared for the rest of the process. The pointer
// stays valid until static destruction, and is null without root or when creation failed.
const TestUser* test_user() {
  static UserHolder holder;
  static std::once_flag once;
  std::call_once(once, [] {
    if (::geteuid() != 0) return;
    TestUser u{"orvt" + random_suffix(), "Pw-" + random_suffix() + "-x"};
    // Test processes run side by side; useradd fails while another holds the
    // password file's lock.
    bool added = false;
    for (int i = 0; i < 20 && !added; ++i) {
      added = run({"/usr/sbin/useradd", "-m", "-s", "/bin/sh", u.name});
      if (!added) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!added) return;
    TempDir tmp;
    const fs::path in = tmp.path() / "chpasswd";
    {
      // The inner block closes and so flushes the file before chpasswd reads it.
      std::ofstream f(in);
      f << u.name << ":" << u.password << "\n";
    }
    bool set = false;
    for (int i = 0; i < 20 && !set; ++i) {
      // spawn ties input to /dev/null, so a shell is needed to redirect the file into chpasswd.
      set = run({"sh", "-c", "/usr/sbin/chpasswd < '" + in.string() + "'"});
      if (!set) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!set) {
      // holder does not own the account yet, so its destructor would not remove it.
      run({"/usr/sbin/userdel", "-r", "-f", u.name});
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

Sshd::Sshd(SshdOptions options) : options_(std::move(options)) {
  const fs::path key = dir() / "host_key";
  run({"ssh-keygen", "-q", "-t", options_.host_key_type, "-N", "", "-f", key.string()});
  // sshd reads this file with the rights of the user signing in, hence the modes below that let
  // other accounts read it.
  std::ofstream(dir() / "authorized_keys").close();
  ::chmod((dir() / "authorized_keys").c_str(), 0644);
  ::chmod(dir().c_str(), 0755);
}

Sshd::~Sshd() { stop(); }

void Sshd::write_config() {
  std::ofstream f(dir() / "sshd_config");
  // For most keywords sshd keeps the first value it reads, so the extra lines come first in order
  // to override those below.
  for (const auto& line : options_.extra) f << line << "\n";
  if (options_.authentication_methods) {
    f << "AuthenticationMethods " << *options_.authentication_methods << "\n";
  }
  // StrictModes is off because the world-writable temporary directory above the key file would
  // fail its check.
  f << "HostKey " << (dir() / "host_key").string() << "\n"
    << "PidFile none\n"
    << "ListenAddress 127.0.0.1\n"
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
    << "Subsystem sftp internal-sftp\n";
}

// True once this server is known to be listening. Up to three ports are tried, each given about
// three seconds (300 times 10 ms).
bool Sshd::start() {
  std::error_code ec;
  // sshd started as root needs this directory for privilege separation; an error here is ignored.
  fs::create_directories("/run/sshd", ec);
  write_config();
  const fs::path logp = dir() / "sshd.log";
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = free_port();
    // -D keeps sshd in the foreground, so pid_ is the server itself, and -e sends its log to
    // stderr, which spawn directs to the file.
    pid_ = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", (dir() / "sshd_config").string(), "-p",
                  std::to_string(port_)},
                 &logp, true);
    if (pid_ <= 0) return false;
    // Our own server's word that it listens: another program may have taken
    // the port meanwhile, and then a connection would reach that one.
    const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
    for (int i = 0; i < 300; ++i) {
      // The log also holds lines of earlier attempts, so the text includes the port. Its final
      // full stop keeps port 1234 from matching 12345.
      if (read_file(logp).find(listening) != std::string::npos && port_open(port_)) return true;
      int status = 0;
      // sshd exited early, perhaps because the port was taken. It is reaped here, and -1 turns the
      // cleanup after the loop into a no-op.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill_and_reap(pid_);
  }
  return false;
}

void Sshd::stop() { kill_and_reap(pid_); }

// Each connection has its own process, so stopping the listener alone would leave open sessions
// answering.
void Sshd::freeze(bool frozen) {
  if (pid_ > 0) signal_tree(pid_, frozen ? SIGSTOP : SIGCONT);
}

// The public key line reads "type base64 comment". For "ssh-ed25519 AAAA c" the spaces are at 11
// and 16, so the four characters from 12 on are decoded.
std::vector<std::uint8_t> Sshd::host_key_blob() const {
  const std::string line = read_file(dir() / "host_key.pub");
  const auto sp = line.find(' ');
  const auto sp2 = line.find(' ', sp + 1);
  return base64_decode(line.substr(sp + 1, sp2 - sp - 1));
}

void Sshd::regenerate_host_key() {
  const fs::path key = dir() / "host_key";
  // ssh-keygen asks before overwriting a file and would get no answer from /dev/null, so the old
  // pair is removed first.
  fs::remove(key);
  fs::remove(fs::path(key.string() + ".pub"));
  run({"ssh-keygen", "-q", "-t", options_.host_key_type, "-N", "", "-f", key.string()});
}

// Adds to the keys already there. sshd reads the file at each login, so this also works while the
// server runs.
void Sshd::authorize(const std::string& public_line) {
  std::ofstream f(dir() / "authorized_keys", std::ios::app);
  f << public_line << "\n";
}

std::string Sshd::log() const { return read_file(dir() / "sshd.log"); }

// socket_ is built from dir_, so dir_ has to be declared before it in the class.
Agent::Agent() : socket_(dir_.path() / "agent.sock") {}

Agent::~Agent() { kill_and_reap(pid_); }

bool Agent::start() {
  // -D stops ssh-agent from forking into the background; otherwise pid_ would name a process that
  // exits at once.
  pid_ = spawn({"ssh-agent", "-D", "-a", socket_.string()}, nullptr, true);
  if (pid_ <= 0) return false;
  for (int i = 0; i < 300; ++i) {
    // The socket file appearing is the sign of readiness; after about three seconds the wait gives
    // up.
    if (fs::exists(socket_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool Agent::add(const KeyPair& key) {
  // ssh-add finds the agent through this variable. It is set for this call alone and put back on
  // return.
  ScopedEnv env("SSH_AUTH_SOCK", socket_.string());
  return run({"ssh-add", "-q", key.private_path.string()});
}

// Listens but does not accept. The kernel completes connections into the backlog by itself, so a
// client connects and then waits for a greeting that does not come.
SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd_, 16);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

SilentListener::~SilentListener() { ::close(fd_); }

// Remembers the old value, leaving old_ empty when the variable was unset; no value means unset it
// for the scope. The environment belongs to the whole process, so other threads see the change
// too.
ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* v = std::getenv(name)) old_ = v;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  // A variable that was unset before is removed again, not left as an empty string.
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace orv_ssh::testing
