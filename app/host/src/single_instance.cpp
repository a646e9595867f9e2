/*
 * Decides whether this start becomes the running instance. A lock on a file settles it: the holder
 * binds the socket, while a start that fails to get the lock connects, sends its arguments and
 * folder as JSON and waits for a one-byte acknowledgement. If neither works it pauses and tries
 * both again, since the holder may be starting or ending. The primary later takes connections
 * through accept_one, and its destructor removes the socket before giving up the lock.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "orv_core/jsjson.hpp"
#include "orv_core/json.hpp"

namespace varnhelm::host {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxMessage = 256 * 1024;
// Fifty tries with 100 ms pauses make about five seconds of waiting, besides the time spent in the
// hand-overs themselves.
constexpr int kAttempts = 50;
constexpr auto kRetryPause = std::chrono::milliseconds(100);
constexpr char kAck = '\n';

void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool address_of(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path must leave room for its closing NUL: with Linux's 108-byte field, 107 bytes fit and
  // 108 are refused.
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
    // process. A send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Hands the message to a running instance; false when none listens.
bool hand_over(const fs::path& socket, const std::string& message) {
  sockaddr_un addr;
  if (!address_of(socket, addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  set_timeout(fd, 5);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && write_all(fd, message);
  // The message has no length prefix: closing the sending side marks its end for the reader.
  // Connecting alone proves nothing, so success needs the acknowledgement byte.
  if (ok) {
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    ok = ::recv(fd, &ack, 1, 0) == 1 && ack == kAck;
  }
  ::close(fd);
  return ok;
}

int listen_on(const fs::path& socket) {
  sockaddr_un addr;
  if (!address_of(socket, addr)) return -1;
  ::unlink(socket.c_str());  // left by a run that ended without cleaning up; we hold the lock
  // Non-blocking, so accepting returns at once if no connection is waiting.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // The socket file takes its permissions from the umask at bind. The umask belongs to the whole
  // process, so it is put back right after.
  const mode_t old_mask = ::umask(0077);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string encode(const Handover& handover) {
  orv_core::Json doc = orv_core::Json::object();
  doc["args"] = handover.args;
  doc["cwd"] = handover.cwd;
  return orv_core::jsjson::to_js_compact(doc);
}

// Lenient about members: {"args":["a",1]} gives the one argument "a" and an empty folder. Only
// text that is not a JSON object is refused.
std::optional<Handover> decode(std::string_view text) {
  const auto doc = orv_core::json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Handover out;
  if (auto args = doc->find("args"); args != doc->end() && args->is_array()) {
    for (const auto& a : *args) {
      if (a.is_string()) out.args.push_back(a.get<std::string>());
    }
  }
  if (auto cwd = doc->find("cwd"); cwd != doc->end() && cwd->is_string()) out.cwd = cwd->get<std::string>();
  return out;
}

}  // namespace

std::optional<fs::path> SingleInstance::runtime_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') return fs::path(xdg);
  const fs::path dir = fs::temp_directory_path() / ("varnhelm-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // The mkdir result is ignored because the folder may exist already; this check decides. lstat
  // does not follow a symbolic link, so a link in the folder's place is refused.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0) {
    return std::nullopt;  // not ours alone
  }
  return dir;
}

SingleInstance SingleInstance::acquire(std::string_view name, const Handover& handover) {
  const auto dir = runtime_dir();
  if (!dir) return SingleInstance(Role::Alone, -1, -1, {});
  const fs::path lock_path = *dir / (std::string(name) + ".lock");
  const fs::path socket = *dir / (std::string(name) + ".sock");
  const std::string message = encode(handover);

  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return SingleInstance(Role::Alone, -1, -1, {});
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The kernel drops this lock when its holder ends, even by a crash, so a leftover lock file
    // blocks nobody. The file itself stays in place.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      const int fd = listen_on(socket);
      if (fd < 0) {
        ::close(lock_fd);
        return SingleInstance(Role::Alone, -1, -1, {});
      }
      return SingleInstance(Role::Primary, lock_fd, fd, socket);
    }
    if (hand_over(socket, message)) {
      ::close(lock_fd);
      return SingleInstance(Role::Secondary, -1, -1, {});
    }
    // The running instance is still starting or just ending.
    std::this_thread::sleep_for(kRetryPause);
  }
  ::close(lock_fd);
  return SingleInstance(Role::Alone, -1, -1, {});
}

SingleInstance::SingleInstance(Role role, int lock_fd, int listen_fd, fs::path socket)
    : role_(role), lock_fd_(lock_fd), listen_fd_(listen_fd), socket_(std::move(socket)) {}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : role_(other.role_), lock_fd_(other.lock_fd_), listen_fd_(other.listen_fd_), socket_(std::move(other.socket_)) {
  // Leaves the source without descriptors, so its destructor neither closes them nor removes the
  // socket file.
  other.lock_fd_ = -1;
  other.listen_fd_ = -1;
}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_.c_str());  // still ours: the lock is held until below
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::optional<Handover> SingleInstance::accept_one() const {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
    ::close(fd);
    return std::nullopt;
  }
  // Limits each receive to one second, so a silent client cannot hold up the caller indefinitely.
  set_timeout(fd, 1);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxMessage) break;
  }
  std::optional<Handover> handover;
  // Reading stops once the text passes the limit, and such a message is dropped undecoded. Without
  // an acknowledgement the sender counts the hand-over as failed.
  if (text.size() <= kMaxMessage) handover = decode(text);
  if (handover) (void)write_all(fd, std::string_view(&kAck, 1));
  ::close(fd);
  return handover;
}

}  // namespace varnhelm::host
