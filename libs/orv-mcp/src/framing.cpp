/*
 * Cuts a byte stream into lines and decides for a line whether its JSON-RPC message is forwarded,
 * answered on the spot, dropped, or ends the connection. Bytes are written into space() and
 * reported with filled(), then take() is called until it gives nothing; finish() flushes an
 * unterminated last line at the end of input. An overlong line comes out with at most its id,
 * which oversize() turns into an error reply or a close. The filter holds the ids of forwarded
 * requests until answered() or a cancel removes them.
 */
#include "orv_mcp/framing.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "orv_core/utf8.hpp"

namespace orv_mcp::framing {
namespace {

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::span<const std::uint8_t> bytes, std::size_t pos) {
  while (pos < bytes.size() && is_space(bytes[pos])) ++pos;
  return pos;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A method outside this list gets -32601 when the message has an id and is dropped when it has
// none.
constexpr std::string_view kKnown[] = {"initialize",     "notifications/initialized", "notifications/cancelled",
                                       "ping",           "tools/list",                "tools/call",
                                       "resources/list", "resources/read",            "resources/templates/list",
                                       kOversizeNotice};

bool known(std::string_view method) { return std::ranges::find(kKnown, method) != std::end(kKnown); }

action::Reply reply(Json id, int code, std::string_view message) {
  return action::Reply{error_value(std::move(id), code, message)};
}

}  // namespace

// ---- LineSplitter ------------------------------------------------------------

LineSplitter::LineSplitter(std::size_t max) : buffer_(kReadBuffer), max_(max) {}

// A piece without a line feed is moved into line_ and the scan stops, so a line may span many
// reads. After a blank line the loop goes on to the next one.
std::optional<Line> LineSplitter::take() {
  while (pos_ < fill_) {
    const auto* begin = buffer_.data() + pos_;
    const auto* end = buffer_.data() + fill_;
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
    const std::size_t n = static_cast<std::size_t>((lf ? lf : end) - begin);
    length_ += n;
    // length_ counts the whole line, also the bytes not kept, and the flag stays set until
    // done_line(). A line of exactly max_ bytes still fits; a trailing carriage return counts
    // towards it.
    too_long_ = too_long_ || length_ > max_;
    if (!too_long_) {
      line_.append(reinterpret_cast<const char*>(begin), n);
    } else {
      // The first 64 KiB are kept however the bytes arrived, not only those
      // read by the time the line proved too long.
      const std::size_t room = line_.size() < kTooLongKept ? kTooLongKept - line_.size() : 0;
      line_.append(reinterpret_cast<const char*>(begin), std::min(n, room));
      // Below the limit the text was kept whole, so line_ may already be longer than kTooLongKept
      // when the line turns too long.
      if (line_.size() > kTooLongKept) line_.resize(kTooLongKept);
    }
    pos_ += n + (lf ? 1 : 0);
    if (!lf) break;
    if (auto line = done_line()) return line;
  }
  return std::nullopt;
}

// Turns line_ into a result and resets the state for the next line. A kind still at Eof means that
// nothing but carriage returns was left.
std::optional<Line> LineSplitter::done_line() {
  Line out;
  if (too_long_) {
    out.kind = Line::Kind::TooLong;
    out.id = scan_top_level_id(bytes_of(line_));
  } else {
    while (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (!line_.empty()) {
      out.kind = Line::Kind::Text;
      out.text = std::move(line_);
    }
  }
  // After the move above, line_ holds an unspecified value, so it must be cleared before the next
  // line is appended.
  line_.clear();
  length_ = 0;
  too_long_ = false;
  if (out.kind == Line::Kind::Eof) return std::nullopt;  // a blank line
  return out;
}

// Rewinds only when all bytes are consumed, since unread ones would be lost. Drain take() first:
// with unread bytes and a full buffer the span is empty.
std::span<std::uint8_t> LineSplitter::space() {
  if (pos_ >= fill_) pos_ = fill_ = 0;
  return {buffer_.data() + fill_, buffer_.size() - fill_};
}

void LineSplitter::filled(std::size_t n) { fill_ += n; }

// Text without a final line feed still counts as a line. Eof is returned when nothing is pending
// or the rest is blank.
Line LineSplitter::finish() {
  if (too_long_ || !line_.empty()) {
    if (auto line = done_line()) return *line;
  }
  return Line{};
}

// ---- Filter ------------------------------------------------------------------

FilterAction Filter::inbound(std::string_view line) {
  auto parsed = orv_core::json::parse(line);
  if (!parsed) {
    // Nine bad lines in a row are each answered with an error and the tenth closes. One line that
    // parses resets the count, even if it is then refused.
    if (++parse_failures_ >= 10) return action::Close{"badJson"};
    return reply(nullptr, -32700, "Parse error");
  }
  parse_failures_ = 0;
  const Json& msg = *parsed;
  if (!msg.is_object()) return reply(nullptr, -32600, "Invalid Request");

  std::optional<Json> id;
  // A null id is treated as absent, so such a message is handled as a notification.
  if (auto it = msg.find("id"); it != msg.end() && !it->is_null()) id = *it;
  auto method_it = msg.find("method");
  if (method_it == msg.end() || !method_it->is_string()) {
    // An id without a method has the shape of a response, and a response gets no reply.
    if (id) return action::Drop{};
    return reply(nullptr, -32600, "Invalid Request");
  }
  if (id && !id->is_number() && !id->is_string()) return reply(nullptr, -32600, "Invalid Request");
  const std::string& method = method_it->get_ref<const std::string&>();
  if (!known(method)) {
    if (id) return reply(*id, -32601, "Method not found");
    return action::Drop{};
  }
  if (method == "notifications/cancelled") {
    if (auto params = msg.find("params"); params != msg.end() && params->is_object()) {
      // Frees the slot and lets the id be used again; the notification is forwarded whether or not
      // the id was known.
      if (auto req = params->find("requestId"); req != params->end()) in_flight_.erase(id_key(*req));
    }
    return action::Forward{};
  }
  // Answered here with an empty list, ahead of the initialize check, so it takes no slot in
  // in_flight_.
  if (method == "resources/templates/list" && id) {
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    out["id"] = *id;
    out["result"] = Json{{"resourceTemplates", Json::array()}};
    return action::Reply{std::move(out)};
  }
  if (!id) return action::Forward{};
  if (!initialized_ && (method.starts_with("tools/") || method.starts_with("resources/"))) {
    return reply(*id, -32002, "Server not initialized");
  }
  std::string key = id_key(*id);
  if (in_flight_.contains(key)) return reply(*id, -32600, "Duplicate request id");
  if (in_flight_.size() >= kMaxInFlight) return reply(*id, -32600, "Too many requests in flight");
  // Set only after the duplicate and limit checks, so a refused initialize does not open the
  // tools/ and resources/ methods.
  if (method == "initialize") initialized_ = true;
  in_flight_.insert(std::move(key));
  return action::Forward{};
}

// The key must come from id_key(), or the id stays in flight and its reuse is refused as a
// duplicate.
void Filter::answered(const std::string& key) { in_flight_.erase(key); }

// Without an id no reply could be matched to the request, so the connection is closed instead.
FilterAction Filter::oversize(const std::optional<Json>& id) {
  if (!id) return action::Close{"oversize"};
  return reply(*id, -32600, "Message exceeds the 1 MiB limit");
}

// ---- Helpers -----------------------------------------------------------------

Json error_value(Json id, int code, std::string_view message) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = std::move(id);
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::string(message);
  out["error"] = std::move(error);
  return out;
}

std::string to_line(const Json& value) {
  std::string out;
  out.reserve(128);
  orv_core::json::write_ordered(out, value);
  out += '\n';
  return out;
}

// The prefix keeps the string "1" and the number 1 apart, as "s:1" and "n:1".
std::string id_key(const Json& id) {
  if (id.is_string()) return "s:" + id.get<std::string>();
  return "n:" + orv_core::json::to_ordered(id);
}

// Expects pos at the opening quote and returns the text with the position after the closing one. A
// backslash takes the next byte along, so an escaped quote does not end the string. Text cut off
// before the closing quote gives nothing.
std::optional<std::pair<std::string, std::size_t>> read_string(std::span<const std::uint8_t> bytes,
                                                               std::size_t pos) {
  std::string out;
  ++pos;  // the opening quote
  while (pos < bytes.size()) {
    const std::uint8_t c = bytes[pos];
    if (c == '\\') {
      if (pos + 1 >= bytes.size()) return std::nullopt;
      out += static_cast<char>(bytes[pos + 1]);
      pos += 2;
      continue;
    }
    if (c == '"') return std::pair{std::move(out), pos + 1};
    out += static_cast<char>(c);
    ++pos;
  }
  return std::nullopt;
}

std::optional<Json> read_id_value(std::span<const std::uint8_t> bytes, std::size_t pos) {
  if (pos >= bytes.size()) return std::nullopt;
  if (bytes[pos] == '"') {
    auto s = read_string(bytes, pos);
    if (!s || s->first.size() > 256 || !orv_core::utf8::is_valid(s->first)) return std::nullopt;
    return Json(std::move(s->first));
  }
  std::size_t end = pos;
  while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == '-')) ++end;
  // Digits that run to the end of the bytes may be a number cut short, such as 123 out of 12345,
  // so they are refused.
  if (end == pos || end >= bytes.size()) return std::nullopt;
  const char* first = reinterpret_cast<const char*>(bytes.data() + pos);
  const char* last = reinterpret_cast<const char*>(bytes.data() + end);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return Json(value);
}

