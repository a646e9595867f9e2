// The MCP session of one verified connection: the inbound loop that passes
// the bridge's lines through the filter, our MCP protocol session with the
// request handler behind it, and the outbound relay back to the socket. All
// of it runs on the connection's strand.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <deque>
#include <map>

#include "conn.hpp"
#include "orv_mcp/server.hpp"
#include "orv_mcp/tools.hpp"

namespace orv_mcp::conn {
namespace {

using namespace asio::experimental::awaitable_operators;
using backend::CloseWhy;
using detail::awaitable;
using orv_core::Json;

// Output held for a bridge that does not read: past this the session ends,
// so a stalled client costs bounded memory and gives its slot back.
constexpr std::size_t kBacklogMax = 8'388'608;

// A line for the socket, with the id key of the request it answers: the
// relay frees that id without reading the line again.
struct OutLine {
  std::string text;
  // Empty for progress notifications and for replies the filter itself made; the relay then frees
  // no id.
  std::optional<std::string> answers;
};
using Wake = asio::experimental::channel<void(asio::error_code, bool)>;

// Held by shared_ptr because the relay and each request handler run as detached coroutines; every
// one keeps its own reference, so the session outlives run_session until the last of them has
// finished.
struct Session : std::enable_shared_from_this<Session> {
  std::shared_ptr<detail::Socket> socket;
  backend::SessionCtx ctx;
  std::shared_ptr<backend::McpBackend> backend;
  listener::Duration heartbeat;
  CancelToken token;
  // Firing it stops the read loop while leaving the session token unfired, which is how
  // stopped_why tells the two ends apart.
  CancelToken ends;  // the session token, or the relay stopping
  std::optional<std::string> relay_stopped;
  framing::Filter filter;
  // Lines for the socket in order, all written by the relay alone, so no
  // producer ever waits on a client that does not read.
  std::deque<OutLine> queue;
  // Sum of the text sizes in queue. The line being written has already been subtracted, and the
  // newlines are not counted.
  std::size_t queued_bytes = 0;
  // Once set, push drops every further line; lines already queued stay for the relay.
  bool output_closed = false;
  // Holds at most one pending wake-up. It carries no data: the relay looks at the queue itself.
  Wake wake;
  std::map<std::string, CancelToken> requests;  // by id key, until answered or cancelled
  std::uint64_t calls = 0;
  bool initialized = false;

  Session(std::shared_ptr<detail::Socket> s, backend::SessionCtx c, std::shared_ptr<backend::McpBackend> b,
          listener::Duration hb, CancelToken t)
      : socket(std::move(s)),
        ctx(std::move(c)),
        backend(std::move(b)),
        heartbeat(hb),
        token(std::move(t)),
        ends(token.child()),
        wake(socket->get_executor(), 1) {}

  // Only the first reason is kept, so a write that fails after a backlog stop does not replace it.
  void stop_relay(std::string why) {
    if (!relay_stopped) relay_stopped = std::move(why);
    ends.fire();
  }

  // The session token wins: if it has fired, the end counts as Closed even when the relay had
  // stopped too.
  CloseWhy stopped_why() const {
    if (token.fired() || !relay_stopped) return backend::close_why::Closed{};
    return backend::close_why::Transport{*relay_stopped};
  }

  // Queues a line for the socket. A line that would take the backlog past
  // its bound ends the session; one too long to send is the last queued,
  // and the relay stops there. Droppable lines are dropped instead.
  void push(OutLine line, bool droppable) {
    if (output_closed) return;
    const std::size_t size = line.text.size();
    const bool too_long = size > framing::kOutputMax;
    // An empty queue accepts any line of sendable size. Otherwise the sum decides: with 8,388,000
    // bytes queued, 608 more just fit, while 1,000 more would make 8,389,000 and end the session.
    const bool over = !too_long && !queue.empty() && queued_bytes + size > kBacklogMax;
    // A dropped line leaves the output open, so the answers that follow can still be queued.
    if ((too_long || over) && droppable) return;
    if (over) {
      output_closed = true;
      stop_relay("backlog");
      return;
    }
    // Closing here rather than refusing the line lets the lines ahead of it go out first; the
    // relay reports "oversize" when it reaches this one.
    output_closed = too_long;
    queued_bytes += size;
    queue.push_back(std::move(line));
    // The result can be ignored: the send fails on a full channel only when a wake-up is already
    // waiting, and one is enough for any number of lines.
    wake.try_send(asio::error_code{}, true);
  }

