#include "event_streams.hpp"

#include <algorithm>
#include <chrono>
#include <deque>

#include "orv_core/jsjson.hpp"
#include "orv_diag/log.hpp"
#include "remote.hpp"

namespace varnhelm {

using orv_core::Json;

struct EventStreams::Message {
  std::string head;  // length prefix included
  std::vector<orv_api::JsonText> texts;
  std::string tail;
  std::string output_of;  // the session of terminal output, else empty
  bool passed = false;    // went ahead of queued terminal output

  std::size_t size() const {
    std::size_t n = head.size() + tail.size() + (texts.empty() ? 0 : texts.size() - 1);
    for (const auto& text : texts) n += text->size();
    return n;
  }
  // The message without its length prefix.
  std::string body() const {
    std::string out = head.substr(4);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) out += ',';
      out += *texts[i];
    }
    out += tail;
    return out;
  }
};

struct EventStreams::Stream {
  Stream(std::string l, std::string t, std::unique_ptr<StreamWriter> w)
      : label(std::move(l)), token(std::move(t)), writer(std::move(w)) {}

  const std::string label;
  const std::string token;
  const std::unique_ptr<StreamWriter> writer;  // its writer thread's alone
  // Under the lock of EventStreams:
  std::deque<Message> queue;  // messages not yet taken by the writer
  std::size_t queued = 0;     // their bytes
  bool broken = false;        // the writer stops after the write under way
  bool done = false;          // the writer has closed the stream
  std::condition_variable wake;
};

bool is_terminal_output(std::string_view event) {
  return event == "ssh:data" || event == "localpty:data" || event == "serial:data";
}

