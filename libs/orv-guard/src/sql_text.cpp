#include "sql_text.hpp"

#include <algorithm>
#include <array>

namespace orv_guard::builtin::detail {
namespace {

bool quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// The bytes that may open a comment or join quotes; every other byte is
// passed over by a look in this table.
constexpr auto kMarks = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("#/-\"'`")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool mysql_client(const normalize::Analysis& analysis) {
  return std::any_of(analysis.cmds.begin(), analysis.cmds.end(), [](const normalize::Cmd& c) {
    return c.program == "mysql" || c.program == "mariadb" || c.program == "mycli" ||
           std::find(c.args.begin(), c.args.end(), "mysql") != c.args.end();
  });
}

}  // namespace

// Whether the line holds a comment opening or two quotes side by side: most
// lines hold neither, and are passed over without asking for a client. One
// loop over the bytes, a table telling the few that matter: a library search
// for each mark would walk the line again each time.
bool marked(std::string_view lowered) {
  const std::size_t n = lowered.size();
  for (std::size_t k = 0; k < n; ++k) {
    const char c = lowered[k];
    if (!kMarks[static_cast<unsigned char>(c)]) continue;
    const char next = k + 1 < n ? lowered[k + 1] : '\0';
    if (c == '#' || (c == '/' && next == '*') || (quote(c) && quote(next))) return true;
    if (c == '-' && next == '-' && (k + 2 >= n || lowered[k + 2] == ' ' || lowered[k + 2] == '\t' ||
                                    lowered[k + 2] == '\n')) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> sql_text(std::string_view lowered, const normalize::Analysis& analysis) {
  if (!marked(lowered)) return std::nullopt;
  const bool hash_comments = mysql_client(analysis);
  std::string out;
  out.reserve(lowered.size());
  // The bytes kept are copied a run at a time, up to the next mark that
  // drops or blanks some.
  const std::size_t n = lowered.size();
  std::size_t run = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = lowered[k];
    if (!kMarks[static_cast<unsigned char>(c)]) continue;
    const char next = k + 1 < n ? lowered[k + 1] : '\0';
    if (c == '/' && next == '*') {
      out.append(lowered, run, k - run);
      const std::size_t end = lowered.find("*/", k + 2);
      k = end == std::string_view::npos ? n : end + 1;
      out.push_back(' ');
    } else if ((c == '-' && next == '-' && (k + 2 >= n || lowered[k + 2] == ' ' || lowered[k + 2] == '\t')) ||
               (c == '#' && hash_comments)) {
      out.append(lowered, run, k - run);
      // To the end of the line, or of the quoted text that holds it.
      while (k + 1 < n && lowered[k + 1] != '\n' && !quote(lowered[k + 1])) ++k;
      out.push_back(' ');
    } else if (quote(c) && quote(next)) {
      out.append(lowered, run, k - run);
      ++k;  // "a""b" is one word "ab" to the shell
    } else {
      continue;
    }
    run = k + 1;
  }
  if (run < n) out.append(lowered, run, n - run);
  return out;
}

bool reading_may_hold(const In& input, const std::vector<Needle>& words) {
  const std::string_view text = input.text;
  for (std::size_t k = 0; k + 1 < text.size(); ++k) {
    if (quote(text[k]) && quote(text[k + 1])) return true;
  }
  return std::any_of(words.begin(), words.end(), [&](const Needle& w) { return input.holds(w); });
}

}  // namespace orv_guard::builtin::detail