  // Closing the channel makes a waiting receive return an error, which is how an idle relay learns
  // that it must end.
  void close_output() {
    output_closed = true;
    wake.close();
  }

  awaitable<void> relay() {
    auto self = shared_from_this();
    for (;;) {
      // A loop and not a single wait, because a wake-up can be stale: a line pushed during a write
      // leaves one behind, yet the relay takes that line without receiving it.
      while (queue.empty()) {
        auto [ec, ignored] = co_await wake.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return;  // the session is over
      }
      // Taken out of the queue before the write suspends, since handlers may push more lines in
      // the meantime.
      OutLine line = std::move(queue.front());
      queue.pop_front();
      queued_bytes -= line.text.size();
      if (line.text.size() > framing::kOutputMax) {
        stop_relay("oversize");
        co_return;
      }
      // Freed before the write: the bridge may reuse the id as soon as it reads the answer, which
      // can be before this coroutine resumes.
      if (line.answers) filter.answered(*line.answers);
      line.text += '\n';
      if (!co_await detail::write_all(*socket, line.text)) {
        stop_relay("write");
        co_return;
      }
    }
  }

  // ---- Our MCP protocol session ----------------------------------------------

  void send(const Json& message) {
    OutLine line{orv_core::json::to_ordered(message), std::nullopt};
    if (!message.contains("method")) {
      if (auto it = message.find("id"); it != message.end()) line.answers = framing::id_key(*it);
    }
    push(std::move(line), false);
  }

  // Forgets the request unless its id already names a newer one.
  void done(const Json& id, const CancelToken& request) {
    if (auto it = requests.find(framing::id_key(id)); it != requests.end() && it->second == request) requests.erase(it);
  }

  // The request token is a child of the session token and so also fires when the session ends;
  // testing both singles out a cancel sent by the client.
  void answer(const Json& id, const CancelToken& request, Json result) {
    done(id, request);
    if (request.fired() && !token.fired()) return;  // a cancelled request gets no answer
    Json msg = Json::object();
    msg["jsonrpc"] = "2.0";
    msg["id"] = id;
    msg["result"] = std::move(result);
    send(msg);
  }

  // Sends a JSON-RPC error in place of a result. The request is forgotten first, as in answer.
  void fail(const Json& id, const CancelToken& request, int code, std::string_view message) {
    done(id, request);
    send(framing::error_value(id, code, message));
  }

  // One line the filter let through.
  void input(const std::string& line) {
    auto parsed = orv_core::json::parse(line);
    // Text that does not parse and anything but an object, a batch array included, is dropped
    // without a reply.
    if (!parsed || !parsed->is_object()) return;
    Json msg = std::move(*parsed);
    const std::string method = msg.value("method", "");
    Json params = msg.contains("params") ? msg["params"] : Json::object();
    // A missing or null id marks a notification, which must not be answered.
    if (!msg.contains("id") || msg["id"].is_null()) {
      if (method == "notifications/cancelled" && params.is_object() && params.contains("requestId")) {
        // Only fires the token. The entry stays until the handler finishes and calls done; an id
        // that is not in the map is ignored, as its request may already be answered.
        if (auto it = requests.find(framing::id_key(params["requestId"])); it != requests.end()) it->second.fire();
      }
      if (method == framing::kOversizeNotice) backend->refused_oversize(ctx);
      return;  // other notifications need nothing
    }
    Json id = msg["id"];
    // A child token, so the end of the session cancels this request while cancelling the request
    // leaves the session running.
    CancelToken request = token.child();
    // A repeated id takes over the entry. The older request runs on but can no longer be cancelled
    // by id, and done compares tokens so that it does not remove the newer one.
    requests.insert_or_assign(framing::id_key(id), request);
    // Detached so that the read loop goes on at once; otherwise a cancel could not be read while
    // its tool call was running.
    asio::co_spawn(socket->get_executor(), handle(shared_from_this(), std::move(id), method, std::move(params), request),
                   asio::detached);
  }

