/*
 * Cuts byte streams into lines and decides what becomes of them. LineReader buffers a Source;
 * next() yields lines without their ending, and for a line past the limit it drops the text and
 * keeps just the id that IdScanner finds as the bytes go by. classify turns that result into a
 * line to forward, an error reply or an end. For the program's output, app_to_stdout copies raw
 * lines to standard output through write_stdout_line, whose lock keeps lines whole between
 * threads.
 */
#include "relay.hpp"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <mutex>

namespace vmcp::relay {

std::expected<bool, io::Error> LineReader::fill() {
  // Reads only when the buffer is used up. next() and raw() share pos_ and end_, so bytes left
  // over by one are there for the other.
  if (pos_ < end_) return true;
  auto n = source_.read(buf_.data(), buf_.size());
  if (!n) return std::unexpected(n.error());
  pos_ = 0;
  end_ = *n;
  return *n > 0;
}

namespace {
void trim_cr(std::string& s) {
  while (!s.empty() && s.back() == '\r') s.pop_back();
}
}  // namespace

std::expected<Line, io::Error> LineReader::next() {
  for (;;) {
    std::string line;
    std::size_t total = 0;
    bool over = false;
    bool newline = false;
    // Past the limit the line is only looked through for its id.
    IdScanner scanner;
    while (!newline) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        // Input that ends inside a line still yields that line; End is reported only when nothing
        // was read for it.
        if (over) return Line{Line::Kind::OverLimit, {}, scanner.finish()};
        if (total > 0) {
          trim_cr(line);
          return Line{Line::Kind::Text, std::move(line), std::nullopt};
        }
        return Line{Line::Kind::End, {}, std::nullopt};
      }
      const char* start = buf_.data() + pos_;
      const std::size_t avail = end_ - pos_;
      const void* nl = std::memchr(start, '\n', avail);
      const std::size_t chunk = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : avail;
      total += chunk;
      // With a limit of 10 and chunks of 8 and 5 bytes, the total of 13 goes over: the scanner
      // first gets the 8 held back, then the 5 below, so it sees the line in order.
      if (!over && total > limit_) {
        over = true;
        scanner.feed(line);
        // The swap frees the memory; clear() would keep the capacity.
        std::string().swap(line);
      }
      if (over) {
        // Once the scanner has settled, the rest of the line is still consumed but not looked at.
        if (!scanner.settled()) scanner.feed(std::string_view(start, chunk));
      } else {
        line.append(start, chunk);
      }
      pos_ += chunk + (nl ? 1 : 0);
      newline = nl != nullptr;
    }
    if (over) return Line{Line::Kind::OverLimit, {}, scanner.finish()};
    trim_cr(line);
    // Empty lines are skipped, so the loop goes on to the next one.
    if (!line.empty()) return Line{Line::Kind::Text, std::move(line), std::nullopt};
  }
}

// Keeps the newline and stops at `max` bytes, so the caller can tell a whole line from a cut one
// by its last byte. For a nonzero `max`, an empty result means end of input.
std::expected<std::string, io::Error> LineReader::raw(std::size_t max) {
  std::string out;
  while (out.size() < max) {
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const char* start = buf_.data() + pos_;
    const std::size_t avail = std::min(end_ - pos_, max - out.size());
    const void* nl = std::memchr(start, '\n', avail);
    const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
    out.append(start, take);
    pos_ += take;
    if (nl) break;
  }
  return out;
}

Outcome classify(const Line& line) {
  switch (line.kind) {
    case Line::Kind::Text: return {Outcome::Kind::Forward, line.bytes + "\n"};
    case Line::Kind::End: return {Outcome::Kind::End, {}};
    case Line::Kind::OverLimit:
      // An error reply has to carry the request's id; without one the outcome is Fatal.
      if (line.id) return {Outcome::Kind::Reply, error_line(*line.id, -32600, "Message exceeds the 1 MiB limit")};
      return {Outcome::Kind::Fatal, {}};
  }
  return {Outcome::Kind::End, {}};
}

// The id goes in as it stands, so it must already be JSON text: a string with its quotes, or a
// number.
std::string error_line(std::string_view id, std::int64_t code, std::string_view message) {
  json::Value error = json::Value::object();
  error["code"] = code;
  error["message"] = message;
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"error":)" + json::dump(error) + "}\n";
}

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool number_char(char c) { return (c >= '0' && c <= '9') || c == '-'; }

constexpr std::size_t kIdMax = 256;

}  // namespace

// The state lives in the members, so a line may be split between pieces at any byte.
void IdScanner::feed(std::string_view piece) {
  for (const char c : piece) {
    if (settled()) return;
    step(c);
  }
}

