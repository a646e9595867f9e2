// A listener on a scratch socket over a real runtime, a scripted back end
// that records what the core tells it, and a blocking client that speaks
// the handshake as the bridge does.
#pragma once

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "orv_core/base64.hpp"
#include "orv_core/pool.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_mcp/framing.hpp"
#include "orv_mcp/listener.hpp"
#include "orv_mcp/wire.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace mcptest {

using namespace orv_mcp;
using orv_core::Json;
using namespace std::chrono_literals;

// Used by both sides: FakeBackend derives its stored keys from it and Client makes its proofs with
// it.
inline const std::vector<std::uint8_t> kSecret(32, 0x5a);

// Turns what the core reports into short strings that tests wait for with saw(). Calls arrive on
// the runtime's threads while the test reads on its own, so the events, the parked replies and the
// cancel tokens are guarded by mu_. The public fields are read without that lock: set them before
// the traffic that depends on them.
class FakeBackend final : public backend::McpBackend {
 public:
  std::vector<backend::Digest> hashes;
  std::vector<std::string> tool_names{"list_servers", "system_facts", "run_command"};
  std::optional<backend::Gate> gate_value;
  // Tool calls wait here until released, when `hold` is set.
  bool hold = false;

  std::vector<backend::Digest> expected_bridge_hashes() override { return hashes; }
  std::optional<backend::PairRefusal> pair_refusal;

  // The id picks the scenario, and the reply is called before this returns. "c-1" has the plain
  // key, "c-rot" also a new secret to hand out, "c-rev" is revoked, and ids not listed here are
  // unknown.
  void client_key(const std::string& id, backend::Reply<backend::ClientLookup> reply) override {
    const auto key = wire::stored_key_of(wire::client_key_of(kSecret));
    const auto other = wire::stored_key_of(wire::client_key_of(std::vector<std::uint8_t>(32, 1)));
    if (id == "c-1") return reply(backend::lookup::Found{std::nullopt, 30, key, std::nullopt});
    if (id == "c-rot") {
      return reply(backend::lookup::Found{orv_core::SecretString("new-secret"), 0, key, std::nullopt});
    }
    // The current key comes from another secret and kSecret's key is the pending one, so a proof
    // by Client can match only the pending key.
    if (id == "c-pend") return reply(backend::lookup::Found{std::nullopt, 5, other, key});
    if (id == "c-rev") return reply(backend::lookup::Revoked{});
    reply(backend::lookup::Unknown{});
  }
  backend::Gate gate() override { return gate_value.value_or(backend::Gate{}); }
  void pair_request(const backend::Hello& hello, const backend::PeerInfo&,
                    backend::Reply<backend::PairStart> reply) override {
    // Noted before the refusal is looked at, so refused requests are recorded too.
    note("pair_request " + hello.label);
    if (pair_refusal) return reply(*pair_refusal);
    reply(backend::PairStarted{"p-1", "123456", 1});
  }
  // Parks the reply instead of calling it, which leaves the pairing waiting until decide() or
  // pair_aborted(). There is one slot, so a second request would replace the first.
  void pair_result(const std::string&, backend::Reply<backend::PairResult> reply) override {
    std::lock_guard lock(mu_);
    pair_reply_ = std::move(reply);
  }
  // Ends the waiting pairing request, once it waits.
  bool decide(backend::PairResult result) {
    backend::Reply<backend::PairResult> reply;
    // The request reaches pair_result on a server thread some time after the client has sent its
    // line, so wait for it here.
    if (!test_support::eventually([&] {
          std::lock_guard lock(mu_);
          return static_cast<bool>(pair_reply_);
        })) {
      return false;
    }
    {
      std::lock_guard lock(mu_);
      // Taken out under the lock but called after its release: the reply may lead back into note()
      // or pair_aborted(), which lock mu_ themselves, and a std::mutex must not be locked twice by
      // one thread.
      reply = std::move(pair_reply_);
    }
    reply(std::move(result));
    return true;
  }
  void pair_stored(const std::string& id) override { note("pair_stored " + id); }
  void pair_aborted(const std::string& id) override {
    {
      std::lock_guard lock(mu_);
      pair_reply_ = nullptr;  // that request's answer goes nowhere now
    }
    // note() locks mu_, so the block above has to end first.
    note("pair_aborted " + id);
  }
  void rotate_confirmed(const std::string& id) override { note("rotate_confirmed " + id); }
  void auth_failed(backend::AuthFail fail, const std::optional<std::string>&, const std::optional<backend::PeerInfo>&,
                   const std::optional<backend::Digest>&) override {
    note("auth_failed " + std::string(backend::word(fail)));
  }
  void opened(const backend::SessionCtx& s, const backend::Claimed&) override { note("opened " + s.client_id); }
  void closed(const backend::SessionCtx&, const backend::CloseWhy& why) override {
    // A reason without a text is recorded as "closed eof".
    note("closed " + backend::text(why).value_or("eof"));
  }
  std::string instructions() override { return "Be careful."; }
  std::vector<backend::ToolDef> tools(const backend::SessionCtx&) override {
    std::vector<backend::ToolDef> out;
    for (const auto& n : tool_names) out.push_back({n});
    return out;
  }
  void call_tool(const backend::SessionCtx&, const std::string& name, const Json& args, const backend::CallCx& cx,
                 backend::Reply<backend::ToolReply> reply) override {
    // Noted before the call is held, so a test can wait for its arrival while no answer has gone
    // out.
    note("call " + cx.call_id + " " + name);
    if (name == "run_command" && args.value("command", "") == "big") {
      return reply(backend::ToolReply{std::string(9 * 1024 * 1024, 'b'), false});
    }
    if (!hold) return reply(backend::ToolReply{name + " " + orv_core::json::to_ordered(args), false});
    std::lock_guard lock(mu_);
    // The reply and its cancel token are stored under one lock, so both lists keep the same order.
    // release_all() empties only the replies; last_cancelled() still works afterwards.
    held_.push_back(std::move(reply));
    cancels_.push_back(cx.cancel);
  }
  Json servers_resource(const backend::SessionCtx&) override { return Json::parse(R"({"servers": [ {"alias": "s1"} ]})"); }
  void refused_oversize(const backend::SessionCtx& s) override { note("oversize " + s.client_id); }

