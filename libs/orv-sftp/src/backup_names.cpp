/*
 * Builds the name of a backup from a rule whose braces hold the file's name parts, the user or
 * pieces of a date and time. The rule is checked for length, parsed into a list of pieces,
 * expanded with the actual values, and the finished name is checked again. Failures come back as
 * rendered messages. The time is passed in as a value, so equal inputs give equal names.
 */
#include "orv_sftp/backup_names.hpp"

#include <algorithm>
#include <ctime>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/transfer_helpers.hpp"

namespace orv_sftp::backup {
namespace {

using orv_i18n::Msg;

// The rule is measured in characters but the finished name in bytes: 130 two-byte letters make 260
// bytes and are refused.
constexpr std::size_t kMaxRuleChars = 200;
constexpr std::size_t kMaxNameBytes = 255;

enum class Item : std::uint8_t { name, ext, user };
enum class Unit : std::uint8_t { yyyy, yy, MM, dd, HH, mm, ss };
struct Literal {
  std::string text;
};
using Piece = std::variant<Literal, Item, Unit>;

// Returning the bare unexpected lets functions with different success types, such as parse and
// backup_name, share it.
std::unexpected<std::string> fail(const char* key) { return std::unexpected(Msg(key).render()); }

// Appends the pieces of one item's text, or fails with the unknown-item text.
std::expected<void, std::string> read_item(std::string_view item, std::vector<Piece>& out) {
  static constexpr std::pair<std::string_view, Item> kItems[] = {
      {"name", Item::name}, {"ext", Item::ext}, {"user", Item::user}};
  // Whole words are tried first and by exact case. Anything else is read as a date format:
  // "yyyy-MM" becomes year, a literal "-" and month.
  for (const auto& [text, it] : kItems) {
    if (item == text) {
      out.emplace_back(it);
      return {};
    }
  }
  static constexpr std::pair<std::string_view, Unit> kPairs[] = {
      {"yy", Unit::yy}, {"MM", Unit::MM}, {"dd", Unit::dd}, {"HH", Unit::HH}, {"mm", Unit::mm}, {"ss", Unit::ss}};
  // Starting from false for an empty item makes "{}" an error. Pieces added before a failure stay
  // in `out`, so the caller must drop the list, as parse does.
  bool matched_all = !item.empty();
  for (std::size_t i = 0; i < item.size() && matched_all;) {
    const std::string_view rest = item.substr(i);
    // Must be tested before "yy", or the year 2024 would come out as "2424".
    if (rest.starts_with("yyyy")) {
      out.emplace_back(Unit::yyyy);
      i += 4;
      continue;
    }
    bool unit = false;
    for (const auto& [text, u] : kPairs) {
      if (rest.starts_with(text)) {
        out.emplace_back(u);
        i += 2;
        unit = true;
        break;
      }
    }
    if (unit) continue;
    const char c = item[i];
    if (c == '-' || c == '_' || c == '.' || c == ' ') {
      out.emplace_back(Literal{std::string(1, c)});
      ++i;
      continue;
    }
    // Neither a unit nor a separator: a single "y" left over from "yyy" ends here and fails the
    // whole item.
    matched_all = false;
  }
  if (!matched_all)
    return std::unexpected(Msg("be.sftp.backup.unknownToken").arg("token", std::string(item)).render());
  return {};
}

std::expected<std::vector<Piece>, std::string> parse(std::string_view rule) {
  std::vector<Piece> pieces;
  std::string literal;
  auto flush = [&] {
    // A moved-from string has no defined content, so the clear below is what makes the next
    // literal start empty.
    if (!literal.empty()) pieces.emplace_back(Literal{std::move(literal)});
    literal.clear();
  };
  for (std::size_t i = 0; i < rule.size(); ++i) {
    const char c = rule[i];
    // Braces cannot be escaped; one that closes nothing is an error.
    if (c == '}') return fail("be.sftp.backup.closeBrace");
    if (c != '{') {
      literal += c;
      continue;
    }
    // Searching for either brace finds an item that is opened again before it closes, as in
    // "{na{me}".
    const std::size_t close = rule.find_first_of("{}", i + 1);
    if (close == std::string_view::npos || rule[close] == '{') return fail("be.sftp.backup.openBrace");
    flush();
    if (auto read = read_item(rule.substr(i + 1, close - i - 1), pieces); !read) return std::unexpected(read.error());
    // The loop's own increment then steps past the closing brace.
    i = close;
  }
  flush();
  return pieces;
}

// Values are inserted as they are and not parsed again, so braces in a file name stay plain text.
std::string expand(const std::vector<Piece>& pieces, std::string_view name, const Stamp& s, std::string_view user) {
  const auto [stem, ext] = transfers::split_name(name);
  std::string out;
  for (const auto& piece : pieces) {
    if (const auto* lit = std::get_if<Literal>(&piece)) {
      out += lit->text;
    } else if (const auto* item = std::get_if<Item>(&piece)) {
      out += *item == Item::name ? std::string_view(stem) : *item == Item::ext ? std::string_view(ext) : user;
    } else {
      switch (std::get<Unit>(piece)) {
        case Unit::yyyy: out += fmt::format("{:04}", s.year); break;
        // The second modulo keeps a negative year in range: -1 gives 99, not -1.
        case Unit::yy: out += fmt::format("{:02}", ((s.year % 100) + 100) % 100); break;
        case Unit::MM: out += fmt::format("{:02}", s.month); break;
        case Unit::dd: out += fmt::format("{:02}", s.day); break;
        case Unit::HH: out += fmt::format("{:02}", s.hour); break;
        case Unit::mm: out += fmt::format("{:02}", s.minute); break;
        case Unit::ss: out += fmt::format("{:02}", s.second); break;
      }
    }
  }
  return out;
}

}  // namespace

// Uses local time. tm counts years from 1900 and months from 0, and its seconds may reach 60 for a
// leap second, which is capped at 59.
Stamp Stamp::now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return Stamp{static_cast<std::int32_t>(tm.tm_year + 1900), static_cast<std::uint8_t>(tm.tm_mon + 1),
               static_cast<std::uint8_t>(tm.tm_mday),        static_cast<std::uint8_t>(tm.tm_hour),
               static_cast<std::uint8_t>(tm.tm_min),         static_cast<std::uint8_t>(std::min(tm.tm_sec, 59))};
}

std::expected<std::string, std::string> backup_name(std::string_view rule, std::string_view name,
                                                    const Stamp& stamp, std::string_view user) {
  if (orv_core::utf8::is_blank(rule)) return fail("be.sftp.backup.patternEmpty");
  if (orv_core::utf8::count_chars(rule) > kMaxRuleChars) return fail("be.sftp.backup.patternTooLong");
  auto pieces = parse(rule);
  if (!pieces) return std::unexpected(pieces.error());
  std::string result = expand(*pieces, name, stamp, user);
  // Only the expanded text can be judged here: a rule such as "{user}" is not blank itself but
  // yields nothing for an empty user, and an inserted value may bring in a slash.
  if (orv_core::utf8::is_blank(result) || result == "." || result == "..") return fail("be.sftp.backup.nameEmpty");
  if (result.find('/') != std::string::npos || result.find('\0') != std::string::npos)
    return fail("be.sftp.backup.nameSlash");
  if (result.size() > kMaxNameBytes) return fail("be.sftp.backup.nameTooLong");
  if (result == name) return fail("be.sftp.backup.nameSame");
  return result;
}

}  // namespace orv_sftp::backup