void IdScanner::end_number() {
  std::int64_t v = 0;
  const auto r = std::from_chars(value_.data(), value_.data() + value_.size(), v);
  // The whole run must be one int64: "1-2" leaves a rest and a number out of range sets ec, and
  // both fail.
  if (value_.empty() || r.ec != std::errc() || r.ptr != value_.data() + value_.size()) {
    state_ = State::Failed;
    return;
  }
  found_ = std::to_string(v);
  state_ = State::Found;
}

// Takes one byte and keeps only state, depth and short buffers. In {"a":{"id":1},"id":2} the inner
// "id" lies at depth 2 and is skipped as a plain string; the comma after the brace makes the next
// string a name, and 2 is found.
void IdScanner::step(char c) {
  switch (state_) {
    case State::Before:
      if (space(c)) return;
      if (c != '{') {
        state_ = State::Failed;
        return;
      }
      state_ = State::Object;
      depth_ = 1;
      name_next_ = true;
      return;
    case State::Key:
      // A top-level name; only whether it is "id" matters.
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
        return;
      } else if (c == '"') {
        state_ = State::AfterKey;
        return;
      }
      // Three characters are enough to tell "id" from longer names: "idx" already differs, and
      // anything beyond sets key_long_.
      if (key_.size() < 3) {
        key_ += c;
      } else {
        key_long_ = true;
      }
      return;
    case State::AfterKey:
      if (space(c)) return;
      if (c == ':') {
        if (key_ == "id" && !key_long_) {
          state_ = State::ValueStart;
        } else {
          state_ = State::Object;
          name_next_ = false;
        }
        return;
      }
      state_ = State::Object;
      break;  // looked at as object text below
    case State::ValueStart:
      if (space(c)) return;
      if (c == '"') {
        state_ = State::IdString;
      } else if (number_char(c)) {
        state_ = State::IdNumber;
        value_ += c;
      } else {
        // null, true, false, arrays and objects give no id to answer with.
        state_ = State::Failed;
      }
      return;
    case State::IdString:
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
        return;
      } else if (c == '"') {
        // dump would replace bad bytes, and the reply would then carry an id that the sender never
        // used.
        if (!json::valid_utf8(value_)) {
          state_ = State::Failed;
        } else {
          found_ = json::dump(json::Value(value_));
          state_ = State::Found;
        }
        return;
      }
      if (value_.size() == kIdMax) {
        state_ = State::Failed;
        return;
      }
      value_ += c;
      return;
    case State::IdNumber:
      if (number_char(c)) {
        // An int64 needs at most 20 characters with its sign, so a run past 25 is given up before
        // it can grow.
        if (value_.size() > 24) {
          state_ = State::Failed;
          return;
        }
        value_ += c;
        return;
      }
      end_number();
      return;
    case State::Object: break;
    case State::Found:
    case State::Failed: return;
  }
  // Object text: strings below the top level, nesting and separators.
  if (in_string_) {
    if (escape_) {
      escape_ = false;
    } else if (c == '\\') {
      escape_ = true;
    } else if (c == '"') {
      in_string_ = false;
    }
    return;
  }
  if (c == '"') {
    // Only a string where a name is due in the outer object is read as a key. Others are passed
    // over, so brackets and commas inside them do not count.
    if (depth_ == 1 && name_next_) {
      state_ = State::Key;
      key_.clear();
      key_long_ = false;
    } else {
      in_string_ = true;
    }
  } else if (c == ',') {
    if (depth_ == 1) name_next_ = true;
  } else if (c == '[' || c == '{') {
    ++depth_;
    name_next_ = false;
  } else if (c == ']' || c == '}') {
    // The outer object closed without an "id", so there is nothing more to look for.
    if (depth_ == 1) {
      state_ = State::Failed;
      return;
    }
    --depth_;
  }
}

// A number still open when the input ends gives nothing, since more digits could have followed.
std::optional<std::string> IdScanner::finish() const { return state_ == State::Found ? found_ : std::nullopt; }

std::optional<std::string> scan_top_level_id(std::string_view text) {
  IdScanner scanner;
  scanner.feed(text);
  return scanner.finish();
}

std::expected<void, io::Error> write_stdout_line(std::string_view bytes) {
  // Static, so all callers in the process share one lock, held until the whole of `bytes` is
  // written or has failed.
  static std::mutex mu;
  std::lock_guard lock(mu);
  return io::write_all_fd(STDOUT_FILENO, bytes, false);
}

std::expected<void, io::Error> app_to_stdout(LineReader& reader) {
  for (;;) {
    auto got = reader.raw(kAppLineLimit);
    if (!got) return std::unexpected(got.error());
    if (got->empty()) return {};
    // No newline means that the limit cut the line, which is an error, or that input ended, in
    // which case the last line is completed with one.
    if (got->back() != '\n') {
      if (got->size() >= kAppLineLimit) return std::unexpected(io::Error{io::ErrKind::Other, "line from Varnhelm too long"});
      *got += '\n';
    }
    if (auto w = write_stdout_line(*got); !w) return w;
  }
}

}  // namespace vmcp::relay