  void note(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() {
    // Returns a copy, so the caller can walk through it while server threads add more.
    std::lock_guard lock(mu_);
    return events_;
  }
  // Polls, because events arrive from other threads. The whole string has to match, and an event
  // from earlier in the test counts as well.
  bool saw(const std::string& event) {
    return test_support::eventually([&] {
      for (const auto& e : events()) {
        if (e == event) return true;
      }
      return false;
    });
  }
  std::size_t held() {
    std::lock_guard lock(mu_);
    return held_.size();
  }
  bool last_cancelled() {
    std::lock_guard lock(mu_);
    return !cancels_.empty() && cancels_.back().fired();
  }
  void release_all() {
    std::vector<backend::Reply<backend::ToolReply>> replies;
    {
      std::lock_guard lock(mu_);
      // Swapped out under the lock and called without it, for the same reason as in decide(). Each
      // reply is thus called once, even if release_all() runs again.
      replies.swap(held_);
    }
    for (auto& r : replies) r(backend::ToolReply{"late", false});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<backend::Reply<backend::ToolReply>> held_;
  std::vector<CancelToken> cancels_;
  backend::Reply<backend::PairResult> pair_reply_;
};

// The client runs inside the test program, so this is the digest the listener finds when it
// inspects its peer.
inline backend::Digest own_hash() { return *identity::hash_file("/proc/self/exe"); }

// A runtime of four threads.
class Runtime {
 public:
  // The guard keeps io.run() from returning while there is no work yet, or the threads would end
  // before the listener starts.
  Runtime() : guard_(asio::make_work_guard(io)) {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io.run(); });
  }
  ~Runtime() {
    // Dropping the guard alone would let pending work keep the threads busy, so stop() makes run()
    // return at once. The threads are joined before `io` goes away beneath them.
    guard_.reset();
    io.stop();
    for (auto& t : threads_) t.join();
  }
  // Declared first because the guard is made from it, and so destroyed last.
  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// A short private folder: socket paths are limited to 107 bytes.
class SocketDir {
 public:
  SocketDir() {
    // mkdtemp writes the chosen name over the X letters, so it needs an array it may change, not a
    // literal.
    char templ[] = "/tmp/mcpt-XXXXXX";
    path_ = ::mkdtemp(templ);
  }
  ~SocketDir() {
    std::error_code ec;
    // The form with an error code does not throw for a failed removal, which in a destructor would
    // end the program.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path socket() const { return path_ / "s"; }

 private:
  std::filesystem::path path_;
};

// Meant for one thread: the buffer and the end-of-stream flag have no lock. A failed connect is
// not thrown but shown by connected().
class Client {
 public:
  explicit Client(const std::filesystem::path& path) {
    fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds, which keeps the closing zero from
    // `addr{}`.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed socket into an error; otherwise SIGPIPE would end
      // the whole test program. send() may take only part of the bytes, hence the loop.
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool send_line(std::string_view line) { return send(std::string(line) + "\n"); }
  // Bytes sent that the server has not read yet.
  std::size_t unread_by_server() const {
    int n = 0;
    // A failed query gives the largest number, so it cannot pass for "all read", which would be 0.
    return ::ioctl(fd_.get(), SIOCOUTQ, &n) == 0 ? static_cast<std::size_t>(n) : SIZE_MAX;
  }
  // Sends without ever blocking for good: stops when the socket fails or the
  // server takes nothing for `stall`. How many bytes went out.
  std::size_t send_unless_stalled(std::string_view bytes, std::chrono::milliseconds stall = 20s) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      pollfd p{fd_.get(), POLLOUT, 0};
      // The wait starts anew each round, so `stall` limits the time without progress and not the
      // whole transfer.
      if (::poll(&p, 1, static_cast<int>(stall.count())) <= 0) break;
      // poll() only says that there is some room. Without MSG_DONTWAIT a blocking socket could
      // wait here until all the bytes fit.
      const ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }

