#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <variant>

#include "forward_async.hpp"
#include "forward_socks.hpp"

namespace orv_ssh::forward {

using detail::kUse;
using detail::Tcp;

struct LocalListener::Accept {
  Accept(asio::io_context& context, Tcp::acceptor a, Params p, StopReader s)
      : io(context), strand(asio::make_strand(context)), acceptor(std::move(a)), params(std::move(p)),
        stop(std::move(s)), permit_returned(strand) {}
  // The owner thread lets go of the socket before it closes.
  ~Accept() { lease.close(); }

  asio::io_context& io;
  asio::strand<asio::io_context::executor_type> strand;
  // On the strand from here on.
  Tcp::acceptor acceptor;
  Params params;
  StopReader stop;
  std::size_t in_use = 0;
  asio::steady_timer permit_returned;
  // While a live connection's owner thread takes the connections in.
  session::ListenerLease lease;
  // Closed by stop: the owner thread's late answers then stay off the context.
  std::shared_ptr<detail::HandoffGate> gate = std::make_shared<detail::HandoffGate>();
};

namespace {

// The bind host as the listener uses it.
std::string bind_name(std::string_view host) {
  std::string lower(host);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower == "localhost") return "127.0.0.1";
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  return std::string(host);
}

std::expected<Tcp::acceptor, BindError> bind_listener(asio::io_context& io, std::string_view host,
                                             std::uint16_t port) {
  const std::string name = bind_name(host);
  std::vector<Tcp::endpoint> endpoints;
  std::error_code ec;
  const asio::ip::address literal = asio::ip::make_address(name, ec);
  if (!ec) {
    endpoints.emplace_back(literal, port);
  } else {
    Tcp::resolver resolver(io);
    auto results = resolver.resolve(name, std::to_string(port), Tcp::resolver::numeric_service, ec);
    if (ec) return std::unexpected(BindError::from_error(ec));
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }
  if (endpoints.empty()) {
    return std::unexpected(BindError{BindError::Kind::Other, "could not resolve to any address"});
  }
  std::error_code last;
  for (const auto& ep : endpoints) {
    Tcp::acceptor a(io);
    std::error_code e;
    a.open(ep.protocol(), e);
    // Lets a stopped tunnel's port be bound again while its old connections
    // sit in TIME_WAIT; Linux still refuses a second listener on the port.
    if (!e) a.set_option(Tcp::acceptor::reuse_address(true), e);
    if (!e) a.bind(ep, e);
    if (!e) a.listen(128, e);
    if (!e) return a;
    last = e;
  }
  return std::unexpected(BindError::from_error(last));
}

asio::awaitable<void> serve(std::shared_ptr<LocalListener::Accept> acc, Tcp::socket sock,
                            StopReader stop) {
  const LocalListener::Params& p = acc->params;
  Counters& c = *p.counters;
  c.active.fetch_add(1, std::memory_order_relaxed);
  c.total.fetch_add(1, std::memory_order_relaxed);
  struct End {
    std::shared_ptr<LocalListener::Accept> acc;
    ~End() {
      acc->params.counters->active.fetch_sub(1, std::memory_order_relaxed);
      // A stopped context is going away: nothing more to hand back.
      if (acc->io.stopped()) return;
      asio::post(acc->strand, [acc = acc] {
        --acc->in_use;
        acc->permit_returned.cancel();
      });
    }
  } end{acc};

  auto ex = co_await asio::this_coro::executor;
  std::string host;
  std::uint16_t port = 0;
  if (p.target) {
    host = p.target->host;
    port = p.target->port;
  } else {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer limit(ex, p.limits.socks_handshake);
    auto r = co_await (socks::handshake(sock) || limit.async_wait(kUse));
    if (r.index() != 0) co_return;
    auto& req = std::get<0>(r);
    if (!req) co_return;
    host = std::move(req->host);
    port = req->port;
  }
  const std::string target = detail::target_text(host, port);
  // A refusal is told to the observer before the client hears it, so that
  // whoever the client tells finds the tunnel's state already saying so.
  if (!p.target && !p.observer->target_allowed(host, port)) {
    p.observer->connection(target, false, kPolicy);
    co_await socks::write_reply(sock, 2);
    co_return;
  }
  // The connection's owner thread relays the socket itself (one hop fewer
  // than a socket pair); Asio only lets go of its copy, and a socket nobody
  // relays is shut so that a late-opening channel finds it ended.
  struct Handover {
    Tcp::socket& sock;
    bool relayed = false;
    ~Handover() {
      std::error_code ec;
      const int fd = sock.release(ec);
      if (ec || fd < 0) return;
      if (!relayed) ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  } handover{sock};
  detail::Handoff<bool> ended(acc->gate);
  const std::string greeting = p.target ? std::string() : socks::reply_bytes(0);
  auto opened = co_await detail::open_relay(p.connection, host, port, p.limits.open_channel, sock,
                                            greeting, p.counters, ended.sender(), acc->gate);
  if (!opened) {
    if (opened.error().why == detail::kStopped) co_return;
    p.observer->connection(target, false, opened.error().why);
    if (!p.target) co_await socks::write_reply(sock, opened.error().socks_reply);
    co_return;
  }
  handover.relayed = true;
  struct Close {
    session::TunnelRelay& relay;
    ~Close() { relay.close(); }
  } close_relay{*opened};
  p.observer->connection(target, true, "");
  using namespace asio::experimental::awaitable_operators;
  co_await (ended.wait(std::nullopt) || detail::wait_stop(std::move(stop), acc->gate));
}

// What the owner thread of a live connection needs to serve the listener as
// serve() would: the same limits, observer reports and counters.
session::LentListener lent(const LocalListener::Accept& acc, std::size_t room) {
  const LocalListener::Params& p = acc.params;
  session::LentListener l;
  l.fd = const_cast<Tcp::acceptor&>(acc.acceptor).native_handle();
  if (p.target) l.target = std::pair{p.target->host, p.target->port};
  l.max_connections = room;
  l.handshake_limit = p.limits.socks_handshake;
  l.open_limit = p.limits.open_channel;
  l.allowed = [observer = p.observer](std::string_view host, std::uint16_t port) {
    if (observer->target_allowed(host, port)) return true;
    observer->connection(detail::target_text(host, port), false, kPolicy);
    return false;
  };
  l.opened = [observer = p.observer](std::string_view host, std::uint16_t port,
                                     std::optional<std::expected<void, session::TunnelOpenError>> outcome) {
    const std::string target = detail::target_text(host, port);
    if (!outcome) {
      observer->connection(target, false, kTimeout);
      return std::uint8_t{4};
    }
    if (*outcome) {
      observer->connection(target, true, "");
      return std::uint8_t{0};
    }
    const detail::OpenFail f = detail::open_failure(outcome->error());
    observer->connection(target, false, f.why);
    return f.socks_reply;
  };
  l.connection_started = [c = p.counters] {
    c->active.fetch_add(1, std::memory_order_relaxed);
    c->total.fetch_add(1, std::memory_order_relaxed);
  };
  l.connection_ended = [c = p.counters] { c->active.fetch_sub(1, std::memory_order_relaxed); };
  l.from_socket = std::shared_ptr<std::atomic<std::uint64_t>>(p.counters, &p.counters->bytes_out);
  l.to_socket = std::shared_ptr<std::atomic<std::uint64_t>>(p.counters, &p.counters->bytes_in);
  return l;
}

asio::awaitable<void> accept_loop(std::shared_ptr<LocalListener::Accept> acc) {
  using namespace asio::experimental::awaitable_operators;
  const std::size_t max = std::max<std::size_t>(acc->params.limits.max_connections, 1);
  const ConnectionReader& cell = acc->params.connection;
  while (!stop_requested(acc->stop)) {
    // A live connection's owner thread takes the connections in until the
    // connection ends; the ones this side still relays count against it.
    // Without one, connections are taken here, and each one taken looks
    // again: an accept is never raced against the cell, which would lose
    // the connection it had taken.
    if (ConnectionPtr conn = cell.get(); conn && !conn->is_closed() && acc->in_use < max) {
      detail::Handoff<bool> returned(acc->gate);
      acc->lease = conn->lend_listener(lent(*acc, max - acc->in_use), [send = returned.sender()] { send(true); });
      if (acc->lease) {
        auto w = co_await (returned.wait(std::nullopt) || detail::wait_stop(acc->stop, acc->gate));
        const bool lease_over = w.index() == 0 && std::get<0>(w).has_value();
        acc->lease.close();
        acc->lease = {};
        if (!lease_over) break;
        continue;
      }
    }
    auto strand = asio::make_strand(acc->io);
    auto r = co_await (acc->acceptor.async_accept(strand, kUse) || detail::wait_stop(acc->stop, acc->gate));
    if (r.index() != 0) break;
    auto [ec, sock] = std::move(std::get<0>(r));
    if (ec) {
      if (!acc->acceptor.is_open()) break;
      asio::steady_timer pause(acc->strand, std::chrono::milliseconds(100));
      auto w = co_await (pause.async_wait(kUse) || detail::wait_stop(acc->stop, acc->gate));
      if (w.index() != 0) break;
      continue;
    }
    // Past the limit new connections wait here, and later ones in the
    // system's queue.
    bool stopped = false;
    while (acc->in_use >= max && !stopped) {
      acc->permit_returned.expires_at(asio::steady_timer::time_point::max());
      auto w = co_await (acc->permit_returned.async_wait(kUse) || detail::wait_stop(acc->stop, acc->gate));
      stopped = w.index() != 0;
    }
    if (stopped) break;
    ++acc->in_use;
    std::error_code ignored;
    sock.set_option(Tcp::no_delay(true), ignored);
    asio::co_spawn(strand, serve(acc, std::move(sock), acc->stop), [](std::exception_ptr) {});
  }
  std::error_code ignored;
  acc->acceptor.close(ignored);
}

}  // namespace

std::expected<std::shared_ptr<LocalListener>, BindError> LocalListener::start(asio::io_context& io,
                                                                              Params params) {
  auto acceptor = bind_listener(io, params.bind_host, params.bind_port);
  if (!acceptor) return std::unexpected(acceptor.error());
  std::error_code ec;
  const Tcp::endpoint local = acceptor->local_endpoint(ec);
  if (ec) return std::unexpected(BindError{BindError::Kind::Other, ec.message()});
  std::shared_ptr<LocalListener> l(new LocalListener());
  l->host_ = local.address().to_string();
  l->port_ = local.port();
  l->accept_ =
      std::make_shared<Accept>(io, std::move(*acceptor), std::move(params), l->stop_.reader());
  asio::co_spawn(l->accept_->strand, accept_loop(l->accept_), [](std::exception_ptr) {});
  return l;
}

LocalListener::~LocalListener() {
  if (accept_) accept_->gate->close();
}

void LocalListener::stop() {
  stop_.set(true);
  auto acc = accept_;
  if (!acc) return;
  // The socket is closed on its strand; a caller off the context waits for
  // that, so the port is free when stop returns.
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  asio::post(acc->strand, [acc, closed] {
    acc->lease.close();
    std::error_code ignored;
    acc->acceptor.close(ignored);
    closed->set_value();
  });
  if (!acc->io.get_executor().running_in_this_thread() && !acc->io.stopped()) {
    done.wait_for(std::chrono::seconds(2));
  }
  acc->gate->close();
}

}  // namespace orv_ssh::forward
