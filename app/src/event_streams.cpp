#include "event_streams.hpp"

#include <algorithm>
#include <deque>

#include "orv_core/jsjson.hpp"
#include "orv_diag/log.hpp"
#include "remote.hpp"

namespace varnhelm {

using orv_core::Json;

struct EventStreams::Stream {
  Stream(std::string l, std::string t, std::unique_ptr<StreamWriter> w)
      : label(std::move(l)), token(std::move(t)), writer(std::move(w)) {}

  const std::string label;
  const std::string token;
  const std::unique_ptr<StreamWriter> writer;  // its writer thread's alone
  // Under the lock of EventStreams:
  std::deque<std::string> queue;  // messages not yet taken by the writer
  std::size_t queued = 0;         // their bytes
  bool broken = false;            // the writer stops after the write under way
  bool done = false;              // the writer has closed the stream
  std::condition_variable wake;
};

bool is_stream_token(std::string_view token) {
  return !token.empty() && token.size() <= 64 && std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// An event's arguments as a tree or as the text of one, each form made when
// first asked for.
class EventStreams::Args {
 public:
  explicit Args(const Json& tree) : tree_(&tree) {}
  explicit Args(std::string_view text) : text_(text), from_text_(true) {}

  const Json& tree() {
    if (!tree_) {
      // Our own writers made the text; should it not parse, nothing is sent.
      parsed_ = orv_core::json::parse(text_).value_or(Json::array());
      tree_ = &parsed_;
    }
    return *tree_;
  }
  void write(std::string& out) const {
    if (from_text_) {
      out += text_;
    } else {
      orv_core::jsjson::write_compact(out, *tree_);
    }
  }
  std::size_t size_hint() const { return text_.size(); }

 private:
  const Json* tree_ = nullptr;
  std::string_view text_;
  bool from_text_ = false;
  Json parsed_;
};

namespace {

std::string message_of(std::string_view event, const EventStreams::Args& args, std::optional<std::string_view> target) {
  // The length prefix is filled in at the end, so the body is not copied.
  std::string body(4, '\0');
  body.reserve(args.size_hint() + 64);
  body += "{\"event\":";
  orv_core::jsjson::write_str(body, event);
  body += ",\"args\":";
  args.write(body);
  body += ",\"target\":";
  if (target) {
    orv_core::jsjson::write_str(body, *target);
  } else {
    body += "null";
  }
  body += '}';
  const auto n = static_cast<std::uint32_t>(body.size() - 4);
  for (int k = 0; k < 4; ++k) body[k] = static_cast<char>((n >> (24 - 8 * k)) & 0xFF);
  return body;
}

}  // namespace

std::string event_message(std::string_view event, const Json& args, std::optional<std::string_view> target) {
  EventStreams::Args tree(args);
  return message_of(event, tree, target);
}

EventStreams::~EventStreams() {
  {
    std::lock_guard lock(mu_);
    streams_.clear();
    for (auto& [stream, thread] : writers_) {
      stream->broken = true;
      stream->wake.notify_all();
    }
  }
  // Only open() changes the list, and nobody calls it any more.
  for (auto& [stream, thread] : writers_) thread.join();
}

void EventStreams::open(const std::string& label, const std::string& token, std::unique_ptr<StreamWriter> writer) {
  auto stream = std::make_shared<Stream>(label, token, std::move(writer));
  std::lock_guard lock(mu_);
  std::erase_if(writers_, [](auto& entry) {
    if (!entry.first->done) return false;
    entry.second.join();  // it has nothing left to do but return
    return true;
  });
  if (auto it = streams_.find(label); it != streams_.end()) {
    // The old page is gone: what it was not sent yet goes to the new one.
    Stream& old = *it->second;
    old.broken = true;
    stream->queue = std::move(old.queue);
    stream->queued = std::exchange(old.queued, 0);
    old.queue.clear();
    old.wake.notify_all();
  }
  streams_[label] = stream;
  (void)windows_.emit_to(label, kEventsOpened, Json::array({token}));
  writers_.emplace_back(stream, std::thread([this, stream] { write_loop(stream); }));
}

std::expected<void, std::string> EventStreams::emit(std::string_view event, const Json& args) {
  Args tree(args);
  return broadcast(event, tree);
}

std::expected<void, std::string> EventStreams::emit_json(std::string_view event, std::string_view args_json) {
  Args text(args_json);
  return broadcast(event, text);
}

std::expected<void, std::string> EventStreams::broadcast(std::string_view event, Args& args) {
  if (!is_event_name(event)) return std::unexpected("invalid event name: " + std::string(event));
  std::lock_guard lock(mu_);
  if (streams_.empty()) return windows_.emit(event, args.tree());
  // To each window on its own road; a script to one window is heard as one
  // to all of them there.
  for (const auto& label : windows_.labels()) {
    if (auto it = streams_.find(label); it != streams_.end()) {
      enqueue_locked(*it->second, event, args, std::nullopt);
    } else {
      (void)windows_.emit_to(label, event, args.tree());
    }
  }
  return {};
}

std::expected<void, std::string> EventStreams::emit_to(std::string_view label, std::string_view event,
                                                       const Json& args) {
  if (!is_event_name(event)) return std::unexpected("invalid event name: " + std::string(event));
  std::lock_guard lock(mu_);
  auto it = streams_.find(label);
  if (it == streams_.end()) return windows_.emit_to(label, event, args);
  Args tree(args);
  enqueue_locked(*it->second, event, tree, label);
  return {};
}

bool EventStreams::streaming(std::string_view label) const {
  std::lock_guard lock(mu_);
  return streams_.contains(label);
}

void EventStreams::enqueue_locked(Stream& stream, std::string_view event, Args& args,
                                  std::optional<std::string_view> target) {
  std::string message = message_of(event, args, target);
  // One message longer than the bound (a long transfer list) is no sign of a
  // stuck page; only what piles up behind the write under way is.
  if (stream.queued > 0 && stream.queued + message.size() > limit_) {
    orv_diag::error("ipc", "a page fell too far behind its event stream; its events go as scripts",
                    {{"window", stream.label}, {"unwritten_bytes", stream.queued}});
    fall_back_locked(stream);
    (void)windows_.emit_to(stream.label, event, args.tree());
    return;
  }
  stream.queued += message.size();
  stream.queue.push_back(std::move(message));
  stream.wake.notify_one();
}

void EventStreams::fall_back_locked(Stream& stream) {
  stream.broken = true;
  if (auto it = streams_.find(stream.label); it != streams_.end() && it->second.get() == &stream) streams_.erase(it);
  (void)windows_.emit_to(stream.label, kEventsClosed, Json::array({stream.token}));
  for (const auto& message : stream.queue) {
    // Written by event_message above, so it parses.
    auto parsed = orv_core::json::parse(std::string_view(message).substr(4));
    if (!parsed || !parsed->is_object()) continue;
    (void)windows_.emit_to(stream.label, (*parsed)["event"].get<std::string>(), (*parsed)["args"]);
  }
  stream.queue.clear();
  stream.queued = 0;
  stream.wake.notify_all();
}

void EventStreams::write_loop(const std::shared_ptr<Stream>& stream) {
  // The empty first message resolves the page's request.
  std::string batch = frame_message({});
  for (;;) {
    const bool written = stream->writer->write(batch);
    batch.clear();
    std::unique_lock lock(mu_);
    if (!written) {
      if (!stream->broken) {
        orv_diag::info("ipc", "a page stopped reading its event stream", {{"window", stream->label}});
        fall_back_locked(*stream);
      }
      break;
    }
    stream->wake.wait(lock, [&] { return stream->broken || !stream->queue.empty(); });
    if (stream->broken) break;
    for (const auto& message : stream->queue) batch += message;
    stream->queue.clear();
    stream->queued = 0;
  }
  stream->writer->close();
  std::lock_guard lock(mu_);
  stream->done = true;
}

}  // namespace varnhelm