  // The next line; nothing at the end of the stream or after `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = 10s) {
    // One deadline for the whole call: a server that sends single bytes without a newline cannot
    // stretch the wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The buffer is searched before the socket is read, since one recv can bring several lines.
      // What follows the newline stays for the next call.
      if (auto at = buffer_.find('\n'); at != std::string::npos) {
        std::string out = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      // An error counts as the end, like a closed stream. An unfinished line stays in the buffer
      // and is not returned.
      if (n <= 0) {
        eof_ = true;
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // True once the server has closed its end.
  bool closed(std::chrono::milliseconds limit = 10s) {
    // Reads and throws away lines still on their way. `limit` applies to each line, so a server
    // that goes on sending delays the answer; silence for that long gives false.
    while (!eof_) {
      if (!line(limit) && !eof_) return false;
    }
    return true;
  }
  Json json(std::chrono::milliseconds limit = 10s) {
    auto l = line(limit);
    // A missing line becomes a null Json, so callers check for an object or a field.
    return l ? Json::parse(*l) : Json();
  }

  // Reads "srv" and sends a "hello" for `client_id` proved with kSecret.
  bool hello(const std::string& client_id = "c-1", std::size_t nonce_size = 16) {
    auto srv = json();
    if (!srv.is_object() || srv.value("t", "") != "srv") return false;
    auto server_nonce = orv_core::base64::decode(srv["nonce"].get<std::string>());
    const wire::Nonce full = wire::new_nonce();
    // A smaller size makes a malformed hello on purpose. It must not be larger than a Nonce, or
    // the range would run past its end.
    const std::vector<std::uint8_t> client_nonce(full.begin(), full.begin() + static_cast<long>(nonce_size));
    // The proof covers the client id and both nonces, so the fields sent below must carry the same
    // values or the server works out another message.
    const auto msg = wire::auth_msg(1, client_id, server_nonce->span(), client_nonce);
    const auto proof = wire::make_proof(kSecret, msg);
    Json m = Json::object();
    m["t"] = "hello";
    m["proto"] = 1;
    m["label"] = "test";
    m["clientId"] = client_id;
    m["nonce"] = wire::b64(client_nonce);
    m["proof"] = wire::b64(proof);
    m["bridgeVersion"] = "1";
    m["claimed"] = Json::object();
    return send_line(m.dump());
  }

  // hello() and "ready".
  bool authenticate(const std::string& client_id = "c-1") {
    if (!hello(client_id)) return false;
    auto ready = json();
    // A "rotate" message gives false here, so "c-rot" has to use hello() and go on by hand.
    return ready.is_object() && ready.value("t", "") == "ready";
  }
  // authenticate() and the initialize exchange.
  bool start_mcp() {
    if (!authenticate()) return false;
    send_line(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    // The answer is read before the notification goes out: MCP wants initialize answered before
    // "notifications/initialized".
    auto init = json();
    send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    return init.contains("result");
  }

  int fd() const { return fd_.get(); }

 private:
  orv_core::UniqueFd fd_;
  bool connected_ = false;
  bool eof_ = false;
  std::string buffer_;
};

// A listener with a FakeBackend that knows this test program's digest.
struct Served {
  explicit Served(std::function<void(listener::ListenerOptions&)> tune = {}) {
    // Set before the listener starts, so that the first connection already finds the expected
    // digest.
    backend->hashes = {own_hash()};
    auto options = listener::ListenerOptions::from_env("1.0.6");
    options.endpoint = dir.socket();
    // Runs after the defaults and the endpoint are set, so a test can override them.
    if (tune) tune(options);
    // Copied before `options` is moved away; the destructor needs the pool.
    pool = options.pool;
    auto started = listener::start(rt.io, std::move(options), backend);
    // A failed start leaves `handle` empty and throws nothing; the test then fails when its client
    // gets no connection.
    if (started) handle.emplace(std::move(*started));
  }
  ~Served() {
    // The listener goes first, so that it hands no new work to the pool that is shut down next.
    if (handle) handle->shutdown();
    // A peer inspection still hashing answers into the runtime: it must end
    // before the runtime does.
    if (pool) pool->shutdown(std::chrono::seconds(30));
  }
  // Members are destroyed in reverse order. As the first one the runtime outlives the handle, the
  // pool, the back end and the folder.
  Runtime rt;
  SocketDir dir;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<orv_core::BlockingPool> pool;
  std::optional<listener::ListenerHandle> handle;
};

}  // namespace mcptest
