#include "sql_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "word_bytes.hpp"

namespace orv_guard::builtin::detail {
namespace {

bool quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// Whether the byte pair c, next may open or close a comment or join quotes:
// "#" before anything, "--", "/*", "*/" and two quotes side by side. The last
// byte is paired with a NUL.
bool may_mark(char c, char next) {
  return c == '#' || (c == '-' && next == '-') || (c == '/' && next == '*') || (c == '*' && next == '/') ||
         (quote(c) && quote(next));
}

// The lanes of the block at `at` whose byte and the byte after it may mark,
// lane k at bit k: a long paste holds dashes and slashes before letters by
// the hundred, and a test a byte at a time would stop at each.
unsigned mark_lanes(const char* at) {
  const auto [c, next] = tokenize::detail::block_pairs(at);
  const auto quotes = [](tokenize::detail::BlockPairs::Bytes v) { return (v == '"') | (v == '\'') | (v == '`'); };
  const auto marks = (c == '#') | ((c == '-') & (next == '-')) | ((c == '/') & (next == '*')) |
                     ((c == '*') & (next == '/')) | (quotes(c) & quotes(next));
  return tokenize::detail::lane_bits(marks);
}

struct Dialect {
  bool nests;       // "/* /* */ */" is one comment
  bool bare_dash;   // "--" opens a comment whatever follows it
  bool hash;        // "#" opens one to the end of the line
  bool executable;  // "/*!" and "/*!NNNNN" open statements, not a comment
};

// PostgreSQL, MySQL (and MariaDB), SQLite: each a bit of a line's dialects.
constexpr std::array<Dialect, 3> kDialects = {{
    {true, true, false, false},
    {false, false, true, true},
    {false, true, false, false},
}};
constexpr std::uint8_t kEvery = 0b111;
constexpr std::size_t kPostgres = 0;
constexpr std::size_t kSqlite = 2;
static_assert(kDialects[kPostgres].nests && !kDialects[kSqlite].nests &&
                  kDialects[kPostgres].bare_dash == kDialects[kSqlite].bare_dash &&
                  kDialects[kPostgres].hash == kDialects[kSqlite].hash &&
                  kDialects[kPostgres].executable == kDialects[kSqlite].executable,
              "SQLite reads as PostgreSQL but for nesting");

// Asked of every word of a line that reads as SQL: most are passed over on
// their size or first letter, with no name compared.
[[gnu::always_inline]] inline std::uint8_t dialect_of(std::string_view client) {
  switch (client.size()) {
    case 4:
      return client == "psql" ? 0b001 : 0;
    case 5:
      if (client[0] == 'p') return client == "pgcli" ? 0b001 : 0;
      return client[0] == 'm' && (client == "mysql" || client == "mycli") ? 0b010 : 0;
    case 7:
      if (client[0] == 'm') return client == "mariadb" ? 0b010 : 0;
      return client == "sqlite3" ? 0b100 : 0;
    default:
      return 0;
  }
}

// The dialects of the clients the line runs, or names as a command's word
// (sudo, docker exec); every one where it names none of them.
std::uint8_t dialects(const normalize::Analysis& analysis) {
  std::uint8_t found = 0;
  for (const normalize::Cmd& c : analysis.cmds) {
    found |= dialect_of(c.program);
    for (const std::string& a : c.args) found |= dialect_of(a);
  }
  return found == 0 ? kEvery : found;
}

bool blank_or_control(char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; }

// Whether the line holds a comment opening or two quotes side by side: most
// lines hold neither, and are passed over without asking for a client. A
// close alone is no mark.
bool marked(std::string_view lowered) {
  std::size_t k = next_mark(lowered, 0);
  while (k < lowered.size() && lowered[k] == '*') k = next_mark(lowered, k + 1);
  return k < lowered.size();
}

// Where the block comment opened at k ends: past its "*/", or the end.
// `nested`: set where a comment opens within it, the one place where a
// dialect that nests ends it elsewhere than one that does not.
std::size_t comment_end(std::string_view t, std::size_t k, bool nests, bool& nested) {
  if (!nests) {
    const std::size_t end = t.find("*/", k + 2);
    return end == std::string_view::npos ? t.size() : end + 2;
  }
  // Each "/*" and "*/" holds a star, taken left to right as it does not
  // overlap the pair before: a glob's "/*" may open a comment that runs on
  // through much of a long paste.
  std::size_t depth = 1;
  std::size_t free = k + 2;  // the first byte no pair taken holds
  for (std::size_t star = t.find('*', free); star != std::string_view::npos; star = t.find('*', star + 1)) {
    if (star > free && t[star - 1] == '/') {
      ++depth;
      nested = true;
      free = star + 1;
    } else if (star + 1 < t.size() && t[star + 1] == '/') {
      if (--depth == 0) return star + 2;
      free = star + 2;
    }
  }
  return t.size();
}

// Past "/*!", "/*!NNNNN" or MariaDB's "/*m!NNNNN" at k, or k where none opens.
std::size_t executable_start(std::string_view t, std::size_t k) {
  std::size_t p = k + 2;
  if (p < t.size() && t[p] == 'm') ++p;
  if (p >= t.size() || t[p] != '!') return k;
  ++p;
  while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
  return p;
}

constexpr tokenize::detail::Stops<4> kLineOrQuoteEnd = {'\n', '"', '\'', '`'};

// `joins`: set where quotes side by side are dropped. `nested`: set where a
// comment opens within one, with a dialect that nests.
std::string reading(std::string_view lowered, const Dialect& d, bool& joins, bool& nested) {
  std::string out;
  out.reserve(lowered.size());
  // The bytes kept are copied a run at a time, up to the next mark that
  // drops or blanks some.
  const std::size_t n = lowered.size();
  std::size_t run = 0;
  bool statements = false;  // within /*! */, whose close is a blank
  for (std::size_t k = next_mark(lowered, 0); k < n; k = next_mark(lowered, k + 1)) {
    const char c = lowered[k];
    const char next = k + 1 < n ? lowered[k + 1] : '\0';
    std::size_t resume = k + 1;
    if (c == '/' && next == '*') {
      out.append(lowered, run, k - run);
      const std::size_t opened = d.executable ? executable_start(lowered, k) : k;
      if (opened != k) {
        statements = true;
        resume = opened;
      } else {
        resume = comment_end(lowered, k, d.nests, nested);
      }
      out.push_back(' ');
    } else if (c == '*' && next == '/' && statements) {
      out.append(lowered, run, k - run);
      statements = false;
      resume = k + 2;
      out.push_back(' ');
    } else if ((c == '-' && next == '-' && (d.bare_dash || k + 2 >= n || blank_or_control(lowered[k + 2]))) ||
               (c == '#' && d.hash)) {
      out.append(lowered, run, k - run);
      // To the end of the line, or of the quoted text that holds it.
      resume = tokenize::detail::first_stop<kLineOrQuoteEnd>(lowered, resume);
      out.push_back(' ');
    } else if (quote(c) && quote(next)) {
      out.append(lowered, run, k - run);
      resume = k + 2;  // "a""b" is one word "ab" to the shell
      joins = true;
    } else {
      continue;
    }
    run = resume;
    k = resume - 1;
  }
  if (run < n) out.append(lowered, run, n - run);
  return out;
}

}  // namespace

std::size_t next_mark(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
  std::size_t k = from;
  // Each block reads the byte after it too.
  for (; k + 17 <= n; k += 16) {
    if (const unsigned lanes = mark_lanes(text.data() + k); lanes != 0) {
      return k + static_cast<std::size_t>(std::countr_zero(lanes));
    }
  }
  for (; k < n; ++k) {
    if (may_mark(text[k], k + 1 < n ? text[k + 1] : '\0')) return k;
  }
  return n;
}

std::vector<std::string> sql_readings(std::string_view lowered, const normalize::Analysis& analysis, bool& joins) {
  std::vector<std::string> readings;
  joins = false;
  if (!marked(lowered)) return readings;
  std::uint8_t asked = dialects(analysis);
  for (std::size_t d = 0; d < kDialects.size(); ++d) {
    if ((asked >> d & 1u) == 0) continue;
    bool nested = false;
    std::string read = reading(lowered, kDialects[d], joins, nested);
    // SQLite reads as PostgreSQL but where a comment nests: with none, its
    // reading would be PostgreSQL's again.
    if (d == kPostgres && !nested) asked &= static_cast<std::uint8_t>(~(1u << kSqlite));
    if (std::find(readings.begin(), readings.end(), read) == readings.end()) readings.push_back(std::move(read));
  }
  return readings;
}

const std::vector<std::string>& sql_readings(const In& input) {
  if (!input.sql_readings) input.sql_readings = sql_readings(input.text, input.analysis, input.sql_readings_join);
  return *input.sql_readings;
}

bool readings_join(const In& input) {
  (void)sql_readings(input);
  return input.sql_readings_join;
}

bool reading_may_hold(const In& input, const std::vector<Needle>& words) {
  // The words first: the line's own searches are kept, and a rule asks for a
  // reading mostly of a line that holds one.
  if (std::any_of(words.begin(), words.end(), [&](const Needle& w) { return input.holds(w); })) return true;
  const std::string_view text = input.text;
  for (std::size_t k = 0; k + 1 < text.size(); ++k) {
    if (quote(text[k]) && quote(text[k + 1])) return true;
  }
  return false;
}

}  // namespace orv_guard::builtin::detail
