/*
 * Turns passwd- and group-style text into JSON maps from id to name and into the ids of one
 * account, and fetches such files over SFTP up to a size limit. The parsers cut lines at colons
 * and pass over lines they cannot use instead of failing. The id maps accept loosely written
 * numbers, while the account lookup takes only plain decimals that fit 32 bits.
 */
#include "orv_sftp/accounts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"

namespace orv_sftp {
namespace {

// Empty parts are kept, so "a::b" gives three parts and an empty text gives one empty part; the
// parsers below depend on this to find fields by position. The parts are views into `text`, which
// must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Empty reads as 0; "0x" with an optional sign and hex digits; else a decimal
// floating-point number. Only whole, finite values below 9e15 count.
std::optional<std::int64_t> read_id(std::string_view text) {
  std::string_view t = orv_core::ascii::trim(text);
  if (t.empty()) return 0;
  // A bare "0x" is too short for this branch; the decimal reader below stops at the "x" and
  // refuses it.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    std::string_view h = t.substr(2);
    bool neg = false;
    if (!h.empty() && (h[0] == '+' || h[0] == '-')) {
      neg = h[0] == '-';
      h.remove_prefix(1);
    }
    if (h.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(h.data(), h.data() + h.size(), v, 16);
    if (ec != std::errc() || end != h.data() + h.size()) return std::nullopt;
    if (v >= 9000000000000000ULL) return std::nullopt;
    // The sign stands after the prefix: "0x-10" reads as -16.
    return neg ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  }
  std::string_view d = t;
  bool plus = d[0] == '+';
  if (plus) d.remove_prefix(1);
  // from_chars takes a minus sign but no plus, so the plus was removed by hand; without this check
  // "+-5" would read as -5.
  if (d.empty() || d[0] == '+' || (plus && d[0] == '-')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != d.data() + d.size()) return std::nullopt;
  // from_chars also accepts "inf" and "nan". "1e3" passes as 1000 and "1.5" is refused; the bound
  // also keeps the cast below within range.
  if (!std::isfinite(v) || std::trunc(v) != v || std::fabs(v) >= 9e15) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// An optional "+", then decimal digits only, within 32 bits.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  auto lines = split(text, '\n');
  for (auto& l : lines)
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return lines;
}

}  // namespace

orv_core::Json names::parse_id_file(std::string_view text) {
  orv_core::Json out = orv_core::Json::object();
  for (std::string_view line : split(text, '\n')) {
    if (line.empty() || line[0] == '#') continue;
    auto fields = split(line, ':');
    if (fields.size() < 3 || fields[0].empty() || fields[2].empty()) continue;
    auto id = read_id(fields[2]);
    if (!id) continue;
    // The key is the number written back in decimal, so "0x10" and "16" both become "16"; the
    // first line with an id keeps it.
    std::string key = std::to_string(*id);
    if (out.contains(key)) continue;
    out[key] = std::string(fields[0]);
  }
  return out;
}

remote::AccountIds remote::account_ids(std::string_view user, std::string_view passwd, std::string_view group) {
  AccountIds ids;
  for (std::string_view line : lines_of(passwd)) {
    auto f = split(line, ':');
    if (f.size() < 4 || f[0] != user) continue;
    ids.uid = read_u32(f[2]);
    if (auto g = read_u32(f[3])) ids.gids.push_back(*g);
    // The first line of the user settles the matter, even when its uid cannot be read and stays
    // unset.
    break;
  }
  for (std::string_view line : lines_of(group)) {
    auto f = split(line, ':');
    if (f.size() < 4) continue;
    for (std::string_view member : split(f[3], ',')) {
      if (orv_core::ascii::trim(member) != user) continue;
      // The primary group from passwd is already in the list and must not appear twice.
      if (auto g = read_u32(f[2]); g && std::ranges::find(ids.gids, *g) == ids.gids.end()) ids.gids.push_back(*g);
      break;
    }
  }
  return ids;
}

// Failures are not reported: a file that cannot be opened gives an empty text, and a read that
// breaks off gives what arrived before it.
std::string remote::read_limited(orv_ssh::sftp::SftpClient& session, std::string_view path) {
  std::string bytes;
  if (auto reader = session.open_read(path)) {
    while (bytes.size() < kAccountFileLimit) {
      auto chunk = reader->read();
      if (!chunk || chunk->empty()) break;
      bytes += *chunk;
    }
    (void)reader->close();
  }
  // The last chunk can overshoot the limit. The cut may split a multi-byte character, which sends
  // the text through the decoding loop below.
  if (bytes.size() > kAccountFileLimit) bytes.resize(kAccountFileLimit);
  if (orv_core::utf8::is_valid(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = 1;
    orv_core::utf8::append(text, orv_core::utf8::decode_at(bytes, i, len));
    i += len;
  }
  return text;
}

}  // namespace orv_sftp
