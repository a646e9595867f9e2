// The line machinery: a bounded line reader for standard input and the
// socket, what to do with each line of the AI tool, the JSON-RPC error
// lines the bridge writes itself, and the copy of the program's lines.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io.hpp"
#include "json.hpp"

namespace vmcp::relay {

inline constexpr std::size_t kBuffer = 65536;
inline constexpr std::size_t kStdinLimit = 1048576;
inline constexpr std::size_t kHandshakeLimit = 65536;
inline constexpr std::size_t kAppLineLimit = 8388608;
// Tells the program that an over-limit request was answered here, so that
// the user learns of it too.
inline constexpr std::string_view kOversizeNotice = "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/varnhelm/oversize\"}\n";

struct Line {
  enum class Kind { Text, OverLimit, End };
  Kind kind = Kind::End;
  std::string bytes;             // Text
  std::optional<std::string> id;  // OverLimit: the top-level id read from the whole line, as JSON text
};

// Finds an object's top-level "id" (a string of at most 256 bytes or an
// integer) in text given piece by piece, keeping only the id itself: a
// message of any length is looked through without being stored. The first
// top-level "id" counts; the object's end before one, or text that is no
// object, gives none.
class IdScanner {
 public:
  void feed(std::string_view piece);
  // The id as JSON text, once the text has ended.
  std::optional<std::string> finish() const;
  // Nothing more can change the answer.
  bool settled() const { return state_ == State::Found || state_ == State::Failed; }

 private:
  enum class State { Before, Object, Key, AfterKey, ValueStart, IdString, IdNumber, Found, Failed };
  void step(char c);
  void end_number();

  State state_ = State::Before;
  int depth_ = 0;
  bool name_next_ = false;
  bool in_string_ = false;
  bool escape_ = false;
  std::string key_;    // the top-level name being read, cut after 3 bytes
  bool key_long_ = false;
  std::string value_;  // the id being read
  std::optional<std::string> found_;
};

class LineReader {
 public:
  LineReader(io::Source& source, std::size_t limit) : source_(source), limit_(limit) {}

  // The next non-empty line without its line end (carriage returns at its
  // end dropped); a line over the limit keeps none of its text, only the id
  // found in all of it.
  std::expected<Line, io::Error> next();
  // Raw bytes up to and including the next line feed, at most `max`; empty
  // at the end of input.
  std::expected<std::string, io::Error> raw(std::size_t max);

 private:
  std::expected<bool, io::Error> fill();

  io::Source& source_;
  std::size_t limit_;
  std::vector<char> buf_ = std::vector<char>(kBuffer);
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

struct Outcome {
  enum class Kind { Forward, Reply, Fatal, End };
  Kind kind;
  std::string bytes;  // Forward: the line and a newline; Reply: the error line
};
Outcome classify(const Line& line);

// {"jsonrpc":"2.0","id":...,"error":{"code":...,"message":...}} and "\n",
// with `id` the JSON text of the id as it goes in.
std::string error_line(std::string_view id, std::int64_t code, std::string_view message);

// The top-level "id" of a text as IdScanner finds it.
std::optional<std::string> scan_top_level_id(std::string_view text);

// Whole lines to standard output under one lock; a minute without progress fails.
std::expected<void, io::Error> write_stdout_line(std::string_view bytes);
// Copies the program's lines (each at most 8 MiB with its line end) until
// the socket ends, a read or write fails or a line is too long.
std::expected<void, io::Error> app_to_stdout(LineReader& reader);

}  // namespace vmcp::relay
