#include "relay.hpp"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <mutex>

namespace vmcp::relay {

std::expected<bool, io::Error> LineReader::fill() {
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
    while (!newline) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        if (over) return Line{Line::Kind::OverLimit, {}, scan_top_level_id(line)};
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
      if (!over) {
        if (total > limit_) {
          const std::size_t room = line.size() < kPrefix ? kPrefix - line.size() : 0;
          line.append(start, std::min(room, chunk));
          if (line.size() > kPrefix) line.resize(kPrefix);
          over = true;
        } else {
          line.append(start, chunk);
        }
      }
      pos_ += chunk + (nl ? 1 : 0);
      newline = nl != nullptr;
    }
    if (over) return Line{Line::Kind::OverLimit, {}, scan_top_level_id(line)};
    trim_cr(line);
    if (!line.empty()) return Line{Line::Kind::Text, std::move(line), std::nullopt};
  }
}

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
      if (line.id) return {Outcome::Kind::Reply, error_line(*line.id, -32600, "Message exceeds the 1 MiB limit")};
      return {Outcome::Kind::Fatal, {}};
  }
  return {Outcome::Kind::End, {}};
}

std::string error_line(std::string_view id, std::int64_t code, std::string_view message) {
  json::Value error = json::Value::object();
  error["code"] = code;
  error["message"] = message;
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"error":)" + json::dump(error) + "}\n";
}

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// From the opening quotation mark: the bytes up to the next unescaped one
// (a backslash makes the next byte literal) and the position after it.
std::optional<std::pair<std::string, std::size_t>> read_string(std::string_view s, std::size_t at) {
  std::string out;
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      if (++i >= s.size()) return std::nullopt;
      out += s[i];
    } else if (s[i] == '"') {
      return std::pair{std::move(out), i + 1};
    } else {
      out += s[i];
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_id_value(std::string_view s, std::size_t at) {
  if (at >= s.size()) return std::nullopt;
  if (s[at] == '"') {
    auto str = read_string(s, at);
    if (!str || str->first.size() > 256 || !json::valid_utf8(str->first)) return std::nullopt;
    return json::dump(json::Value(std::move(str->first)));
  }
  std::size_t end = at;
  while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == '-')) ++end;
  if (end == at || end >= s.size()) return std::nullopt;
  const std::string_view run = s.substr(at, end - at);
  std::int64_t v = 0;
  auto r = std::from_chars(run.data(), run.data() + run.size(), v);
  if (r.ec != std::errc() || r.ptr != run.data() + run.size()) return std::nullopt;
  return std::to_string(v);
}

}  // namespace

std::optional<std::string> scan_top_level_id(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && space(s[i])) ++i;
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  ++i;
  int depth = 1;
  bool name_next = true;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      auto str = read_string(s, i);
      if (!str) return std::nullopt;
      i = str->second;
      if (depth == 1 && name_next) {
        std::size_t j = i;
        while (j < s.size() && space(s[j])) ++j;
        if (j < s.size() && s[j] == ':') {
          ++j;
          while (j < s.size() && space(s[j])) ++j;
          if (str->first == "id") return read_id_value(s, j);
          name_next = false;
          i = j;
        }
      }
      continue;
    }
    if (c == ',') {
      if (depth == 1) name_next = true;
    } else if (c == '[' || c == '{') {
      ++depth;
      name_next = false;
    } else if (c == ']' || c == '}') {
      if (depth == 1) return std::nullopt;
      --depth;
    }
    ++i;
  }
  return std::nullopt;
}

std::expected<void, io::Error> write_stdout_line(std::string_view bytes) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  return io::write_all_fd(STDOUT_FILENO, bytes, false);
}

std::expected<void, io::Error> app_to_stdout(LineReader& reader) {
  for (;;) {
    auto got = reader.raw(kAppLineLimit);
    if (!got) return std::unexpected(got.error());
    if (got->empty()) return {};
    if (got->back() != '\n') {
      if (got->size() >= kAppLineLimit) return std::unexpected(io::Error{io::ErrKind::Other, "line from Varnhelm too long"});
      *got += '\n';
    }
    if (auto w = write_stdout_line(*got); !w) return w;
  }
}

}  // namespace vmcp::relay