// Finds the outermost object's "id" without a parse, because the kept prefix of a long line is
// usually not valid JSON. In {"params":{"id":5},"id":7} the first id is met at depth 2 and
// skipped; the brace returns to depth 1, the comma expects a key again, and 7 is returned.
std::optional<Json> scan_top_level_id(std::span<const std::uint8_t> bytes) {
  std::size_t pos = skip_space(bytes, 0);
  if (pos >= bytes.size() || bytes[pos] != '{') return std::nullopt;
  ++pos;
  int depth = 1;
  bool key_expected = true;
  while (pos < bytes.size()) {
    const std::uint8_t c = bytes[pos];
    if (c == '{' || c == '[') {
      ++depth;
      key_expected = false;
      ++pos;
    } else if (c == '}' || c == ']') {
      if (depth == 1) return std::nullopt;
      --depth;
      ++pos;
    } else if (c == ',') {
      if (depth == 1) key_expected = true;
      ++pos;
    } else if (c == '"') {
      auto s = read_string(bytes, pos);
      if (!s) return std::nullopt;
      pos = s->second;
      if (depth == 1 && key_expected && pos < bytes.size()) {
        const std::size_t after = skip_space(bytes, pos);
        if (after < bytes.size() && bytes[after] == ':') {
          const std::size_t value = skip_space(bytes, after + 1);
          if (s->first == "id") return read_id_value(bytes, value);
          // Until the next comma at this depth a string is a value, so one that reads "id" is not
          // taken for a key.
          key_expected = false;
          pos = after + 1;
        }
      }
    } else {
      ++pos;
    }
  }
  return std::nullopt;
}

}  // namespace orv_mcp::framing
