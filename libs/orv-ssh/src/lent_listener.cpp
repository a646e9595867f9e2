#include "lent_listener.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>

namespace orv_ssh::session::detail {
namespace {

// An accept that fails for another reason than an empty queue (no
// descriptors left, say) is tried again after this pause.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// Replies of the handshake are a few bytes on a fresh socket: they fit its
// buffer, and one that does not go out whole counts as a failed write.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A socket nobody relays is shut first, so that a channel opening late on
// its duplicate finds it ended.
void shut(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

ListenerCore::ListenerCore(std::shared_ptr<Loop> loop, LentListener params,
                           std::function<void()> returned)
    : loop_(std::move(loop)), params_(std::move(params)), returned_(std::move(returned)) {}

ListenerCore::~ListenerCore() {
  for (auto& h : handshakes_) ::close(h.fd);
  for (auto& o : openings_) ::close(o.fd);
}

void ListenerCore::close() {
  if (loop_->on_owner_thread()) {
    end();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto over = done->get_future();
  if (!loop_->post([self = shared_from_this(), done] {
        self->end();
        done->set_value();
      })) {
    return;  // the session has ended, and the lease with it
  }
  over.wait_for(std::chrono::seconds(2));
}

void ListenerCore::watch(std::vector<pollfd>& fds) {
  watched_listener_ = false;
  if (ended_) {
    watched_handshakes_ = 0;
    return;
  }
  const bool paused = paused_until_ && Clock::now() < *paused_until_;
  if (!paused && *live_ < std::max<std::size_t>(params_.max_connections, 1)) {
    fds.push_back({params_.fd, POLLIN, 0});
    watched_listener_ = true;
  }
  for (const auto& h : handshakes_) fds.push_back({h.fd, POLLIN, 0});
  watched_handshakes_ = handshakes_.size();
}

void ListenerCore::on_events(const pollfd* fds) {
  if (ended_) return;
  std::size_t at = 0;
  const bool listener_ready = watched_listener_ && (fds[at++].revents & POLLIN) != 0;
  // Handshakes taken in below come after the watched ones: by index, those
  // watched first.
  std::vector<bool> ready(watched_handshakes_);
  for (std::size_t i = 0; i < watched_handshakes_; ++i) ready[i] = fds[at + i].revents != 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < handshakes_.size(); ++i) {
    const bool go_on = i >= ready.size() || !ready[i] || read_handshake(handshakes_[i]);
    if (go_on) {
      if (kept != i) handshakes_[kept] = std::move(handshakes_[i]);
      ++kept;
    }
  }
  handshakes_.resize(kept);
  if (listener_ready) accept_ready();
}

void ListenerCore::accept_ready() {
  const std::size_t max = std::max<std::size_t>(params_.max_connections, 1);
  while (!ended_ && *live_ < max) {
    const int fd = ::accept4(params_.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) paused_until_ = Clock::now() + kAcceptPause;
      return;
    }
    paused_until_.reset();
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++*live_;
    if (params_.connection_started) loop_->call_out(params_.connection_started);
    if (params_.target) {
      start_open(fd, params_.target->first, params_.target->second, {}, {});
      continue;
    }
    // The greeting has mostly arrived with the connection: read it at once.
    Handshake h{fd, {}, {}, {}, Clock::now() + params_.handshake_limit};
    if (read_handshake(h)) handshakes_.push_back(std::move(h));
  }
}

bool ListenerCore::read_handshake(Handshake& h) {
  using Kind = forward::socks::Parser::Step::Kind;
  // Room for a greeting and a request together: one read mostly takes both.
  char buf[1024];
  for (;;) {
    const ssize_t n = ::recv(h.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      drop(h.fd, {});
      return false;
    }
    std::string_view in(buf, static_cast<std::size_t>(n));
    while (!in.empty()) {
      const std::size_t take = std::min(h.parser.want() - h.field.size(), in.size());
      h.field.append(in.substr(0, take));
      in.remove_prefix(take);
      if (h.field.size() < h.parser.want()) break;
      forward::socks::Parser::Step step = h.parser.take(h.field);
      h.field.clear();
      if (step.kind == Kind::Fail) {
        drop(h.fd, h.held + step.reply);
        return false;
      }
      h.held += step.reply;
      if (step.kind == Kind::Read) continue;
      forward::socks::Request& req = h.parser.request();
      bool allowed = false;
      loop_->call_out([&] { allowed = !params_.allowed || params_.allowed(req.host, req.port); });
      if (!allowed) {
        drop(h.fd, h.held + forward::socks::reply_bytes(2));
        return false;
      }
      start_open(h.fd, std::move(req.host), req.port, std::move(h.held), in);
      return false;
    }
    // The request is still on its way, and the client may wait for the choice.
    if (!h.held.empty() && !send_all(h.fd, std::exchange(h.held, {}))) {
      drop(h.fd, {});
      return false;
    }
    if (static_cast<std::size_t>(n) < sizeof buf) return true;  // the socket is drained
  }
}

void ListenerCore::start_open(int fd, std::string host, std::uint16_t port, std::string held,
                              std::string_view early) {
  const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) {
    std::uint8_t reply = 1;
    loop_->call_out([&] {
      if (params_.opened) reply = params_.opened(host, port, std::unexpected(TunnelOpenError::Gone));
    });
    drop(fd, params_.target ? std::string() : held + forward::socks::reply_bytes(reply));
    return;
  }
  const std::uint64_t id = next_id_++;
  auto core = std::make_shared<ChannelCore>(loop_);
  core->relay_fd = dup;
  if (!params_.target) {
    // A piece of its own: a few bytes, not a block the size of a relay's read.
    core->to_fd.push(held + forward::socks::reply_bytes(0));
    core->uncounted = core->to_fd.size();
  }
  core->from_fd_count = params_.from_socket;
  core->to_fd_count = params_.to_socket;
  if (!early.empty()) {
    core->write(std::string(early));
    if (core->from_fd_count) core->from_fd_count->fetch_add(early.size(), std::memory_order_relaxed);
  }
  // A channel whose open never comes back must not hold its place: a time-out
  // or the lease's end counts the connection down, and the channel's end
  // then does not again.
  auto release = [live = live_, ended = params_.connection_ended, done = std::make_shared<bool>(false)] {
    if (std::exchange(*done, true)) return;
    --*live;
    if (ended) ended();
  };
  core->relay_ended = release;
  core->open_watch = [weak = weak_from_this(), id](const ChannelMsg& m) {
    if (auto self = weak.lock()) self->open_answered(id, tunnel_open_outcome(m));
  };
  core->enqueue_before_start(Op{Op::Kind::OpenForward, host, {}, port});
  openings_.push_back(Opening{id, fd, std::move(host), port, core, std::move(held),
                              Clock::now() + params_.open_limit, release});
  relays_.push_back(core);
  std::erase_if(relays_, [](const auto& w) { return w.expired(); });
  // Accepted non-blocking, and the duplicate shares that.
  loop_->add_channel(std::move(core), true);
}

void ListenerCore::open_answered(std::uint64_t id, std::expected<void, TunnelOpenError> outcome) {
  auto it = std::find_if(openings_.begin(), openings_.end(), [&](const Opening& o) { return o.id == id; });
  if (it == openings_.end()) return;  // timed out or ended already
  Opening o = std::move(*it);
  openings_.erase(it);
  std::uint8_t reply = 1;
  loop_->call_out([&] {
    if (params_.opened) reply = params_.opened(o.host, o.port, outcome);
  });
  if (outcome) {
    ::close(o.fd);  // the channel relays its duplicate
    return;
  }
  // The channel's end counts the connection down; this only answers.
  if (!params_.target) send_all(o.fd, o.held + forward::socks::reply_bytes(reply));
  shut(o.fd);
}

void ListenerCore::drop(int fd, std::string_view reply) {
  if (!reply.empty()) send_all(fd, reply);
  shut(fd);
  --*live_;
  if (params_.connection_ended) loop_->call_out(params_.connection_ended);
}

std::optional<Clock::time_point> ListenerCore::deadline() const {
  std::optional<Clock::time_point> first = paused_until_;
  const auto earlier = [&](Clock::time_point t) {
    if (!first || t < *first) first = t;
  };
  for (const auto& h : handshakes_) earlier(h.deadline);
  for (const auto& o : openings_) earlier(o.deadline);
  return first;
}

void ListenerCore::expire(Clock::time_point now) {
  if (ended_) return;
  std::erase_if(handshakes_, [&](Handshake& h) {
    if (h.deadline > now) return false;
    drop(h.fd, {});
    return true;
  });
  std::vector<Opening> late;
  std::erase_if(openings_, [&](Opening& o) {
    if (o.deadline > now) return false;
    late.push_back(std::move(o));
    return true;
  });
  for (auto& o : late) {
    std::uint8_t reply = 4;
    loop_->call_out([&] {
      if (params_.opened) reply = params_.opened(o.host, o.port, std::nullopt);
    });
    if (!params_.target) send_all(o.fd, o.held + forward::socks::reply_bytes(reply));
    shut(o.fd);
    if (auto core = o.core.lock()) core->enqueue(Op{Op::Kind::Close});
    loop_->call_out(o.release);
  }
}

void ListenerCore::end() {
  if (ended_) return;
  ended_ = true;
  for (auto& h : std::exchange(handshakes_, {})) drop(h.fd, {});
  for (auto& o : std::exchange(openings_, {})) {
    shut(o.fd);
    loop_->call_out(o.release);
  }
  for (auto& weak : std::exchange(relays_, {})) {
    if (auto core = weak.lock()) core->enqueue(Op{Op::Kind::Close});
  }
  if (auto returned = std::exchange(returned_, {})) loop_->call_out(returned);
}

}  // namespace orv_ssh::session::detail
