/*
 * Binds a Unix socket and runs one coroutine per accepted client, up to a limit, until the handle
 * is stopped. start() chooses and binds the path, then passes the descriptor to accept_loop(). The
 * handle, the loop and the completion handlers of connections share one State, which therefore
 * outlives the handle while any of them still runs. Firing root ends the loop, and connections get
 * child tokens of it. The device and inode noted at bind time tell stop() whether the socket file
 * is still the one made here.
 */
#include "orv_mcp/listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "conn.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_mcp/wire.hpp"

namespace orv_mcp::listener {
namespace {

using namespace asio::experimental::awaitable_operators;
using detail::awaitable;
using Acceptor = asio::local::stream_protocol::acceptor;

std::string errno_text(int err) { return std::strerror(err); }

// A folder of this user's, mode 0700, not a link.
bool private_folder(const fs::path& dir, std::uint32_t uid) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  // The mask takes in the setuid, setgid and sticky bits, so the mode must be exactly 0700; 02700
  // is refused as well.
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 07777) == 0700;
}

// The copy has no bound of its own: start() and socket_path() compare the length with
// kMaxSocketPath first. The bytes after the path stay zero from the initialiser.
sockaddr_un address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return addr;
}

// Whether a server answers on `path`.
bool live(const fs::path& path) {
  orv_core::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  const sockaddr_un addr = address_of(path);
  // The probe closes on return, so a running server sees a client that connects and leaves at
  // once.
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

struct Bound {
  orv_core::UniqueFd fd;
  dev_t dev = 0;
  ino_t ino = 0;
};

// While a live server holds the name, 11 tries with 200 ms before each but the first give it about
// two seconds to go away; then FirstInstance is returned. Errors other than EADDRINUSE end the
// attempts at once.
std::expected<Bound, ListenError> bind_socket(const fs::path& path) {
  constexpr int kTries = 11;
  int last = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    orv_core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(ListenError{ErrorKind::Io, errno_text(errno)});
    const sockaddr_un addr = address_of(path);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      // The folder keeps others out until the mode is narrowed.
      if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
        // Saved first because unlink() may overwrite errno.
        const int err = errno;
        ::unlink(path.c_str());
        return std::unexpected(ListenError{ErrorKind::Io, errno_text(err)});
      }
      struct stat st{};
      ::lstat(path.c_str(), &st);
      return Bound{std::move(fd), st.st_dev, st.st_ino};
    }
    // Kept in a variable since the probe and lstat() below may change errno before the final
    // message is built.
    last = errno;
    if (last != EADDRINUSE) return std::unexpected(ListenError{ErrorKind::Io, errno_text(last)});
    if (live(path)) continue;
    // Nobody answers: a socket left by an ended run, replaced when it is ours.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) {
      ::unlink(path.c_str());
      --attempt;  // not a try against a live server
      if (attempt < -kTries) break;
    }
  }
  return std::unexpected(ListenError{
      ErrorKind::FirstInstance, "cannot create the first socket (name already taken?): " + errno_text(last)});
}

}  // namespace

struct ListenerHandle::State {
  fs::path endpoint;
  dev_t dev = 0;
  ino_t ino = 0;
  std::shared_ptr<conn::Shared> shared;
  CancelToken root;
  std::promise<void> loop_done;
  // Must be declared after loop_done, because members are initialised in order of declaration.
  std::future<void> loop_ended = loop_done.get_future();
  // Atomic because the accept loop raises it while completion handlers lower it on the strands of
  // their connections.
  std::atomic<std::size_t> running{0};
  std::size_t max_connections = 8;
  std::once_flag stopped;

