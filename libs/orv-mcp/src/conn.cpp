/*
 * Takes one accepted socket from the peer check to the end of its session. serve_stream() checks
 * the user and the program's hash, exchanges the first lines and then either verifies a known
 * client's proof or pairs a new one. Both ways yield an Established, from which the "ready" line
 * is sent and the session registered and run. Shared holds what the connections have in common:
 * the backoff and the table of open sessions, each under its own mutex. Failed checks are reported
 * to the backend.
 */
#include "conn.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "orv_core/hex.hpp"
#include "orv_mcp/bridge_install.hpp"
#include "orv_mcp/pairing.hpp"
#include "orv_mcp/wire.hpp"

namespace orv_mcp::conn {
namespace {

using namespace asio::experimental::awaitable_operators;
using backend::AuthFail;
using backend::PeerInfo;
using detail::awaitable;

// Reasons why recv() has no message. pair() goes on waiting after TimedOut and treats the others
// as the end of the request.
enum class RecvErr { TimedOut, EndOfStream, TooLong, Malformed, ReadError };

// The handshake's view of the socket.
struct Wire {
  std::shared_ptr<detail::Socket> socket;
  std::shared_ptr<detail::LineReader> reader;

  // Callers pass named messages: GCC 12 mishandles class temporaries in a
  // co_await expression.
  awaitable<bool> send(const wire::AppMsg& msg) {
    // Encodes right away into a buffer that the write owns, so the line stays valid until it is
    // sent and its memory is wiped afterwards.
    return write_owned(socket, std::make_shared<orv_core::SecretBytes>(wire::encode(msg)));
  }

  static awaitable<bool> write_owned(std::shared_ptr<detail::Socket> socket,
                                     std::shared_ptr<orv_core::SecretBytes> line) {
    co_return co_await detail::write_all(*socket, line->view());
  }

  // Whether the line got through is ignored, since the callers give up the connection next.
  awaitable<void> error(wire::ErrorCode code) {
    const wire::AppMsg msg = wire::error_msg(code);
    co_await send(msg);
  }

