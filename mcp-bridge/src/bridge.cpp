/*
 * Connects an AI tool on standard input and output with the desktop app and relays messages both
 * ways. real_main settles the arguments and the credentials, then either only pairs or starts the
 * relay. In the relay a detached thread reads the input into a channel from the start, while the
 * main thread identifies the tool, connects and does the handshake; lines taken in that time wait
 * in Stdin::taken and are relayed first. A second detached thread then carries the app's messages
 * to standard output. Messages for the user go to standard error, since standard output belongs to
 * the protocol.
 */
#include "bridge.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "channel.hpp"
#include "conn.hpp"
#include "dlog.hpp"
#include "handshake.hpp"
#include "keyfile.hpp"

namespace vmcp {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kUsage =
    "usage: varnhelm-mcp [--client <label>] [--pair-only] [--repair] [--version]\n"
    "  label: lowercase letters, digits and hyphens (default: default)\n";

void say(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// A variable that is set, valid UTF-8 and not empty.
std::optional<std::string> usable(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty() || !json::valid_utf8(*v)) return std::nullopt;
  return v;
}

// The end of the AI tool's input, seen by the reader thread: an AI tool
// that closes it has gone, so a connection still waiting for the user on
// its behalf is ended then.
class InputEnd {
 public:
  void ended() {
    std::lock_guard lock(mu_);
    ended_ = true;
    // Closing the transport from the reader thread is what ends a handshake the main thread is
    // blocked in; the lock keeps this from racing with watch and unwatch.
    if (watched_) watched_->close();
  }
  void watch(std::shared_ptr<conn::Transport> transport) {
    std::lock_guard lock(mu_);
    // The input may have ended before the connection existed; without this check nobody would
    // close it, as ended is called just once.
    if (ended_) transport->close();
    watched_ = std::move(transport);
  }
  // Whether the input ended while watched.
  bool unwatch() {
    // Letting go of the transport matters as much as the result: after the handshake the end of
    // the input must not close the connection here, since lines already read may still have to be
    // relayed. Without a preceding watch the result is false.
    std::lock_guard lock(mu_);
    const bool closed = ended_ && watched_;
    watched_.reset();
    return closed;
  }

 private:
  std::mutex mu_;
  bool ended_ = false;
  std::shared_ptr<conn::Transport> watched_;
};

// The lines of the AI tool: those taken from the channel but not yet
// relayed come first, in arrival order.
struct Stdin {
  std::shared_ptr<LineChannel> channel = std::make_shared<LineChannel>();
  std::shared_ptr<InputEnd> end = std::make_shared<InputEnd>();
  std::deque<relay::Line> taken;
  bool closed = false;  // an end-of-input line was taken

  void start() {
    // The thread is detached because it can sit in a blocking read that nothing interrupts. It
    // captures the two shared pointers and not this, so it may outlive the Stdin object.
    std::thread([ch = channel, end = end] {
      io::FdSource source(STDIN_FILENO);
      relay::LineReader reader(source, relay::kStdinLimit);
      for (;;) {
        auto line = reader.next();
        if (!line || line->kind == relay::Line::Kind::End) {
          // Called directly, besides the end line in the channel, because the main thread does not
          // read the channel during the handshake.
          end->ended();
          ch->send(relay::Line{});
          return;
        }
        ch->send(std::move(*line));
      }
    }).detach();
  }

  // Takes the next line into `taken`; false at the deadline.
  bool take_until(Clock::time_point deadline) {
    // Once the end was taken no further line comes, so callers stop at once and do not sit out
    // their deadline.
    if (closed) return false;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    auto line = channel->receive(left);
    if (!line) return false;
    // The end line is also put into taken, so the relay loop meets it after the lines before it.
    if (line->kind == relay::Line::Kind::End) closed = true;
    taken.push_back(std::move(*line));
    return true;
  }

