// Text on the RDP clipboard channel, both ways. The backend answers the
// protocol library's clipboard callbacks but never touches the channel: it
// queues events that the session loop carries out. Only Unicode text is
// exchanged; no files.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orv_rdp::clip {

inline constexpr std::uint32_t kUnicodeText = 13;
// General capability flags: long format names.
inline constexpr std::uint32_t kCapsFlags = 0x2;
// Server data of this size or more is dropped unread.
inline constexpr std::size_t kMaxResponse = 0x200005;
// The longest remote text, in UTF-8 bytes, that reaches the viewer.
inline constexpr std::size_t kMaxText = 0x100000;

struct Format {
  std::uint32_t id = 0;
  std::string name;
  friend bool operator==(const Format&, const Format&) = default;
};

// CF_UNICODETEXT without a name.
Format text_format();

// A line feed without a carriage return before it gets one.
std::string to_windows(std::string_view text);
// CR LF becomes LF; a lone CR stays.
std::string from_windows(std::string_view text);

// UTF-16LE with a terminating NUL; nothing for text that is not UTF-8.
std::optional<std::vector<std::uint8_t>> utf16_of(std::string_view text);
// UTF-16LE up to the first NUL unit; nothing when it does not decode.
std::optional<std::string> utf8_of(std::span<const std::uint8_t> data);

// Announce these local formats to the server.
struct FormatList {
  std::vector<Format> formats;
  friend bool operator==(const FormatList&, const FormatList&) = default;
};
// Answer the server's data request; a failure carries no data.
struct Response {
  bool ok = false;
  std::vector<std::uint8_t> data;
  friend bool operator==(const Response&, const Response&) = default;
};
// Ask the server for its clipboard in this format.
struct Paste {
  std::uint32_t format = 0;
  friend bool operator==(const Paste&, const Paste&) = default;
};
// Remote text for the viewer.
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
using ClipEvent = std::variant<FormatList, Response, Paste, Text>;

// Unbounded so the library's callbacks never wait; pushes after close are
// dropped.
class EventQueue {
 public:
  void push(ClipEvent e);
  std::optional<ClipEvent> try_pop();
  void close();

 private:
  std::mutex mu_;
  std::deque<ClipEvent> items_;
  bool closed_ = false;
};

// Absent until the viewer sends text.
class LocalText {
 public:
  void set(std::string text);
  std::optional<std::string> get() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> text_;
};

class TextBackend {
 public:
  TextBackend(std::shared_ptr<EventQueue> tx, std::shared_ptr<LocalText> local)
      : tx_(std::move(tx)), local_(std::move(local)) {}

  // The server is ready for our format list.
  void on_request_format_list() const;
  // The server's format list.
  void on_remote_copy(std::span<const Format> formats) const;
  void on_format_data_request(std::uint32_t format) const;
  void on_format_data_response(bool ok, std::span<const std::uint8_t> data) const;

 private:
  std::shared_ptr<EventQueue> tx_;
  std::shared_ptr<LocalText> local_;
};

// The session loop's side of the same queue and local text.
struct ClipboardLink {
  std::shared_ptr<EventQueue> events;
  std::shared_ptr<LocalText> local;
};

std::pair<TextBackend, ClipboardLink> new_backend();

}  // namespace orv_rdp::clip