bool is_stream_token(std::string_view token) {
  return !token.empty() && token.size() <= 64 && std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// An event's arguments as a tree, as the text of their array or as the text
// of each, the tree made when first asked for.
class EventStreams::Args {
 public:
  explicit Args(const Json& tree) : tree_(&tree) {}
  // The texts of each argument, or with `whole` the one text of their array.
  Args(std::vector<orv_api::JsonText> texts, bool whole)
      : texts_(std::move(texts)), from_text_(true), whole_(whole) {}

  const Json& tree() {
    if (!tree_) {
      // Our own writers made the texts; should one not parse, nothing is sent.
      parsed_ = Json::array();
      for (const auto& text : texts_) {
        auto arg = orv_core::json::parse(*text);
        if (!arg || (whole_ && !arg->is_array())) {
          parsed_ = Json::array();
          break;
        }
        if (whole_) {
          parsed_ = std::move(*arg);
        } else {
          parsed_.push_back(std::move(*arg));
        }
      }
      tree_ = &parsed_;
    }
    return *tree_;
  }
  bool from_text() const { return from_text_; }
  bool whole() const { return whole_; }
  const std::vector<orv_api::JsonText>& texts() const { return texts_; }

 private:
  const Json* tree_ = nullptr;
  std::vector<orv_api::JsonText> texts_;
  bool from_text_ = false;
  bool whole_ = false;
  Json parsed_;
};

namespace {

// Argument texts at least this long are written from where they lie.
constexpr std::size_t kDirectWrite = std::size_t{64} << 10;
// Batch capacity the writer keeps between writes.
constexpr std::size_t kKeptBatch = std::size_t{1} << 20;
// A writer with nothing to write for this long lets its batch's room go.
constexpr auto kIdle = std::chrono::milliseconds(250);
// What the writer takes from the queue at a time (at least one message).
constexpr std::size_t kWriteSlice = std::size_t{256} << 10;
// Terminal output at most this long may pass: a typed key's echo or a prompt
// is short, while a busy terminal whose turn came round has nothing queued
// either, and its long batches passing would put the echo behind them again.
constexpr std::size_t kPassingBytes = std::size_t{4} << 10;

void put_length(std::string& head, std::size_t body_size) {
  const auto n = static_cast<std::uint32_t>(body_size);
  for (int k = 0; k < 4; ++k) head[k] = static_cast<char>((n >> (24 - 8 * k)) & 0xFF);
}

void write_target(std::string& out, std::optional<std::string_view> target) {
  out += ",\"target\":";
  if (target) {
    orv_core::jsjson::write_str(out, *target);
  } else {
    out += "null";
  }
  out += '}';
}

EventStreams::Message message_of(std::string_view event, EventStreams::Args& args,
                                 std::optional<std::string_view> target) {
  // The length prefix is filled in at the end, so nothing is copied again.
  EventStreams::Message m;
  m.head.assign(4, '\0');
  m.head += "{\"event\":";
  orv_core::jsjson::write_str(m.head, event);
  m.head += ",\"args\":";
  if (args.from_text()) {
    if (!args.whole()) m.head += '[';
    m.texts = args.texts();
    if (!args.whole()) m.tail = "]";
    write_target(m.tail, target);
  } else {
    orv_core::jsjson::write_compact(m.head, args.tree());
    write_target(m.head, target);
  }
  put_length(m.head, m.size() - 4);
  return m;
}

}  // namespace

std::string event_message(std::string_view event, const Json& args, std::optional<std::string_view> target) {
  EventStreams::Args tree(args);
  return message_of(event, tree, target).head;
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

std::expected<void, std::string> EventStreams::emit_json(std::string_view event, orv_api::JsonText args_json) {
  if (!args_json) return std::unexpected("no argument text: " + std::string(event));
  Args text({std::move(args_json)}, true);
  return broadcast(event, text);
}

std::expected<void, std::string> EventStreams::emit_texts(std::string_view event,
                                                          std::vector<orv_api::JsonText> args) {
  if (std::any_of(args.begin(), args.end(), [](const auto& text) { return !text; }))
    return std::unexpected("an argument without text: " + std::string(event));
  Args texts(std::move(args), false);
  return broadcast(event, texts);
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
  Message message = message_of(event, args, target);
  const std::size_t size = message.size();
  // One message longer than the bound (a long transfer list) is no sign of a
  // stuck page; only what piles up behind the write under way is.
  if (stream.queued > 0 && stream.queued + size > limit_) {
    orv_diag::error("ipc", "a page fell too far behind its event stream; its events go as scripts",
                    {{"window", stream.label}, {"unwritten_bytes", stream.queued}});
    fall_back_locked(stream);
    (void)windows_.emit_to(stream.label, event, args.tree());
    return;
  }
  if (!args.from_text() && is_terminal_output(event)) {
    const Json& tree = args.tree();
    if (tree.is_array() && !tree.empty() && tree[0].is_string()) message.output_of = tree[0].get<std::string>();
  }
  stream.queued += size;
  auto at = stream.queue.end();
  if (!message.output_of.empty() && size <= kPassingBytes &&
      std::none_of(stream.queue.begin(), stream.queue.end(),
                   [&](const Message& m) { return m.output_of == message.output_of; })) {
    // Behind the last event that is not terminal output, and behind the
    // output that went ahead before it.
    at = std::find_if(stream.queue.rbegin(), stream.queue.rend(), [](const Message& m) {
           return m.output_of.empty() || m.passed;
         }).base();
    message.passed = at != stream.queue.end();
  }
  stream.queue.insert(at, std::move(message));
  stream.wake.notify_one();
}

void EventStreams::fall_back_locked(Stream& stream) {
  stream.broken = true;
  if (auto it = streams_.find(stream.label); it != streams_.end() && it->second.get() == &stream) streams_.erase(it);
  (void)windows_.emit_to(stream.label, kEventsClosed, Json::array({stream.token}));
  for (const auto& message : stream.queue) {
    // Written by message_of above, so it parses.
    auto parsed = orv_core::json::parse(message.body());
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
  std::deque<Message> taken;
  for (;;) {
    // Small messages go out together; a long argument text is written from
    // where it lies rather than copied into the batch.
    bool written = true;
    for (const auto& message : taken) {
      batch += message.head;
      for (std::size_t i = 0; i < message.texts.size() && written; ++i) {
        if (i > 0) batch += ',';
        const std::string& text = *message.texts[i];
        if (text.size() < kDirectWrite) {
          batch += text;
          continue;
        }
        written = stream->writer->write(batch) && stream->writer->write(text);
        batch.clear();
      }
      if (!written) break;
      batch += message.tail;
    }
    if (written && !batch.empty()) written = stream->writer->write(batch);
    batch.clear();
    if (batch.capacity() > kKeptBatch) batch = std::string();
    taken.clear();  // their writers may reuse the texts now
    std::unique_lock lock(mu_);
    if (!written) {
      if (!stream->broken) {
        orv_diag::info("ipc", "a page stopped reading its event stream", {{"window", stream->label}});
        fall_back_locked(*stream);
      }
      break;
    }
    const auto ready = [&] { return stream->broken || !stream->queue.empty(); };
    if (!stream->wake.wait_for(lock, kIdle, ready)) {
      // Gone quiet: the room the last busy spell grew goes back before the
      // heaps are, once the output has ended.
      batch = std::string();
      stream->wake.wait(lock, ready);
    }
    if (stream->broken) break;
    std::size_t slice = 0;
    while (!stream->queue.empty() && (taken.empty() || slice < kWriteSlice)) {
      const std::size_t size = stream->queue.front().size();
      slice += size;
      stream->queued -= std::min(size, stream->queued);
      taken.push_back(std::move(stream->queue.front()));
      stream->queue.pop_front();
    }
  }
  stream->writer->close();
  std::lock_guard lock(mu_);
  stream->done = true;
}

}  // namespace varnhelm