  // Static, with its arguments taken by value: the coroutine frame then owns the session reference
  // and the request data, whatever the caller destroys after spawning it.
  static awaitable<void> handle(std::shared_ptr<Session> self, Json id, std::string method, Json params,
                                CancelToken request) {
    if (method == "initialize") {
      if (self->initialized) {
        self->fail(id, request, -32600, "Already initialized");
      } else if (!server::protocol_requested(params)) {
        self->fail(id, request, -32602, "Invalid params");
      } else {
        // Set only on success, so a client refused for bad params may try again.
        self->initialized = true;
        Json result = server::initialize_result(params, self->backend->instructions());
        self->answer(id, request, std::move(result));
      }
    } else if (method == "ping") {
      Json result = Json::object();
      self->answer(id, request, std::move(result));
    } else if (method == "tools/list") {
      Json list = Json::array();
      for (const auto& def : self->backend->tools(self->ctx)) {
        // A tool the backend names but the table in tools.cpp lacks is left out of the list.
        if (auto json = tools::tool_json(def.name)) list.push_back(std::move(*json));
      }
      Json result = Json::object();
      result["tools"] = std::move(list);
      self->answer(id, request, std::move(result));
    } else if (method == "resources/list") {
      Json result = Json::object();
      result["resources"] = Json::array();
      result["resources"].push_back(server::servers_resource());
      self->answer(id, request, std::move(result));
    } else if (method == "resources/read") {
      const Json* uri = params.is_object() && params.contains("uri") ? &params["uri"] : nullptr;
      // The type is tested before get_ref, which throws on a value that is not a string.
      if (uri == nullptr || !uri->is_string() || uri->get_ref<const std::string&>() != server::kServersUri) {
        self->fail(id, request, -32602, "unknown resource");
      } else {
        const std::string text = orv_core::json::to_ordered(self->backend->servers_resource(self->ctx));
        Json result = server::servers_contents(text);
        self->answer(id, request, std::move(result));
      }
    } else if (method == "tools/call") {
      // The only branch that suspends; the others answer in one go.
      co_await self->call(std::move(id), std::move(params), std::move(request));
    } else {
      self->fail(id, request, -32601, "Method not found");
    }
  }

  // Checks run from the outside in: the params, the tool name, the session's right to the tool,
  // then the arguments. Only malformed params give a protocol error; the later refusals are normal
  // results with a "[rejected: ...]" text, which the model can read.
  awaitable<void> call(Json id, Json params, CancelToken request) {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
      fail(id, request, -32602, "Invalid params");
      co_return;
    }
    const std::string name = params["name"];
    auto reject = [&](std::string_view code, std::string_view message) {
      return server::text_result(backend::ToolReply{tools::rejected(code, message), true});
    };
    if (!tools::is_known(name)) {
      Json result = reject("unknownTool", "No such tool.");
      answer(id, request, std::move(result));
      co_return;
    }
    bool allowed = false;
    // Asked afresh for each call instead of remembered from tools/list, so the backend's present
    // answer decides.
    for (const auto& def : backend->tools(ctx)) allowed = allowed || def.name == name;
    if (!allowed) {
      // Worded exactly as for an unknown name, so the reply does not reveal that the tool exists.
      Json result = reject("unknownTool", "No such tool.");
      answer(id, request, std::move(result));
      co_return;
    }
    Json arguments = params.contains("arguments") ? params["arguments"] : Json::object();
    if (auto refusal = tools::check_shape(name, arguments)) {
      Json result = reject("schema", *refusal);
      answer(id, request, std::move(result));
      co_return;
    }
    backend::CallCx cx;
    // Unique within the connection: the third call on connection "c7" gets "c7-3".
    cx.call_id = ctx.connection_id + "-" + std::to_string(++calls);
    // Fires on a client's cancel and at session end, while session_end fires for the latter alone,
    // so the backend can tell them apart.
    cx.cancel = request.child();
    cx.session_end = token;