  // Only the first call has an effect, so the destructor after shutdown() does nothing more. The
  // loop ends on the io_context, so with wait set some other thread must be running it, or the
  // full five seconds pass.
  void stop(bool wait) {
    std::call_once(stopped, [&] {
      root.fire();
      if (wait) loop_ended.wait_for(std::chrono::seconds(5));
      // Only the socket we made: another run may have replaced it.
      struct stat st{};
      if (::lstat(endpoint.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) ::unlink(endpoint.c_str());
    });
  }
};

namespace {

awaitable<void> accept_loop(std::shared_ptr<ListenerHandle::State> st, std::shared_ptr<Acceptor> acceptor,
                            asio::io_context& io) {
  for (;;) {
    auto socket = std::make_shared<detail::Socket>(asio::make_strand(io));
    // The first of the two to finish cancels the other: index 0 is the accept, index 1 the stop
    // signal.
    auto got = co_await (acceptor->async_accept(*socket, asio::experimental::as_tuple(asio::use_awaitable)) ||
                         detail::until_fired(st->root));
    // The token is checked as well, since an accept may win the race although a stop has already
    // been asked for.
    if (got.index() == 1 || st->root.fired()) break;
    auto [ec] = std::get<0>(got);
    if (ec) {
      // Out of descriptors and the like: try again in a while.
      auto pause = co_await (detail::sleep_for(std::chrono::milliseconds(500)) || detail::until_fired(st->root));
      if (pause.index() == 1) break;
      continue;
    }
    if (st->running.load() >= st->max_connections) continue;  // closed with nothing written
    auto cred = identity::peer_cred(socket->native_handle());
    if (!cred) continue;
    // Raised before the task is spawned, so the limit check for the next client already includes
    // this one. With a limit of 8, the ninth concurrent client is closed.
    ++st->running;
    CancelToken token = st->root.child();
    // The completion handler runs whether the task returns or throws, so the count is lowered
    // either way. The exception itself is discarded.
    asio::co_spawn(socket->get_executor(), conn::serve_stream(socket, *cred, st->shared, token),
                   [st, socket](std::exception_ptr) {
                     asio::error_code ignored;
                     socket->close(ignored);
                     --st->running;
                   });
  }
  asio::error_code ignored;
  acceptor->close(ignored);
  // Comes after the close, so whoever waits in stop() finds the acceptor already shut.
  st->loop_done.set_value();
}

}  // namespace

// No environment variable is read here; start() looks up XDG_RUNTIME_DIR later, when no endpoint
// is set.
ListenerOptions ListenerOptions::from_env(std::string app_version) {
  ListenerOptions o;
  o.app_version = std::move(app_version);
  o.peer_check = std::make_shared<identity::OsPeerCheck>();
  o.pool = std::make_shared<orv_core::BlockingPool>("mcp-call");
  return o;
}

// Prefers XDG_RUNTIME_DIR when it is an absolute path to a private folder, and otherwise falls
// back to a folder per user under the temporary directory. A runtime folder that fails the test is
// passed over without an error.
std::expected<fs::path, ListenError> socket_path(std::uint32_t uid, const orv_core::envvar::Lookup& env) {
  std::optional<fs::path> dir;
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    const fs::path p(*runtime);
    if (p.is_absolute() && private_folder(p, uid)) dir = p;
  }
  if (!dir) {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    const fs::path own = tmp / ("varnhelm-" + std::to_string(uid));
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(ListenError{ErrorKind::Socket, own.string() + ": " + errno_text(errno)});
    }
    // An existing folder was accepted above, and anyone can create names in a shared temporary
    // directory, so owner and mode are checked after mkdir().
    if (!private_folder(own, uid)) {
      return std::unexpected(ListenError{ErrorKind::Socket, own.string() + ": not a private folder of this user"});
    }
    dir = own;
  }
  fs::path path = *dir / wire::socket_name(uid);
  if (path.native().size() > kMaxSocketPath) {
    return std::unexpected(ListenError{ErrorKind::Socket, path.string() + ": socket path too long"});
  }
  return path;
}

ListenerHandle::ListenerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
ListenerHandle::ListenerHandle(ListenerHandle&&) noexcept = default;
// The listener held so far is stopped without waiting, or its loop would go on with no handle to
// end it.
ListenerHandle& ListenerHandle::operator=(ListenerHandle&& other) noexcept {
  if (this != &other) {
    if (state_) state_->stop(false);
    state_ = std::move(other.state_);
  }
  return *this;
}
ListenerHandle::~ListenerHandle() {
  if (state_) state_->stop(false);
}

// A moved-from handle has no state, so this and the calls below need a handle that still owns one.
const fs::path& ListenerHandle::endpoint() const { return state_->endpoint; }
std::size_t ListenerHandle::close_client(const std::string& client_id) { return state_->shared->close_client(client_id); }
std::size_t ListenerHandle::active_connections() const { return state_->shared->active(); }
std::size_t ListenerHandle::close_all() { return state_->shared->close_all(); }
void ListenerHandle::shutdown() { state_->stop(true); }

std::expected<ListenerHandle, ListenError> start(asio::io_context& io, ListenerOptions options,
                                                 std::shared_ptr<backend::McpBackend> backend) {
  fs::path path;
  // An endpoint set by the caller is used as given, apart from the length check.
  if (options.endpoint) {
    path = *options.endpoint;
    if (path.native().size() > kMaxSocketPath) {
      return std::unexpected(ListenError{ErrorKind::Socket, path.string() + ": socket path too long"});
    }
  } else {
    auto chosen = socket_path(::geteuid(), [](const std::string& name) -> std::optional<std::string> {
      const char* v = std::getenv(name.c_str());
      return v ? std::optional<std::string>(v) : std::nullopt;
    });
    if (!chosen) return std::unexpected(chosen.error());
    path = *chosen;
  }
  auto bound = bind_socket(path);
  if (!bound) return std::unexpected(bound.error());
  if (!options.peer_check) options.peer_check = std::make_shared<identity::OsPeerCheck>();
  if (!options.pool) options.pool = std::make_shared<orv_core::BlockingPool>("mcp-call");

  auto state = std::make_shared<ListenerHandle::State>();
  state->endpoint = path;
  state->dev = bound->dev;
  state->ino = bound->ino;
  state->max_connections = options.max_connections;
  state->shared = std::make_shared<conn::Shared>(options, std::move(backend));
  auto acceptor = std::make_shared<Acceptor>(asio::make_strand(io));
  asio::error_code ec;
  acceptor->assign(asio::local::stream_protocol(), bound->fd.get(), ec);
  if (ec) {
    ::unlink(path.c_str());
    return std::unexpected(ListenError{ErrorKind::Io, ec.message()});
  }
  // The acceptor owns the descriptor from here on; without the release both would close it. On the
  // error path above it is still owned by bound, which closes it.
  bound->fd.release();
  asio::co_spawn(acceptor->get_executor(), accept_loop(state, acceptor, io), asio::detached);
  return ListenerHandle(state);
}

}  // namespace orv_mcp::listener