  // The id as written, so that the answer carries it back unchanged.
  static std::optional<std::string> request_id(const relay::Line& line) {
    // The line itself was too long to keep, so the id comes from what the reader recorded, if it
    // found one.
    if (line.kind == relay::Line::Kind::OverLimit) return line.id;
    if (line.kind != relay::Line::Kind::Text) return std::nullopt;
    auto doc = json::parse(line.bytes);
    // A response has an id but no method and a notification has no id; neither may be answered, so
    // both give nullopt.
    if (!doc || !json::find(doc->value, "method")) return std::nullopt;
    const json::Value* id = json::find(doc->value, "id");
    if (!id || id->is_null()) return std::nullopt;
    return doc->id;
  }

  std::optional<std::string> first_request_id() const {
    for (const auto& l : taken) {
      if (auto id = request_id(l)) return id;
    }
    return std::nullopt;
  }

  // Looks through the lines already taken before waiting for another, so a request that arrived
  // during start-up is found without delay. The deadline is fixed once, so a stream of
  // notifications cannot extend it.
  std::optional<std::string> wait_first_request_id(std::chrono::seconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      if (auto id = first_request_id()) return id;
      if (!take_until(deadline)) return std::nullopt;
    }
  }

  void reply_error(std::chrono::seconds wait, std::string_view message) {
    // If no request comes in time the error still goes out, with the id null.
    const std::string id = wait_first_request_id(wait).value_or("null");
    (void)relay::write_stdout_line(relay::error_line(id, -32000, message));
  }
};

// The identity of the AI tool, from an "initialize" among its first lines.
wire::Claimed look_at_first_requests(Stdin& in) {
  const auto deadline = Clock::now() + 1s;
  std::size_t looked = 0;
  while (in.taken.size() < 8) {
    while (looked < in.taken.size()) {
      const relay::Line& l = in.taken[looked++];
      if (l.kind != relay::Line::Kind::Text) continue;
      auto doc = json::parse(l.bytes);
      if (!doc || json::text(doc->value, "method") != "initialize") continue;
      const json::Value* params = json::find(doc->value, "params");
      const json::Value* info = params ? json::find(*params, "clientInfo") : nullptr;
      auto name = info ? json::text(*info, "name") : std::nullopt;
      if (!name) continue;
      // The kind is derived from the shortened name, so it fits the name that is sent along.
      const std::string cut = wire::cut(*name, 60);
      return {wire::kind_of(cut), cut, wire::cut(json::text(*info, "version").value_or(""), 40)};
    }
    if (!in.take_until(deadline)) break;
  }
  return wire::Claimed::unknown();
}

// What remains to be done after a failed connection: the exit code, the error text for the AI
// tool, and how long to wait for a request that can carry it.
struct ConnectError {
  int code;
  std::string answer;
  std::chrono::seconds wait;
};

