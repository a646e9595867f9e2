// The bytes an outside MCP client sends through the bridge, read as a
// connection reads them: lines cut by the splitter, handshake lines until
// the first hello or pair, then every line through the session's request
// filter, an over-long one by the id found in its first bytes. The lines do
// not depend on how the bytes arrived, and no request outlives the filter's
// limit. The first byte sets the read size and the longest line, so short
// inputs reach the over-long path too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_mcp/framing.hpp"
#include "orv_mcp/wire.hpp"

namespace {

namespace framing = orv_mcp::framing;

std::vector<framing::Line> split(std::span<const std::uint8_t> bytes, std::size_t read, std::size_t max) {
  framing::LineSplitter splitter(max);
  std::vector<framing::Line> lines;
  while (!bytes.empty()) {
    while (auto line = splitter.take()) lines.push_back(std::move(*line));
    const auto room = splitter.space();
    const std::size_t n = std::min({read, room.size(), bytes.size()});
    std::memcpy(room.data(), bytes.data(), n);
    splitter.filled(n);
    bytes = bytes.subspan(n);
  }
  while (auto line = splitter.take()) lines.push_back(std::move(*line));
  lines.push_back(splitter.finish());
  return lines;
}

bool same(const framing::Line& a, const framing::Line& b) { return a.kind == b.kind && a.text == b.text && a.id == b.id; }

// The request ids the filter let through, answered one in two as a session
// would answer them in time.
void session(const std::vector<framing::Line>& lines, std::size_t from) {
  framing::Filter filter;
  bool answer = false;
  for (std::size_t i = from; i < lines.size(); ++i) {
    const framing::Line& line = lines[i];
    if (line.kind == framing::Line::Kind::Eof) break;
    const framing::FilterAction action =
        line.kind == framing::Line::Kind::TooLong ? filter.oversize(line.id) : filter.inbound(line.text);
    if (filter.in_flight() > framing::kMaxInFlight) std::abort();
    if (const auto* reply = std::get_if<framing::action::Reply>(&action)) {
      const std::string out = framing::to_line(reply->value);
      if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) std::abort();
    } else if (std::holds_alternative<framing::action::Close>(action)) {
      break;
    } else if (std::holds_alternative<framing::action::Forward>(action) && (answer = !answer)) {
      const auto parsed = orv_core::json::parse(line.text);
      if (!parsed) std::abort();  // the filter forwards only what it could read
      if (const auto id = parsed->find("id"); id != parsed->end() && !id->is_null()) {
        filter.answered(framing::id_key(*id));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::size_t read = data[0] % 32 + 1;
  const std::size_t max = data[0] & 0x80 ? 48 + (data[0] & 0x3F) : framing::kHandshakeMax;

  const auto lines = split(bytes, read, max);
  const auto whole = split(bytes, bytes.size() + 1, max);
  if (lines.size() != whole.size()) std::abort();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!same(lines[i], whole[i])) std::abort();
    const framing::Line& line = lines[i];
    if (line.kind == framing::Line::Kind::Text &&
        (line.text.empty() || line.text.size() > max || line.text.find('\n') != std::string::npos ||
         line.text.back() == '\r')) {
      std::abort();
    }
  }

  // The handshake ends at its first hello or pair and the session takes the
  // rest; without one every line goes through the filter as well.
  std::size_t from = 0;
  for (std::size_t i = 0; i < lines.size() && lines[i].kind == framing::Line::Kind::Text; ++i) {
    const std::string& text = lines[i].text;
    (void)framing::scan_top_level_id(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    const auto msg = orv_mcp::wire::parse_bridge(text);
    if (msg && (std::holds_alternative<orv_mcp::wire::bridge::Hello>(*msg) ||
                std::holds_alternative<orv_mcp::wire::bridge::Pair>(*msg))) {
      from = i + 1;
      break;
    }
  }
  session(lines, from);
  return 0;
}
