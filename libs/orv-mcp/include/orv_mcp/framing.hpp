// Newline-delimited JSON-RPC on the socket: the bounded line splitter under
// every reader, the per-session request filter that answers malformed,
// unknown, premature, duplicate and excess requests itself, and the helpers
// that find the id of an over-long line without parsing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_mcp::framing {

using Json = orv_core::Json;

inline constexpr std::size_t kReadBuffer = 65'536;
inline constexpr std::size_t kHandshakeMax = 4'096;
inline constexpr std::size_t kSessionMax = 1'048'576;
inline constexpr std::size_t kOutputMax = 8'388'608;
inline constexpr std::size_t kMaxInFlight = 256;
// What an over-long line keeps to look for its id in.
inline constexpr std::size_t kTooLongKept = 65'536;
// The bridge's word that it refused an over-long request of the agent itself.
inline constexpr std::string_view kOversizeNotice = "notifications/varnhelm/oversize";

struct Line {
  enum class Kind : std::uint8_t { Text, TooLong, Eof };
  Kind kind = Kind::Eof;
  std::string text;       // Text: without the line feed and trailing carriage returns
  std::optional<Json> id;  // TooLong: the top-level id found in the first 64 KiB
};

// Cuts a byte stream into lines of at most `max` bytes. The owner reads into
// space() whenever take() wants more. A line that is too long keeps only its
// first 64 KiB. Blank lines are skipped.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max);

  void set_max(std::size_t max) { max_ = max; }

  // The next line from the bytes read so far, or nothing when more are needed.
  std::optional<Line> take();
  // Where to read to (only when take() gave nothing), then how much came.
  std::span<std::uint8_t> space();
  void filled(std::size_t n);
  // The end of the stream: what is pending, or Eof.
  Line finish();

 private:
  std::optional<Line> done_line();

  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t fill_ = 0;
  std::size_t max_;
  std::string line_;
  std::size_t length_ = 0;
  bool too_long_ = false;
};

namespace action {
struct Forward {};
struct Reply {
  Json value;
};
struct Drop {};
struct Close {
  std::string reason;  // "badJson" or "oversize"
};
}  // namespace action
using FilterAction = std::variant<action::Forward, action::Reply, action::Drop, action::Close>;

// One per session. Not locked: its owner serializes the calls.
class Filter {
 public:
  FilterAction inbound(std::string_view line);
  // The answer to the request whose id key (id_key) is `key` went out.
  void answered(const std::string& key);
  FilterAction oversize(const std::optional<Json>& id);

  std::size_t in_flight() const { return in_flight_.size(); }

 private:
  std::unordered_set<std::string> in_flight_;
  std::uint32_t parse_failures_ = 0;
  bool initialized_ = false;
};

// {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message}}.
Json error_value(Json id, int code, std::string_view message);
// Compact JSON text in insertion order and a line feed.
std::string to_line(const Json& value);
// "s:" and the text of a string id, else "n:" and the id's JSON text.
std::string id_key(const Json& id);

// The id of an object's top level, found by one forward scan.
std::optional<Json> scan_top_level_id(std::span<const std::uint8_t> bytes);
std::optional<Json> read_id_value(std::span<const std::uint8_t> bytes, std::size_t pos);
// From an opening quote: the bytes with each backslash dropped and the byte
// after it taken literally, and the position after the closing quote.
std::optional<std::pair<std::string, std::size_t>> read_string(std::span<const std::uint8_t> bytes,
                                                               std::size_t pos);

}  // namespace orv_mcp::framing