// Logs the failure and tells the user, then returns the rest to the caller. The exit code tells
// the cases apart: 2 when the app is not running or MCP is off, 3 when the server belongs to
// another user, 1 for other failures.
ConnectError report(const conn::ConnectFailure& f, const std::string& endpoint) {
  switch (f.kind) {
    case conn::FailKind::NotRunning:
      // The same kind of failure covers both an app that is not running and a policy that turns
      // MCP off; they are told apart here, as starting the app would not help with the policy.
      if (conn::off_by_policy(endpoint)) {
        dlog::info("MCP is turned off by the administrator policy why=" + f.why);
        say(korean_locale(process_env())
                ? "varnhelm-mcp: Varnhelm은 실행 중이지만 관리자 정책으로 MCP가 꺼져 있어 에이전트가 연결할 수 없습니다. 관리자에게 문의하세요.\n"
                : "varnhelm-mcp: Varnhelm is running, but your administrator's policy turns MCP off, so agents cannot connect. Ask your administrator.\n");
        return {2, "MCP is turned off by the administrator's policy in Varnhelm", 30s};
      }
      dlog::info("Varnhelm is not running or MCP is off why=" + f.why);
      say(korean_locale(process_env())
              ? "Varnhelm이 실행 중이 아니거나 MCP가 꺼져 있습니다(" + f.why + "). 먼저 Varnhelm을 시작하세요.\n"
              : "Varnhelm is not running or MCP is turned off (" + f.why + "). Start Varnhelm first.\n");
      return {2, "Start Varnhelm first", 30s};
    case conn::FailKind::Refused:
      dlog::warn("refused: the server runs as another user why=" + f.why);
      say(korean_locale(process_env()) ? "varnhelm-mcp: 다른 사용자로 실행 중인 서버와는 통신하지 않습니다(" + f.why + ")\n"
                                       : "varnhelm-mcp: refusing to talk to a server of another user (" + f.why + ")\n");
      return {3, "Refusing to connect: the server is not running as this user", 5s};
    case conn::FailKind::Failed: break;
  }
  dlog::warn("cannot connect to the app why=" + f.why);
  say((korean_locale(process_env()) ? "varnhelm-mcp: 연결할 수 없습니다: " : "varnhelm-mcp: cannot connect: ") + f.why + "\n");
  return {1, "Cannot connect to Varnhelm", 5s};
}

// An endpoint given in the arguments wins over the user's default one. On failure the message is
// already out and the error is the exit code.
std::expected<std::string, int> endpoint_of(const Args& args) {
  if (args.endpoint) return *args.endpoint;
  auto ep = peer::default_endpoint(static_cast<std::uint32_t>(::getuid()), process_env());
  if (!ep) {
    dlog::warn("no endpoint to connect to error=" + ep.error());
    say("varnhelm-mcp: " + ep.error() + "\n");
    return std::unexpected(1);
  }
  return ep->string();
}

int pair_only(const Args& args, const Creds& creds, const std::optional<fs::path>& base) {
  const bool korean = korean_locale(process_env());
  // Credentials from the environment or a key file leave nothing to do and count as success. With
  // --repair real_main does not read the key file, so an existing key does not stop the pairing
  // here.
  if (std::holds_alternative<EnvCreds>(creds)) {
    say(korean ? "VARNHELM_MCP_PAIR가 설정되어 있어 페어링할 것이 없습니다.\n" : "VARNHELM_MCP_PAIR is set; nothing to pair.\n");
    return 0;
  }
  if (const auto* key = std::get_if<keyfile::Key>(&creds)) {
    say(korean ? "이미 페어링되어 있습니다(클라이언트 " + key->client_id + "). 다시 페어링하려면 --repair를 붙여 실행하세요.\n"
               : "Already paired as " + key->client_id + " (use --repair to pair again).\n");
    return 0;
  }
  auto ep = endpoint_of(args);
  if (!ep) return ep.error();
  auto transport = conn::connect(*ep);
  // There is no AI tool to answer here, so only the exit code of the report is used.
  if (!transport) return report(transport.error(), *ep).code;
  relay::LineReader reader(**transport, relay::kHandshakeLimit);
  wire::Claimed claimed = wire::Claimed::unknown();
  // No AI tool takes part, so the program names itself and its label as the one asking.
  claimed.name = "varnhelm-mcp --pair-only (" + args.label + ")";
  auto done = handshake(**transport, reader, args.label, creds, claimed, base);
  if (!done) {
    dlog::warn("pairing failed code=" + std::to_string(done.error().code) + " message=" + done.error().message);
    say("varnhelm-mcp: " + done.error().message + "\n");
    return done.error().code;
  }
  (*transport)->close();
  say(korean ? "완료했습니다. 이제 에이전트를 시작하세요.\n" : "Done. You can now start your agent.\n");
  return 0;
}

