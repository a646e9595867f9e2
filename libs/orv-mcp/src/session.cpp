// The MCP session of one verified connection: the inbound loop that passes
// the bridge's lines through the filter, our MCP protocol session with the
// request handler behind it, and the outbound relay back to the socket. All
// of it runs on the connection's strand.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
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

constexpr std::size_t kOutLines = 64;  // lines the service may queue ahead of the relay

// A line for the socket, with the id key of the request it answers: the
// relay frees that id without reading the line again.
struct OutLine {
  std::string text;
  std::optional<std::string> answers;
};
using OutChannel = asio::experimental::channel<void(asio::error_code, OutLine)>;

struct Session : std::enable_shared_from_this<Session> {
  std::shared_ptr<detail::Socket> socket;
  backend::SessionCtx ctx;
  std::shared_ptr<backend::McpBackend> backend;
  listener::Duration heartbeat;
  CancelToken token;
  CancelToken ends;  // the session token, or the relay stopping
  std::optional<std::string> relay_stopped;
  framing::Filter filter;
  detail::AsyncLock write_lock;
  OutChannel out;
  std::map<std::string, CancelToken> requests;  // by id key, until answered or cancelled
  std::uint64_t calls = 0;

  Session(std::shared_ptr<detail::Socket> s, backend::SessionCtx c, std::shared_ptr<backend::McpBackend> b,
          listener::Duration hb, CancelToken t)
      : socket(std::move(s)),
        ctx(std::move(c)),
        backend(std::move(b)),
        heartbeat(hb),
        token(std::move(t)),
        ends(token.child()),
        out(socket->get_executor(), kOutLines) {}

  awaitable<bool> write_line(std::string_view text) {
    co_await write_lock.lock();
    std::string line(text);
    line += '\n';
    const bool ok = co_await detail::write_all(*socket, line);
    write_lock.unlock();
    co_return ok;
  }

  void stop_relay(std::string why) {
    if (!relay_stopped) relay_stopped = std::move(why);
    ends.fire();
  }