  awaitable<std::expected<wire::BridgeMsg, RecvErr>> recv(listener::Duration limit) {
    // Whichever finishes first cancels the other. Index 1 is the timer; a partial line stays in
    // the reader for the next call.
    auto got = co_await (reader->next() || detail::sleep_for(limit));
    if (got.index() == 1) co_return std::unexpected(RecvErr::TimedOut);
    auto& line = std::get<0>(got);
    if (!line) co_return std::unexpected(RecvErr::ReadError);
    if (line->kind == framing::Line::Kind::Eof) co_return std::unexpected(RecvErr::EndOfStream);
    if (line->kind == framing::Line::Kind::TooLong) co_return std::unexpected(RecvErr::TooLong);
    auto msg = wire::parse_bridge(line->text);
    // The line can hold a proof. The parsed message has its own strings, so wiping the text does
    // not touch it.
    OPENSSL_cleanse(line->text.data(), line->text.size());
    if (!msg) co_return std::unexpected(RecvErr::Malformed);
    co_return std::move(*msg);
  }
};

// Runs the inspection on the pool so that this connection's strand is not blocked by it.
awaitable<std::expected<PeerInfo, std::string>> inspect_on_pool(const std::shared_ptr<Shared>& shared,
                                                               std::uint32_t pid) {
  using Result = std::expected<PeerInfo, std::string>;
  auto check = shared->peer_check;
  auto pool = shared->pool;
  std::function<void(backend::Reply<Result>)> start = [check, pool, pid](backend::Reply<Result> reply) {
    // Shared so that the reply can still be called here when the pool refuses the job; without
    // that call the wait would not end.
    auto shared_reply = std::make_shared<backend::Reply<Result>>(std::move(reply));
    if (!pool->spawn([check, pid, shared_reply] { (*shared_reply)(check->inspect(pid)); })) {
      (*shared_reply)(std::unexpected(std::string("the inspection pool has stopped")));
    }
  };
  co_return co_await detail::await_reply<Result>(std::move(start));
}

// How the handshake went: the client and what "ready" tells it.
struct Established {
  std::string client_id;
  backend::Claimed claimed;
  std::uint32_t expires_in_days = 0;
};

// Checks from cheap to costly: the version, the shape of the fields, the backoff, and only then
// the key lookup. Returns nothing when the connection must end.
awaitable<std::optional<Established>> authenticate_hello(Wire& w, Shared& s, const wire::bridge::Hello& hello,
                                                         const wire::Nonce& server_nonce, const PeerInfo& peer) {
  auto& backend = *s.backend;
  if (hello.proto != wire::kProto) {
    co_await w.error(wire::ErrorCode::Proto);
    backend.auth_failed(AuthFail::Hello, hello.client_id, peer, std::nullopt);
    co_return std::nullopt;
  }
  auto nonce = wire::unb64(hello.nonce);
  auto proof = wire::unb64(hello.proof);
  // A nonce is 16 bytes and a proof 32, the size of a SHA-256 result. The id is left out of this
  // report because it may be the malformed part.
  if (!nonce || !proof || nonce->size() != 16 || proof->size() != 32 || !auth::valid_client_id(hello.client_id)) {
    backend.auth_failed(AuthFail::Hello, std::nullopt, peer, std::nullopt);
    co_return std::nullopt;
  }
  bool waiting = false;
  {
    // Each lock on the backoff ends before the next co_await, because a coroutine may resume on
    // another thread. The backoff is common to all connections, so failures on one delay the
    // others too.
    std::lock_guard lock(s.backoff_mu);
    waiting = s.backoff.remaining(auth::Clock::now()).has_value();
  }
  // Refused before the proof is looked at. The attempt is reported but does not lengthen the
  // delay.
  if (waiting) {
    co_await w.error(wire::ErrorCode::Rate);
    backend.auth_failed(AuthFail::BadProof, hello.client_id, peer, std::nullopt);
    co_return std::nullopt;
  }
  const std::string id = hello.client_id;
  std::function<void(backend::Reply<backend::ClientLookup>)> lookup_start =
      [&backend, id](backend::Reply<backend::ClientLookup> reply) { backend.client_key(id, std::move(reply)); };
  auto lookup = co_await detail::await_reply<backend::ClientLookup>(std::move(lookup_start));
  // The server nonce was made for this connection, so a proof recorded on an earlier one does not
  // verify here.
  const auto message = wire::auth_msg(wire::kProto, id, server_nonce, nonce->span());
  auto outcome = auth::authenticate(lookup, id, proof->span(), message);
  if (auto* failure = std::get_if<auth::AuthFailure>(&outcome)) {
    if (failure->counts) {
      std::lock_guard lock(s.backoff_mu);
      s.backoff.fail(auth::Clock::now());
    }
    co_await w.error(failure->code);
    backend.auth_failed(failure->fail, id, peer, std::nullopt);
    co_return std::nullopt;
  }
  auto& ok = std::get<auth::AuthSuccess>(outcome);
  {
    std::lock_guard lock(s.backoff_mu);
    s.backoff.reset();
  }
  // The bridge proved itself with the new secret, so it must have stored it even if its earlier
  // confirmation never arrived.
  if (ok.pending_matched) {
    backend.rotate_confirmed(id);
  } else if (ok.rotate_secret) {
    const wire::AppMsg rotate = wire::app::Rotate{*ok.rotate_secret};
    if (!co_await w.send(rotate)) co_return std::nullopt;
    auto answer = co_await w.recv(s.rotate_timeout);
    // Without a confirmation the connection still goes on. A later hello proved with the pending
    // key confirms the rotation above.
    if (answer && std::holds_alternative<wire::bridge::RotateStored>(*answer)) backend.rotate_confirmed(id);
  }
  co_return Established{id, hello.claimed, ok.expires_in_days};
}

// Pairs a new client: start a request, send the code, wait for the decision, hand over the secret,
// and wait until the bridge has stored it. Once the request has started, an early end calls
// pair_aborted(), except after a denial, which the backend decided itself.
awaitable<std::optional<Established>> pair(Wire& w, Shared& s, const wire::bridge::Pair& msg, const PeerInfo& peer) {
  auto& backend = *s.backend;
  if (msg.proto != wire::kProto) {
    co_await w.error(wire::ErrorCode::Proto);
    backend.auth_failed(AuthFail::Hello, std::nullopt, peer, std::nullopt);
    co_return std::nullopt;
  }
  backend::Hello hello{msg.label, msg.bridge_version, msg.claimed, std::nullopt, wire::kProto};
  std::function<void(backend::Reply<backend::PairStart>)> pair_start =
      [&backend, &hello, &peer](backend::Reply<backend::PairStart> reply) {
        backend.pair_request(hello, peer, std::move(reply));
      };
  auto start = co_await detail::await_reply<backend::PairStart>(std::move(pair_start));
  if (auto* refusal = std::get_if<backend::PairRefusal>(&start)) {
    const wire::AppMsg refused = wire::app::PairRefused{std::string(backend::word(*refusal))};
    co_await w.send(refused);
    co_return std::nullopt;
  }
  const auto started = std::get<backend::PairStarted>(start);
  const wire::AppMsg code_msg = wire::app::PairCode{started.pair_id, started.code, started.valid_sec};
  if (!co_await w.send(code_msg)) {
    backend.pair_aborted(started.pair_id);
    co_return std::nullopt;
  }
  // The decision, watched together with the socket: any sign of the bridge
  // gives the request up; silence only restarts the wait.
  // Boxed: the wait below would flatten a bare variant into its own.
  struct Decision {
    backend::PairResult result;
  };
  // Made once, outside the loop, so that a decision arriving between two waits is kept for the
  // next one.
  auto decision = std::make_shared<asio::experimental::concurrent_channel<void(asio::error_code, Decision)>>(
      co_await asio::this_coro::executor, 1);
  backend.pair_result(started.pair_id, [decision](backend::PairResult r) {
    decision->try_send(asio::error_code{}, Decision{std::move(r)});
  });
  // Half a minute longer than the code is valid: 120 s gives 150 s. Widened to 64 bits first so
  // that the sum cannot wrap.
  const auto wait = std::chrono::seconds(std::uint64_t{started.valid_sec} + 30);
  std::optional<backend::PairResult> result;
  for (;;) {
    auto got = co_await (decision->async_receive(asio::use_awaitable) || w.recv(wait));
    if (got.index() == 0) {
      result = std::move(std::get<0>(got).result);
      break;
    }
    auto& line = std::get<1>(got);
    // Only silence continues the wait. A closed socket, a broken line and even a valid message end
    // the request, since the bridge has nothing to say at this point.
    if (!line && line.error() == RecvErr::TimedOut) continue;
    backend.pair_aborted(started.pair_id);
    co_return std::nullopt;
  }
  if (auto* denial = std::get_if<backend::PairDenial>(&*result)) {
    const wire::AppMsg denied = wire::app::PairDenied{std::string(backend::word(*denial))};
    co_await w.send(denied);
    co_return std::nullopt;
  }
  auto& granted = std::get<backend::PairGranted>(*result);
  const wire::AppMsg granted_msg = wire::app::PairGranted{granted.client_id, granted.secret, granted.expires_at};
  if (!co_await w.send(granted_msg)) {
    backend.pair_aborted(started.pair_id);
    co_return std::nullopt;
  }
  auto stored = co_await w.recv(s.pair_timeout);
  // A grant counts only once the bridge says it kept the secret; otherwise the request is
  // withdrawn, so no client remains whose secret nobody holds.
  if (!stored || !std::holds_alternative<wire::bridge::PairStored>(*stored)) {
    backend.pair_aborted(started.pair_id);
    co_return std::nullopt;
  }
  backend.pair_stored(started.pair_id);
  const auto days = pairing::expires_in_days(granted.expires_at);
  // Clamped before the cast, so a very distant expiry shows as the largest 32-bit value instead of
  // wrapping.
  co_return Established{granted.client_id, msg.claimed,
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(days, 0xFFFF'FFFFu))};
}

}  // namespace

Shared::Shared(const listener::ListenerOptions& options, std::shared_ptr<backend::McpBackend> b)
    : app_version(options.app_version),
      hello_timeout(options.hello_timeout),
      rotate_timeout(options.rotate_timeout),
      pair_timeout(options.pair_timeout),
      heartbeat(options.heartbeat),
      backoff(options.backoff_base, options.backoff_max),
      backend(std::move(b)),
      peer_check(options.peer_check),
      pool(options.pool) {}

// Only signals the sessions and returns how many it signalled; serve_stream() erases each entry
// when its session ends. Callbacks of the tokens run while conns_mu is held, so they must not lock
// it.
std::size_t Shared::close_client(const std::string& client_id) {
  std::lock_guard lock(conns_mu);
  std::size_t n = 0;
  for (auto& [id, entry] : conns) {
    if (entry.first == client_id) {
      entry.second.fire();
      ++n;
    }
  }
  return n;
}

// Counts sessions from registration to their end; connections still in the handshake are not
// included.
std::size_t Shared::active() {
  std::lock_guard lock(conns_mu);
  return conns.size();
}

// Reaches registered sessions only. Connections still in the handshake depend on the token passed
// to serve_stream().
std::size_t Shared::close_all() {
  std::lock_guard lock(conns_mu);
  for (auto& [id, entry] : conns) entry.second.fire();
  return conns.size();
}

// "k-" and 12 hexadecimal digits from 6 random bytes.
std::string new_connection_id() {
  std::uint8_t bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no randomness: nothing is safe
  return "k-" + orv_core::hex::encode(bytes);
}

awaitable<void> serve_stream(std::shared_ptr<detail::Socket> socket, identity::PeerCred cred,
                             std::shared_ptr<Shared> shared, CancelToken token) {
  auto& s = *shared;
  auto& backend = *s.backend;
  // Comes first because it needs only the socket's credentials, while the inspection below takes a
  // job on the pool.
  if (!s.peer_check->same_user(cred.uid)) {
    backend.auth_failed(AuthFail::Peer, std::nullopt, std::nullopt, std::nullopt);
    co_return;
  }
  auto peer = co_await inspect_on_pool(shared, cred.pid);
  if (!peer) {
    // Nothing is known of the program, so nothing says it is another bridge.
    backend.auth_failed(AuthFail::Inspect, std::nullopt, std::nullopt, std::nullopt);
    co_return;
  }
  const auto expected = backend.expected_bridge_hashes();
  bool known = false;
  // With no expected hashes nothing matches and the connection is refused; the report then carries
  // no expected hash.
  for (const auto& digest : expected) {
    if (wire::ct_eq(peer->sha256, digest)) {
      known = true;
      break;
    }
  }
  if (!known) {
    backend.auth_failed(AuthFail::ExeHash, std::nullopt, *peer,
                        expected.empty() ? std::nullopt : std::optional(expected.front()));
    co_return;
  }

  // The session later gets this same reader, so bytes that arrived together with the last
  // handshake line are not lost.
  Wire w{socket, std::make_shared<detail::LineReader>(*socket, framing::kHandshakeMax)};
  const wire::Nonce nonce = wire::new_nonce();
  const wire::AppMsg srv = wire::app::Srv{wire::kProto, wire::b64(nonce), s.app_version};
  if (!co_await w.send(srv)) co_return;
  auto first = co_await w.recv(s.hello_timeout);
  if (!first) {
    backend.auth_failed(AuthFail::Hello, std::nullopt, *peer, std::nullopt);
    co_return;
  }
  // Asked after the first message has been read, so the setting that counts is the one in force
  // when the bridge speaks.
  if (backend.gate()) {
    co_await w.error(wire::ErrorCode::Disabled);
    backend.auth_failed(AuthFail::Disabled, std::nullopt, *peer, std::nullopt);
    co_return;
  }
  std::optional<Established> done;
  if (auto* hello = std::get_if<wire::bridge::Hello>(&*first)) {
    done = co_await authenticate_hello(w, s, *hello, nonce, *peer);
  } else if (auto* pair_msg = std::get_if<wire::bridge::Pair>(&*first)) {
    done = co_await pair(w, s, *pair_msg, *peer);
  } else {
    // The two "stored" answers are valid messages but make no sense as the first one.
    backend.auth_failed(AuthFail::Hello, std::nullopt, *peer, std::nullopt);
  }
  if (!done) co_return;

  backend::SessionCtx ctx{new_connection_id(), done->client_id, *peer};
  const wire::AppMsg ready = wire::app::Ready{ctx.connection_id, done->expires_in_days};
  if (!co_await w.send(ready)) co_return;
  // Firing the listener's token ends this session too, while close_client() can fire this one
  // alone. If the token fired during the handshake, the child starts out fired.
  CancelToken session = token.child();
  {
    std::lock_guard lock(s.conns_mu);
    // Registered before opened(), so the session can already be closed by client id when the
    // backend hears of it.
    s.conns.insert_or_assign(ctx.connection_id, std::pair{ctx.client_id, session});
  }
  backend.opened(ctx, done->claimed);
  auto why = co_await run_session(socket, w.reader, ctx, s.backend, s.heartbeat, session);
  {
    std::lock_guard lock(s.conns_mu);
    // Erased before closed(), so active() no longer counts this session when the backend learns of
    // its end.
    s.conns.erase(ctx.connection_id);
  }
  backend.closed(ctx, why);
}

}  // namespace orv_mcp::conn