int relay_run(const Args& args, const Creds& creds, const std::optional<fs::path>& base) {
  // Reading starts before the connection is made, so the end of the input is noticed even while
  // pairing waits for the user.
  Stdin in;
  in.start();
  const wire::Claimed claimed = look_at_first_requests(in);
  auto ep = endpoint_of(args);
  if (!ep) return ep.error();
  auto connected = conn::connect(*ep);
  if (!connected) {
    const ConnectError e = report(connected.error(), *ep);
    // The AI tool gets the reason as the answer to its first request, besides the text on standard
    // error.
    in.reply_error(e.wait, e.answer);
    return e.code;
  }
  std::shared_ptr<conn::Transport> transport = *connected;
  // The same reader serves the handshake and the relay, so anything it read beyond the handshake
  // is not lost. It refers to the transport, which is why the thread below holds both.
  auto reader = std::make_shared<relay::LineReader>(*transport, relay::kHandshakeLimit);
  // Without a key the handshake waits for the user to pair us.
  if (std::holds_alternative<std::monostate>(creds)) in.end->watch(transport);
  auto done = handshake(*transport, *reader, args.label, creds, claimed, base);
  // Checked before the handshake's own result: closing the transport makes the handshake fail, and
  // that error would hide the real cause. It also gives up when the pairing succeeded just as the
  // input ended.
  if (in.end->unwatch()) {
    dlog::info("the AI tool closed its input while pairing; the request is given up");
    say(korean_locale(process_env()) ? "varnhelm-mcp: AI 도구가 입력을 닫아 페어링을 그만두었습니다.\n"
                                     : "varnhelm-mcp: the AI tool closed its input; pairing was given up.\n");
    return 1;
  }
  if (!done) {
    dlog::warn("handshake with the app failed code=" + std::to_string(done.error().code) +
               " message=" + done.error().message);
    say("varnhelm-mcp: " + done.error().message + "\n");
    in.reply_error(5s, done.error().message);
    return done.error().code;
  }
  // The relay may stay quiet for as long as the user likes, so no time limit applies after the
  // handshake.
  transport->set_time_limit(std::nullopt);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread([transport, reader, finished] {
    (void)relay::app_to_stdout(*reader);
    finished->store(true);
  }).detach();

  int code = 0;
  bool input_ended = false;
  for (;;) {
    relay::Line line;
    if (!in.taken.empty()) {
      line = std::move(in.taken.front());
      in.taken.pop_front();
    } else if (in.closed) {
      line = relay::Line{};
    } else {
      // Waits in steps of 100 ms, because the end of the app's side is only a flag and does not
      // wake the channel.
      auto got = in.channel->receive(100ms);
      if (!got) {
        if (finished->load()) break;
        continue;
      }
      line = std::move(*got);
    }
    const relay::Outcome out = relay::classify(line);
    if (out.kind == relay::Outcome::Kind::Forward) {
      if (!transport->write_all(out.bytes)) {
        dlog::warn("writing to the app failed; closing");
        break;
      }
    } else if (out.kind == relay::Outcome::Kind::Reply) {
      (void)relay::write_stdout_line(out.bytes);
      // The oversized request was answered here and never reaches the app, so the app gets a
      // notice in its place.
      if (line.kind == relay::Line::Kind::OverLimit && !transport->write_all(relay::kOversizeNotice)) {
        dlog::warn("writing to the app failed; closing");
        break;
      }
    } else if (out.kind == relay::Outcome::Kind::Fatal) {
      dlog::warn("message over 1 MiB without a readable id; closing");
      say("varnhelm-mcp: message over 1 MiB without a readable id; closing\n");
      code = 1;
      break;
    } else {
      input_ended = true;
      break;
    }
    // While lines keep arriving the receive above does not time out, so the flag is also checked
    // after each line, once the lines taken early are through.
    if (in.taken.empty() && finished->load()) break;
  }
  transport->close();
  if (input_ended) {
    // The detached thread cannot be joined; up to 2 s are left for it to finish with standard
    // output after the AI tool closed its input.
    const auto until = Clock::now() + 2s;
    while (!finished->load() && Clock::now() < until) std::this_thread::sleep_for(20ms);
  }
  return code;
}

}  // namespace

