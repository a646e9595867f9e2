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
inline constexpr std::size_t kPrefix = 65536;
inline constexpr std::size_t kStdinLimit = 1048576;
inline constexpr std::size_t kHandshakeLimit = 65536;
inline constexpr std::size_t kAppLineLimit = 8388608;

struct Line {
  enum class Kind { Text, OverLimit, End };
  Kind kind = Kind::End;
  std::string bytes;             // Text
  std::optional<std::string> id;  // OverLimit: the id read from its start, as JSON text
};

class LineReader {
 public:
  LineReader(io::Source& source, std::size_t limit) : source_(source), limit_(limit) {}

  // The next non-empty line without its line end (carriage returns at its
  // end dropped); a line over the limit keeps only its first 64 KiB.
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

// The top-level "id" (a string of at most 256 bytes or an integer) of an
// object's start as JSON text, without parsing the whole text.
std::optional<std::string> scan_top_level_id(std::string_view prefix);

// Whole lines to standard output under one lock; a minute without progress fails.
std::expected<void, io::Error> write_stdout_line(std::string_view bytes);
// Copies the program's lines (each at most 8 MiB with its line end) until
// the socket ends, a read or write fails or a line is too long.
std::expected<void, io::Error> app_to_stdout(LineReader& reader);

}  // namespace vmcp::relay