    std::optional<Json> progress_token;
    if (params.contains("_meta") && params["_meta"].is_object() && params["_meta"].contains("progressToken")) {
      progress_token = params["_meta"]["progressToken"];
    }
    // Shared, because a posted progress callback may still run after this coroutine has returned.
    auto relay = std::make_shared<Progress>();
    if (progress_token) {
      // Weak, so a progress callback held by the backend does not itself keep a finished session
      // alive.
      std::weak_ptr<Session> weak = weak_from_this();
      auto exec = socket->get_executor();
      const Json token_value = *progress_token;
      cx.progress = [weak, exec, relay, token_value](std::string text) {
        // Posted so that session state, which has no lock, is touched only on the socket's
        // executor, wherever the backend calls from.
        asio::post(exec, [weak, relay, token_value, text = std::move(text)] {
          if (auto self = weak.lock()) self->progress(*relay, token_value, text);
        });
      };
    }
    auto self = shared_from_this();
    auto reply_of = [self, name, arguments, cx](backend::Reply<backend::ToolReply> reply) {
      self->backend->call_tool(self->ctx, name, arguments, cx, std::move(reply));
    };
    backend::ToolReply reply;
    std::function<void(backend::Reply<backend::ToolReply>)> start = reply_of;
    if (progress_token) {
      // The first side to finish cancels the other. beat loops without end, so it is the tool's
      // reply that completes the wait and index 0 holds it.
      auto got = co_await (detail::await_reply<backend::ToolReply>(std::move(start)) || beat(*relay, *progress_token));
      reply = std::move(std::get<0>(got));
    } else {
      reply = co_await detail::await_reply<backend::ToolReply>(std::move(start));
    }
    relay->closed = true;  // late progress is dropped
    Json result = server::text_result(reply);
    answer(id, request, std::move(result));
  }

  struct Progress {
    double count = 0;
    bool closed = false;
  };

  // The count rises even when push drops the line, so a client may see 1, 2, 4, but the numbers
  // never go back.
  void progress(Progress& relay, const Json& progress_token, const std::string& text) {
    if (relay.closed) return;
    relay.count += 1;
    Json params = Json::object();
    params["progressToken"] = progress_token;
    params["progress"] = relay.count;
    params["message"] = text;
    Json msg = Json::object();
    msg["jsonrpc"] = "2.0";
    msg["method"] = "notifications/progress";
    msg["params"] = std::move(params);
    push(OutLine{orv_core::json::to_ordered(msg), std::nullopt}, true);
  }

  // Runs until the wait in call cancels it. Heartbeats and the tool's own messages share one
  // count. The reference stays valid because call holds the shared Progress while it waits.
  awaitable<void> beat(Progress& relay, Json progress_token) {
    for (;;) {
      co_await detail::sleep_for(heartbeat);
      progress(relay, progress_token, std::string(server::kHeartbeat));
    }
  }
};

}  // namespace

// Starts the relay, reads lines until something ends the session, then tears everything down and
// returns the reason.
awaitable<CloseWhy> run_session(std::shared_ptr<detail::Socket> socket, std::shared_ptr<detail::LineReader> reader,
                                const backend::SessionCtx& ctx, std::shared_ptr<backend::McpBackend> backend,
                                listener::Duration heartbeat, CancelToken token) {
  auto s = std::make_shared<Session>(socket, ctx, std::move(backend), heartbeat, token);
  asio::co_spawn(socket->get_executor(), s->relay(), asio::detached);
  reader->set_max(framing::kSessionMax);

  CloseWhy why = backend::close_why::Closed{};
  for (;;) {
    // Checked first: a reply queued for the last line may have ended it.
    if (s->ends.fired()) {
      why = s->stopped_why();
      break;
    }
    // Index 0 is a line or a read error; index 1 means that ends fired while the bridge was
    // silent.
    auto got = co_await (reader->next() || detail::until_fired(s->ends));
    if (got.index() == 1) {
      why = s->stopped_why();
      break;
    }
    auto& line = std::get<0>(got);
    if (!line) {
      why = backend::close_why::Transport{line.error()};
      break;
    }
    if (line->kind == framing::Line::Kind::Eof) {
      why = backend::close_why::EndOfStream{};
      break;
    }
    framing::FilterAction action = line->kind == framing::Line::Kind::TooLong ? s->filter.oversize(line->id)
                                                                              : s->filter.inbound(line->text);
    if (std::holds_alternative<framing::action::Forward>(action)) {
      s->input(line->text);
    } else if (auto* reply = std::get_if<framing::action::Reply>(&action)) {
      // Carries no id key, so sending the filter's own reply does not free an id there.
      s->push(OutLine{orv_core::json::to_ordered(reply->value), std::nullopt}, false);
    } else if (auto* close = std::get_if<framing::action::Close>(&action)) {
      why = backend::close_why::Protocol{close->reason};
      break;
    }
  }
  // Running tool calls are cancelled; whatever the service still had for the
  // bridge is dropped.
  s->token.fire();
  // Handlers that finish after this point still call push, which now discards their lines.
  s->close_output();
  asio::error_code ignored;
  // Aborts a write stuck on a client that does not read, so the relay can end and drop its
  // reference to the session.
  socket->cancel(ignored);
  co_return why;
}

}  // namespace orv_mcp::conn
