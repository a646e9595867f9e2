#include "sql_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "lex_valid.hpp"
#include "name_table.hpp"
#include "word_bytes.hpp"

namespace orv_guard::builtin::detail {
namespace {

using orv_guard::detail::NameTable;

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

// Asked of each client's name as the table of them is laid out.
constexpr std::uint8_t dialect_of(std::string_view client) {
  if (client == "psql" || client == "pgcli") return 0b001;
  if (client == "mysql" || client == "mycli" || client == "mariadb") return 0b010;
  return client == "sqlite3" || client == "litecli" ? 0b100 : 0;
}

// The database clients, by program name and as a word a command holds.
constexpr std::array<std::string_view, 37> kDbClients = {
    "mysql", "mariadb", "psql", "pgcli", "mycli", "sqlite3", "sqlcmd", "sqlplus", "clickhouse-client",
    "clickhouse", "mongo", "mongosh", "redis-cli", "cqlsh", "isql", "mysqladmin", "pg_dropcluster",
    "dbeaver", "usql", "cockroach", "influx", "dropdb",
    // Clients whose manuals have them take SQL as an option's value or an
    // operand, as psql -c does.
    "duckdb", "litecli", "trino", "presto", "snowsql", "vsql", "impala-shell", "beeline", "spark-sql", "ysqlsh",
    "ycqlsh", "tsql", "mssql-cli", "sqlline", "isql-fb"};

// The sizes of the clients' names by their first byte, and by their last.
// Each rules out many words the other lets through: "docker" and "deploy"
// begin as "dropdb" does, "sysctl" ends as "psql" does.
constexpr auto kClientSizes =
    tokenize::detail::first_byte_lengths<std::uint32_t>(kDbClients, [](std::string_view name) { return name; });
constexpr auto kClientSizesByLast = [] {
  std::array<std::uint32_t, 256> table{};
  for (const std::string_view name : kDbClients) table[static_cast<unsigned char>(name.back())] |= 1u << name.size();
  return table;
}();

// Each client's name with its dialects, none for a client of no SQL.
constexpr auto kClientDialects = []() consteval {
  NameTable<std::uint8_t, 128> table;
  for (const std::string_view name : kDbClients) table.add({name, dialect_of(name)});
  return table;
}();

// Whether a word's size and its first and last bytes are a client name's:
// most words of a long paste are passed over on these alone, with no branch
// taken on them, where a test of the size and then the byte mispredicts
// word after word. An empty word's bytes are its terminating NUL, which no
// name has; no name is as long as 31 bytes.
[[gnu::always_inline]] inline bool may_name_client(const std::string& word) {
  const std::size_t size = word.size();
  const unsigned first = static_cast<unsigned char>(word[0]);
  const unsigned last = static_cast<unsigned char>(word[size - (size != 0)]);
  return ((kClientSizes[first] & kClientSizesByLast[last]) >> std::min<std::size_t>(size, 31) & 1u) != 0;
}

// Each word is looked up with one probe, not compared with every client's
// name, and only where its size and first and last bytes are a name's.
[[gnu::always_inline]] inline void look_up(const std::string& word, NamedClients& named) {
  if (!may_name_client(word)) [[likely]] return;
  if (const std::optional<std::uint8_t> dialects = kClientDialects.find(word)) {
    named.any = true;
    named.dialects |= *dialects;
  }
}

bool holds_client(std::string_view sub) {
  return std::any_of(kDbClients.begin(), kDbClients.end(),
                     [&](std::string_view client) { return sub.find(client) != std::string_view::npos; });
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

NamedClients named_clients(const normalize::Cmds& cmds) {
  NamedClients named;
  for (const normalize::Cmd& c : cmds) {
    look_up(c.program, named);
    for (const std::string& a : c.args) look_up(a, named);
    // A substitution's text is searched only until a client is known.
    if (!named.any) named.any = std::any_of(c.subs.begin(), c.subs.end(), holds_client);
  }
  return named;
}

bool names_statement_client(const normalize::Cmds& cmds) {
  const auto statements = [](const std::string& word) {
    return word != std::string_view("redis-cli") && may_name_client(word) && kClientDialects.find(word).has_value();
  };
  for (const normalize::Cmd& c : cmds) {
    if (statements(c.program) || std::any_of(c.args.begin(), c.args.end(), statements)) return true;
    for (const std::string& sub : c.subs) {
      if (std::any_of(kDbClients.begin(), kDbClients.end(), [&](std::string_view client) {
            return client != std::string_view("redis-cli") && sub.find(client) != std::string_view::npos;
          })) {
        return true;
      }
    }
  }
  return false;
}

NamedClients named_clients(const In& input) {
  if (!input.db_client) {
    const NamedClients named = named_clients(input.analysis.cmds);
    input.db_client = named.any;
    input.db_dialects = named.dialects;
  }
  return {*input.db_client, input.db_dialects};
}

std::vector<std::string> sql_readings(std::string_view lowered, std::uint8_t dialects, bool& joins) {
  std::vector<std::string> readings;
  joins = false;
  if (!marked(lowered)) return readings;
  std::uint8_t asked = dialects == 0 ? kEvery : dialects;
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
  if (!input.sql_readings) {
    input.sql_readings = sql_readings(input.text, named_clients(input).dialects, input.sql_readings_join);
  }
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

namespace {

bool word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Where a compared literal's opening quote may stand after the operator
// ending at `k` (exclusive): past blanks, or none.
std::optional<std::size_t> operand_quote(std::string_view t, std::size_t k) {
  while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
  if (k < t.size() && (t[k] == '\'' || t[k] == '"')) return k;
  return std::nullopt;
}

// The end of the operator at `k`, when one that compares starts there.
std::optional<std::size_t> comparison_end(std::string_view t, std::size_t k) {
  const auto word_at = [&](std::string_view w) {
    return t.substr(k, w.size()) == w && (k == 0 || !word_byte(t[k - 1])) &&
           (k + w.size() < t.size() && !word_byte(t[k + w.size()]));
  };
  if (word_at("like")) return k + 4;
  if (word_at("ilike")) return k + 5;
  // Not "=": SET @q = '…' assigns what a PREPARE may run, and the shell
  // reads NAME='…' as an assignment.
  if (t.substr(k, 2) == "<>" || t.substr(k, 2) == "!=") return k + 2;
  return std::nullopt;
}

// The closing quote of the literal opened at `open`, when the literal stays
// within its shell word; a doubled quote is one quote inside it.
std::optional<std::size_t> literal_close(std::string_view t, std::size_t open) {
  const char q = t[open];
  for (std::size_t k = open + 1; k < t.size(); ++k) {
    const char c = t[k];
    if (c == q) {
      if (k + 1 < t.size() && t[k + 1] == q) {
        ++k;
        continue;
      }
      return k;
    }
    if (c == '\'' || c == '"' || c == '`' || c == '$' || c == '\\' || c == ';' || c == '|' || c == '&' ||
        c == '\n') {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> compared_literals_blanked(std::string_view lowered) {
  std::optional<std::string> out;
  for (std::size_t k = 0; k < lowered.size(); ++k) {
    const char c = lowered[k];
    if (c != 'l' && c != 'i' && c != '<' && c != '!') continue;
    const auto end = comparison_end(lowered, k);
    if (!end) continue;
    const auto open = operand_quote(lowered, *end);
    if (!open) continue;
    const auto close = literal_close(lowered, *open);
    if (!close) continue;
    if (!out) out.emplace(lowered);
    std::fill(out->begin() + static_cast<std::ptrdiff_t>(*open + 1), out->begin() + static_cast<std::ptrdiff_t>(*close),
              '_');
    k = *close;
  }
  return out;
}

}  // namespace orv_guard::builtin::detail