// Gives the arguments, or an exit code with the text for it in out or err. Words are handled in
// order: "--version --x" prints the version and gives 0, while "--x --version" stops at the first
// word with 64. A repeated option keeps its last value, and the label is checked after the loop,
// so the default passes the same check.
std::variant<Args, int> parse_args(std::span<const std::string> words, std::string& out, std::string& err) {
  Args args;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-V" || w == "--version") {
      out += "varnhelm-mcp " + std::string(kVersion) + "\n";
      return 0;
    }
    if (w == "--client" || w == "--socket") {
      // The option is the last word, so its value is missing.
      if (i + 1 >= words.size()) {
        err += kUsage;
        return 64;
      }
      (w == "--client" ? args.label : args.endpoint.emplace()) = words[++i];
    } else if (w == "--repair") {
      args.repair = true;
    } else if (w == "--pair-only") {
      args.pair_only = true;
    } else {
      err += kUsage;
      return 64;
    }
  }
  if (!keyfile::valid_label(args.label)) {
    err += "varnhelm-mcp: invalid --client label (use lowercase letters, digits and hyphens, at most 24)\n";
    return 64;
  }
  return args;
}

// The first variable that applies decides: a relative VARNHELM_USER_DATA is passed over, but a
// relative XDG_CONFIG_HOME gives nullopt without a look at HOME. With only HOME=/home/u the result
// is /home/u/.config/Varnhelm.
std::optional<fs::path> log_data_dir(const EnvLookup& env) {
  if (auto data = env("VARNHELM_USER_DATA"); data && fs::path(*data).is_absolute()) return fs::path(*data);
  std::optional<fs::path> config;
  if (auto c = env("XDG_CONFIG_HOME"); c && !c->empty()) {
    config = fs::path(*c);
  } else if (auto home = env("HOME"); home && !home->empty()) {
    config = fs::path(*home) / ".config";
  }
  if (!config || !config->is_absolute()) return std::nullopt;
  return *config / "Varnhelm";
}

int real_main(std::span<const std::string> words, const EnvLookup& env) {
  std::string out;
  std::string err;
  auto parsed = parse_args(words, out, err);
  if (const int* code = std::get_if<int>(&parsed)) {
    (void)relay::write_stdout_line(out);
    say(err);
    std::fflush(stderr);
    ::_exit(*code);
  }
  Args args = std::get<Args>(parsed);
  // An endpoint from the command line wins over the environment.
  if (!args.endpoint) args.endpoint = usable(env, "VARNHELM_MCP_ENDPOINT");
  const std::optional<fs::path> base = keyfile::data_home(env);

  Creds creds;
  // A pair in the environment comes before any key file and makes --repair without effect. A
  // malformed one ends the program and does not fall back to the file.
  if (auto pair = usable(env, "VARNHELM_MCP_PAIR")) {
    auto parsed_pair = keyfile::parse_pair(*pair);
    // Wiped before the result is checked, so this copy of the secret is cleared on the malformed
    // path too.
    wipe(pair->data(), pair->size());
    if (!parsed_pair) {
      dlog::warn("VARNHELM_MCP_PAIR is malformed (value not logged)");
      say("varnhelm-mcp: VARNHELM_MCP_PAIR is malformed\n");
      return 1;
    }
    creds = EnvCreds{parsed_pair->client_id, parsed_pair->secret};
  } else if (!args.repair && base) {
    auto key = keyfile::read(*base, args.label);
    if (!key) {
      dlog::warn("key file unusable error=" + key.error().text);
      say("varnhelm-mcp: " + key.error().text + "\n");
      return 1;
    }
    // A missing key file is no error: creds then keeps its initial value and the handshake pairs
    // anew.
    if (*key) creds = std::move(**key);
  }
  return args.pair_only ? pair_only(args, creds, base) : relay_run(args, creds, base);
}

}  // namespace vmcp
