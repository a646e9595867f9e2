// The back end's events to each window's page over a byte stream of its own
// ("event_stream", answered as a stream like "remote_attach"), with the page's
// scripts as the road wherever no stream is open.
//
// Each stream message is a 4-byte big-endian length and the JSON object
// {"event", "args", "target"} ("target" null for an event to every window);
// the first message is empty, so that the page's request resolves at once.
//
// Hand-over, so that nothing is lost or reordered across a switch: every
// choice between script and stream is made under one lock. When a page's
// stream opens, the script "__events:open" [token] goes out and every later
// event of that window goes to the stream, so the page delivers what the
// scripts brought before that marker and then the stream's messages. When
// the stream breaks (its write fails, or the page falls more than the
// queue bound behind), "__events:closed" [token] goes out as a script, the
// messages not yet written follow as scripts, and the writer stops after
// the write under way: the page reads its stream to the end before it
// delivers the scripts that came after that marker.
//
// Emitting never waits for a page: each stream has its own queue and its
// own writer thread. A page reload opens a new stream, which takes over the
// window together with the messages the old one had not written yet.
//
// Terminal output may pass terminal output: a short batch of a terminal that
// has nothing queued (a typed key's echo, a prompt) goes ahead of the
// backlogs of busy terminals, behind every other event queued and behind the
// output that went ahead before it. Each terminal's own
// output, and everything else, keeps its order. The writer takes the queue
// a slice at a time, so that what it has not taken can still be passed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "command.hpp"
#include "orv_api/text_events.hpp"
#include "orv_core/json.hpp"
#include "window_system.hpp"

namespace varnhelm {

// Bytes a stream may hold unwritten. The terminal output in it is already
// bounded by the terminals' flow windows; the longest messages are transfer
// lists (about 4 MiB for 10,000 jobs, up to ten a second). Past this the page
// is stuck.
inline constexpr std::size_t kEventQueueLimit = std::size_t{32} << 20;

inline constexpr std::string_view kEventsOpened = "__events:open";
inline constexpr std::string_view kEventsClosed = "__events:closed";

// The events that carry a terminal's output, its session id first.
bool is_terminal_output(std::string_view event);

// A token the page names its stream by: 1 to 64 of A-Z, a-z, 0-9, '-', '_'.
bool is_stream_token(std::string_view token);

// One stream message, length prefix included.
std::string event_message(std::string_view event, const orv_core::Json& args, std::optional<std::string_view> target);

class EventStreams {
 public:
  // The windows must outlive this.
  explicit EventStreams(WindowSystem& windows, std::size_t queue_limit = kEventQueueLimit)
      : windows_(windows), limit_(queue_limit) {}
  EventStreams(const EventStreams&) = delete;
  EventStreams& operator=(const EventStreams&) = delete;
  // Stops every writer and waits for it; a write under way finishes first.
  ~EventStreams();

  // The page of `label` reads `writer` from now on, in place of any earlier
  // stream of that window.
  void open(const std::string& label, const std::string& token, std::unique_ptr<StreamWriter> writer);

  // As WindowSystem::emit and emit_to; never blocks on a page.
  std::expected<void, std::string> emit(std::string_view event, const orv_core::Json& args);
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event, const orv_core::Json& args);
  // As emit, with the arguments already written as one JSON array: streams
  // write the text as it is, without a copy, scripts get it parsed.
  std::expected<void, std::string> emit_json(std::string_view event, orv_api::JsonText args_json);
  // As emit_json, with the text of each argument.
  std::expected<void, std::string> emit_texts(std::string_view event, std::vector<orv_api::JsonText> args);

  // One event's arguments, as a tree or as their texts.
  class Args;
  // One stream message as it goes out: `head`, then the shared texts
  // separated by commas, then `tail`. A message made from a tree is all head.
  struct Message;

  // Whether the window's events go to a stream now.
  bool streaming(std::string_view label) const;

 private:
  struct Stream;

  std::expected<void, std::string> broadcast(std::string_view event, Args& args);
  void write_loop(const std::shared_ptr<Stream>& stream);
  void enqueue_locked(Stream& stream, std::string_view event, Args& args, std::optional<std::string_view> target);
  // Back to scripts: the closing marker, then what the stream had not taken.
  void fall_back_locked(Stream& stream);

  WindowSystem& windows_;
  const std::size_t limit_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Stream>, std::less<>> streams_;  // the open one of each window
  std::vector<std::pair<std::shared_ptr<Stream>, std::thread>> writers_;
};

}  // namespace varnhelm
