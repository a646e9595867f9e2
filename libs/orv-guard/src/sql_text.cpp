#include "sql_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace orv_guard::builtin::detail {
namespace {

bool quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// Whether the byte pair c, next may open or close a comment or join quotes:
// each byte that may begin one needs a byte of some class after it ('#'
// any), and each byte is of its classes. One test of two tables passes
// over every other pair, a long line's many dashes before a letter and
// slashes before a name among them, where a test of the first byte alone
// would stop at each.
enum ByteClass : std::uint8_t { kAny = 1, kStar = 2, kSlash = 4, kDash = 8, kQuote = 16 };
constexpr auto kNeedsAfter = [] {
  std::array<std::uint8_t, 256> table{};
  table['#'] = kAny;
  table['/'] = kStar;
  table['*'] = kSlash;
  table['-'] = kDash;
  for (const char q : std::string_view("\"'`")) table[static_cast<unsigned char>(q)] = kQuote;
  return table;
}();
constexpr auto kClassesOf = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kAny);
  table['*'] |= kStar;
  table['/'] |= kSlash;
  table['-'] |= kDash;
  for (const char q : std::string_view("\"'`")) table[static_cast<unsigned char>(q)] |= kQuote;
  return table;
}();
bool may_mark(char c, char next) {
  return (kNeedsAfter[static_cast<unsigned char>(c)] & kClassesOf[static_cast<unsigned char>(next)]) != 0;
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

std::uint8_t dialect_of(std::string_view client) {
  if (client == "psql" || client == "pgcli") return 0b001;
  if (client == "mysql" || client == "mariadb" || client == "mycli") return 0b010;
  if (client == "sqlite3") return 0b100;
  return 0;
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
// lines hold neither, and are passed over without asking for a client. One
// loop over the bytes, tables telling the few pairs that matter: a library
// search for each mark would walk the line again each time. A close alone
// is no mark.
bool marked(std::string_view lowered) {
  const std::size_t n = lowered.size();
  for (std::size_t k = 0; k < n; ++k) {
    const char c = lowered[k];
    if (may_mark(c, k + 1 < n ? lowered[k + 1] : '\0') && c != '*') return true;
  }
  return false;
}

// Where the block comment opened at k ends: past its "*/", or the end.
// `nested`: set where a comment opens within it, the one place where a
// dialect that nests ends it elsewhere than one that does not.
std::size_t comment_end(std::string_view t, std::size_t k, bool nests, bool& nested) {
  if (!nests) {
    const std::size_t end = t.find("*/", k + 2);
    return end == std::string_view::npos ? t.size() : end + 2;
  }
  std::size_t depth = 1;
  for (k += 2; k + 1 < t.size(); ++k) {
    if (t[k] == '/' && t[k + 1] == '*') {
      ++depth;
      nested = true;
      ++k;
    } else if (t[k] == '*' && t[k + 1] == '/') {
      ++k;
      if (--depth == 0) return k + 1;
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
  for (std::size_t k = 0; k < n; ++k) {
    const char c = lowered[k];
    const char next = k + 1 < n ? lowered[k + 1] : '\0';
    if (!may_mark(c, next)) continue;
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
      while (resume < n && lowered[resume] != '\n' && !quote(lowered[resume])) ++resume;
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
  const std::string_view text = input.text;
  for (std::size_t k = 0; k + 1 < text.size(); ++k) {
    if (quote(text[k]) && quote(text[k + 1])) return true;
  }
  return std::any_of(words.begin(), words.end(), [&](const Needle& w) { return input.holds(w); });
}

}  // namespace orv_guard::builtin::detail