  awaitable<void> relay() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, line] = co_await out.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) co_return;  // the session is over
      if (line.text.size() > framing::kOutputMax) {
        stop_relay("oversize");
        co_return;
      }
      if (line.answers) filter.answered(*line.answers);
      if (!co_await write_line(line.text)) {
        stop_relay("write");
        co_return;
      }
    }
  }

  // ---- Our MCP protocol session ----------------------------------------------

  awaitable<void> send(Json message) {
    OutLine line{orv_core::json::to_ordered(message), std::nullopt};
    if (!message.contains("method")) {
      if (auto it = message.find("id"); it != message.end()) line.answers = framing::id_key(*it);
    }
    auto [ec] = co_await out.async_send(asio::error_code{}, std::move(line),
                                        asio::experimental::as_tuple(asio::use_awaitable));
    (void)ec;  // a closed session drops it
  }

  // Forgets the request unless its id already names a newer one.
  void done(const Json& id, const CancelToken& request) {
    if (auto it = requests.find(framing::id_key(id)); it != requests.end() && it->second == request) requests.erase(it);
  }

  awaitable<void> answer(const Json& id, CancelToken request, Json result) {
    done(id, request);
    if (request.fired() && !token.fired()) co_return;  // a cancelled request gets no answer
    Json msg = Json::object();
    msg["jsonrpc"] = "2.0";
    msg["id"] = id;
    msg["result"] = std::move(result);
    co_await send(std::move(msg));
  }

  awaitable<void> fail(const Json& id, CancelToken request, int code, std::string_view message) {
    done(id, request);
    Json error = framing::error_value(id, code, message);
    co_await send(std::move(error));
  }

  // One line the filter let through.
  void input(const std::string& line) {
    auto parsed = orv_core::json::parse(line);
    if (!parsed || !parsed->is_object()) return;
    Json msg = std::move(*parsed);
    const std::string method = msg.value("method", "");
    Json params = msg.contains("params") ? msg["params"] : Json::object();
    if (!msg.contains("id") || msg["id"].is_null()) {
      if (method == "notifications/cancelled" && params.is_object() && params.contains("requestId")) {
        if (auto it = requests.find(framing::id_key(params["requestId"])); it != requests.end()) it->second.fire();
      }
      return;  // other notifications need nothing
    }
    Json id = msg["id"];
    CancelToken request = token.child();
    requests.insert_or_assign(framing::id_key(id), request);
    asio::co_spawn(socket->get_executor(), handle(shared_from_this(), std::move(id), method, std::move(params), request),
                   asio::detached);
  }

  static awaitable<void> handle(std::shared_ptr<Session> self, Json id, std::string method, Json params,
                                CancelToken request) {
    if (method == "initialize") {
      Json result = server::initialize_result(params, self->backend->instructions());
      co_await self->answer(id, request, std::move(result));
    } else if (method == "ping") {
      Json result = Json::object();
      co_await self->answer(id, request, std::move(result));
    } else if (method == "tools/list") {
      Json list = Json::array();
      for (const auto& def : self->backend->tools(self->ctx)) {
        if (auto json = tools::tool_json(def.name)) list.push_back(std::move(*json));
      }
      Json result = Json::object();
      result["tools"] = std::move(list);
      co_await self->answer(id, request, std::move(result));
    } else if (method == "resources/list") {
      Json result = Json::object();
      result["resources"] = Json::array();
      result["resources"].push_back(server::servers_resource());
      co_await self->answer(id, request, std::move(result));
    } else if (method == "resources/read") {
      const Json* uri = params.is_object() && params.contains("uri") ? &params["uri"] : nullptr;
      if (uri == nullptr || !uri->is_string() || uri->get_ref<const std::string&>() != server::kServersUri) {
        co_await self->fail(id, request, -32602, "unknown resource");
      } else {
        const std::string text = orv_core::json::to_ordered(self->backend->servers_resource(self->ctx));
        Json result = server::servers_contents(text);
        co_await self->answer(id, request, std::move(result));
      }
    } else if (method == "tools/call") {
      co_await self->call(std::move(id), std::move(params), std::move(request));
    } else {
      co_await self->fail(id, request, -32601, "Method not found");
    }
  }

  awaitable<void> call(Json id, Json params, CancelToken request) {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
      co_await fail(id, request, -32602, "Invalid params");
      co_return;
    }
    const std::string name = params["name"];
    auto reject = [&](std::string_view code, std::string_view message) {
      return server::text_result(backend::ToolReply{tools::rejected(code, message), true});
    };
    if (!tools::is_known(name)) {
      Json result = reject("unknownTool", "No such tool.");
      co_await answer(id, request, std::move(result));
      co_return;
    }
    bool allowed = false;
    for (const auto& def : backend->tools(ctx)) allowed = allowed || def.name == name;
    if (!allowed) {
      Json result = reject("unknownTool", "No such tool.");
      co_await answer(id, request, std::move(result));
      co_return;
    }
    Json arguments = params.contains("arguments") ? params["arguments"] : Json::object();
    if (auto refusal = tools::check_shape(name, arguments)) {
      Json result = reject("schema", *refusal);
      co_await answer(id, request, std::move(result));
      co_return;
    }
    backend::CallCx cx;
    cx.call_id = ctx.connection_id + "-" + std::to_string(++calls);
    cx.cancel = request.child();
    cx.session_end = token;

    std::optional<Json> progress_token;
    if (params.contains("_meta") && params["_meta"].is_object() && params["_meta"].contains("progressToken")) {
      progress_token = params["_meta"]["progressToken"];
    }
    auto relay = std::make_shared<Progress>();
    if (progress_token) {
      std::weak_ptr<Session> weak = weak_from_this();
      auto exec = socket->get_executor();
      const Json token_value = *progress_token;
      cx.progress = [weak, exec, relay, token_value](std::string text) {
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
      auto got = co_await (detail::await_reply<backend::ToolReply>(std::move(start)) || beat(*relay, *progress_token));
      reply = std::move(std::get<0>(got));
    } else {
      reply = co_await detail::await_reply<backend::ToolReply>(std::move(start));
    }
    relay->closed = true;  // late progress is dropped
    Json result = server::text_result(reply);
    co_await answer(id, request, std::move(result));
  }

  struct Progress {
    double count = 0;
    bool closed = false;
  };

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
    out.try_send(asio::error_code{}, OutLine{orv_core::json::to_ordered(msg), std::nullopt});  // dropped when full
  }

  awaitable<void> beat(Progress& relay, Json progress_token) {
    for (;;) {
      co_await detail::sleep_for(heartbeat);
      progress(relay, progress_token, std::string(server::kHeartbeat));
    }
  }
};

}  // namespace

awaitable<CloseWhy> run_session(std::shared_ptr<detail::Socket> socket, std::shared_ptr<detail::LineReader> reader,
                                const backend::SessionCtx& ctx, std::shared_ptr<backend::McpBackend> backend,
                                listener::Duration heartbeat, CancelToken token) {
  auto s = std::make_shared<Session>(socket, ctx, std::move(backend), heartbeat, token);
  asio::co_spawn(socket->get_executor(), s->relay(), asio::detached);
  reader->set_max(framing::kSessionMax);

  CloseWhy why = backend::close_why::Closed{};
  for (;;) {
    auto got = co_await (reader->next() || detail::until_fired(s->ends));
    if (got.index() == 1) {
      if (s->token.fired() || !s->relay_stopped) {
        why = backend::close_why::Closed{};
      } else {
        why = backend::close_why::Transport{*s->relay_stopped};
      }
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
      const std::string text = orv_core::json::to_ordered(reply->value);
      if (!co_await s->write_line(text)) {
        why = backend::close_why::Transport{"write"};
        break;
      }
    } else if (auto* close = std::get_if<framing::action::Close>(&action)) {
      why = backend::close_why::Protocol{close->reason};
      break;
    }
  }
  // Running tool calls are cancelled; whatever the service still had for the
  // bridge is dropped.
  s->token.fire();
  s->out.close();
  asio::error_code ignored;
  socket->cancel(ignored);
  co_return why;
}

}  // namespace orv_mcp::conn
