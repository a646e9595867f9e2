#include "client_shell.hpp"

#include <algorithm>
#include <initializer_list>

#include "lex_valid.hpp"
#include "orv_core/ascii.hpp"

namespace orv_guard::detail {
namespace {

using Names = std::initializer_list<std::string_view>;

bool listed(std::string_view word, Names names) { return std::find(names.begin(), names.end(), word) != names.end(); }

using orv_core::ascii::trim;

bool blank(char c) { return orv_core::ascii::is_space(c); }

// The option's text in a getopt program: "-c TEXT", "-cTEXT", "-XqcTEXT",
// "--command=TEXT" or "--command TEXT". The letters of `values` take a value,
// attached or the next word; those of `attached` only one written into the
// cluster (mysql's -pSECRET).
void option_texts(const std::vector<std::string>& args, char letter, std::string_view long_name, Names long_values,
                  std::string_view values, std::string_view attached, std::vector<CodeAt>& out) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    if (a == "--") return;
    if (a.starts_with("--")) {
      const std::size_t eq = a.find('=');
      const std::string_view name = a.substr(2, eq == std::string_view::npos ? eq : eq - 2);
      if (name == long_name) {
        if (a.size() > name.size() + 2) {
          out.push_back({k, name.size() + 3});
        } else if (k + 1 < args.size()) {
          out.push_back({++k, 0});
        }
      } else if (a.size() == name.size() + 2 && listed(name, long_values)) {
        ++k;
      }
      continue;
    }
    if (a.size() < 2 || a.front() != '-') continue;
    for (std::size_t p = 1; p < a.size(); ++p) {
      const bool value = values.find(a[p]) != std::string_view::npos;
      if (a[p] == letter || value) {
        if (p + 1 < a.size()) {
          if (a[p] == letter) out.push_back({k, p + 1});
        } else if (k + 1 < args.size()) {
          if (a[p] == letter) out.push_back({k + 1, 0});
          ++k;
        }
        break;
      }
      if (attached.find(a[p]) != std::string_view::npos) break;
    }
  }
}

// sqlite3 [OPTIONS] FILENAME [SQL...]: options may stand anywhere, with one
// dash or two; each word after the file, and each -cmd value, is read.
void sqlite_texts(const std::vector<std::string>& args, std::vector<CodeAt>& out) {
  bool file = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    std::string_view a = args[k];
    if (a.size() > 1 && a.front() == '-') {
      a.remove_prefix(a.starts_with("--") ? 2 : 1);
      if (a == "cmd" && k + 1 < args.size()) {
        out.push_back({++k, 0});
      } else if (listed(a, {"init", "separator", "nullvalue", "newline", "vfs", "maxsize", "mmap", "escape", "heap"})) {
        ++k;
      } else if (listed(a, {"lookaside", "pagecache"})) {
        k += 2;
      }
    } else if (file) {
      out.push_back({k, 0});
    } else {
      file = true;
    }
  }
}

// The rest of the line after the command at `at`, when it holds a command.
void rest(std::string_view line, std::size_t at, std::vector<std::string>& out) {
  const std::string_view command = trim(line.substr(std::min(at, line.size())));
  if (!command.empty()) out.emplace_back(command);
}

// The word at `at` of a text, in any case, standing alone.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  const auto part_of_word = [&](std::size_t k) {
    return k < text.size() && (tokenize::detail::is_name_char(static_cast<unsigned char>(text[k])));
  };
  return at + word.size() <= text.size() && orv_core::ascii::iequal(text.substr(at, word.size()), word) &&
         !(at > 0 && part_of_word(at - 1)) && !part_of_word(at + word.size());
}

// Where the first standing `word`, of lower-case letters, begins at or after
// `from`, in any case; npos if nowhere. Only a place holding its first letter
// is compared: a client's text is asked for several words, each of which
// most of its bytes do not begin.
std::size_t next_word(std::string_view text, std::string_view word, std::size_t from = 0) {
  const char first = word.front();
  for (std::size_t k = from; k + word.size() <= text.size(); ++k) {
    if ((text[k] | 0x20) == first && word_at(text, k, word)) return k;
  }
  return std::string_view::npos;
}

std::size_t skip_blanks(std::string_view text, std::size_t k) {
  while (k < text.size() && blank(text[k])) ++k;
  return k;
}

// MySQL's PREPARE name FROM a text or a variable, the PREPARE at `at`.
bool prepares_from(std::string_view text, std::size_t at) {
  std::size_t k = skip_blanks(text, at + 7);
  while (k < text.size() && (tokenize::detail::is_name_char(static_cast<unsigned char>(text[k])) || text[k] == '`')) {
    ++k;
  }
  return word_at(text, skip_blanks(text, k), "from");
}

// An EXECUTE at `at` of a text, a variable or what a function builds.
bool executes_built(std::string_view text, std::size_t at) {
  const std::size_t k = skip_blanks(text, at + 7);
  return k < text.size() && (text[k] == '\'' || text[k] == '"' || text[k] == '(' || text[k] == '@' || text[k] == '$' ||
                             word_at(text, k, "immediate") || word_at(text, k, "format") || word_at(text, k, "concat"));
}

// COPY and \copy to or from PROGRAM 'command': the quoted command runs in a
// shell, a quote in it written twice.
void copy_program(std::string_view line, std::vector<std::string>& out) {
  for (std::size_t at = next_word(line, "program"); at != std::string_view::npos;
       at = next_word(line, "program", at + 1)) {
    std::size_t before = at;
    while (before > 0 && blank(line[before - 1])) --before;
    if (!(before >= 2 && word_at(line, before - 2, "to")) && !(before >= 4 && word_at(line, before - 4, "from"))) {
      continue;
    }
    std::size_t k = skip_blanks(line, at + 7);
    if (k >= line.size() || line[k] != '\'') continue;
    std::string command;
    for (++k; k < line.size(); ++k) {
      if (line[k] == '\'') {
        if (k + 1 < line.size() && line[k + 1] == '\'') {
          command.push_back('\'');
          ++k;
          continue;
        }
        break;
      }
      command.push_back(line[k]);
    }
    if (!trim(command).empty()) out.emplace_back(trim(command));
  }
}

// psql's backslash commands may follow others on a line; "\!" takes the rest,
// as do "\o", "\g" and "\w" given a pipe. The arguments of any of them run
// what they quote in backquotes; COPY's PROGRAM runs its command.
void psql_line(std::string_view line, std::vector<std::string>& out) {
  copy_program(line, out);
  for (std::size_t k = line.find('\\'); k != std::string_view::npos; k = line.find('\\', k + 1)) {
    if (k + 1 >= line.size()) return;
    if (line[k + 1] == '\\') {
      ++k;
      continue;
    }
    if (line[k + 1] == '!') return rest(line, k + 2, out);
    std::size_t end = k + 1;
    while (end < line.size() && tokenize::detail::is_ascii_alpha(line[end])) ++end;
    const std::string_view name = line.substr(k + 1, end - k - 1);
    // Up to the next backslash command, the arguments' backquoted texts.
    const std::size_t next = std::min(line.find('\\', end), line.size());
    for (std::size_t open = line.find('`', end); open < next; open = line.find('`', open + 1)) {
      const std::size_t close = line.find('`', open + 1);
      if (close == std::string_view::npos) break;
      rest(line.substr(0, close), open + 1, out);
      open = close;
    }
    if (!listed(name, {"o", "out", "g", "gx", "w", "write"})) continue;
    end = skip_blanks(line, end);
    if (end < line.size() && line[end] == '|') return rest(line, end + 1, out);
  }
}

// mysql's short "\!" and "\P" stand anywhere on a line; the long system and
// pager, written in any case, open it.
void mysql_line(std::string_view line, std::vector<std::string>& out) {
  for (std::size_t k = line.find('\\'); k != std::string_view::npos && k + 1 < line.size();
       k = line.find('\\', k + 2)) {
    if (line[k + 1] == '!' || line[k + 1] == 'P') return rest(line, k + 2, out);
  }
  const std::string_view t = trim(line);
  for (const std::string_view name : {std::string_view("system"), std::string_view("pager")}) {
    if (t.size() > name.size() && blank(t[name.size()]) && orv_core::ascii::iequal(t.substr(0, name.size()), name)) {
      return rest(t, name.size(), out);
    }
  }
}

// Whether a dot command's name is a start of `full`, as sqlite3 knows it.
bool names(std::string_view name, std::string_view full) { return name.size() >= 2 && full.starts_with(name); }

// sqlite3 reads a dot command at the start of a line: .system and .shell run
// the rest; .once and .output write to, .read and .import read from, a pipe
// written "|command", quoted or not.
void sqlite_line(std::string_view line, std::vector<std::string>& out) {
  const std::string_view t = trim(line);
  if (t.size() < 3 || t.front() != '.') return;
  std::size_t end = 1;
  while (end < t.size() && !blank(t[end])) ++end;
  const std::string_view name = t.substr(1, end - 1);
  if (names(name, "shell") || names(name, "system")) return rest(t, end, out);
  const bool import = names(name, "import");
  if (!import && !names(name, "once") && !names(name, "output") && !names(name, "read")) return;
  std::string_view target = trim(t.substr(end));
  // .import takes its options first, and the table after the file.
  while (import && target.starts_with('-')) {
    target = trim(target.substr(std::min(target.find_first_of(" \t"), target.size())));
  }
  const char quote = target.empty() ? '\0' : target.front();
  if (quote == '\'' || quote == '"') {
    target.remove_prefix(1);
    target = target.substr(0, import ? target.find(quote) : target.size());
    if (target.ends_with(quote)) target.remove_suffix(1);
  } else if (import) {
    target = target.substr(0, target.find_first_of(" \t"));
  }
  if (target.starts_with('|')) rest(target, 1, out);
}

}  // namespace

std::optional<Client> client_of(std::string_view program) {
  if (program == "psql") return Client::Psql;
  if (program == "mysql" || program == "mariadb") return Client::Mysql;
  if (program == "sqlite3") return Client::Sqlite;
  return std::nullopt;
}

std::vector<CodeAt> client_texts(Client client, const std::vector<std::string>& args) {
  std::vector<CodeAt> out;
  switch (client) {
    case Client::Psql:
      option_texts(args, 'c', "command",
                   {"dbname", "file", "host", "port", "username", "set", "variable", "output", "log-file", "pset",
                    "field-separator", "record-separator", "table-attr"},
                   "dfFhLopPRTUv", "", out);
      break;
    case Client::Mysql:
      option_texts(args, 'e', "execute",
                   {"user", "host", "port", "socket", "database", "default-character-set", "init-command"}, "DhPSu",
                   "p", out);
      break;
    case Client::Sqlite:
      sqlite_texts(args, out);
      break;
  }
  return out;
}

std::vector<std::string> option_lines(Client client, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  if (client != Client::Mysql) return out;
  // --pager takes its command only written with "=": alone, it is the
  // default pager.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a.starts_with("--pager=") && a.size() > 8) out.push_back(a.substr(8));
  }
  return out;
}

std::vector<std::string> shell_lines(Client client, std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    switch (client) {
      case Client::Psql:
        psql_line(line, out);
        break;
      case Client::Mysql:
        mysql_line(line, out);
        break;
      case Client::Sqlite:
        sqlite_line(line, out);
        break;
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

}  // namespace orv_guard::detail

namespace orv_guard::detail {

bool builds_statements(std::string_view text) {
  // Each standing word is a whole run of name bytes: the text is read once,
  // run by run, and only a run of a word's size is compared with it.
  bool execute = false;        // some EXECUTE stands
  bool built_execute = false;  // some EXECUTE runs a text it is given
  bool block = false;          // DO stands
  for (std::size_t k = 0; k < text.size();) {
    if (!tokenize::detail::is_name_char(static_cast<unsigned char>(text[k]))) {
      ++k;
      continue;
    }
    std::size_t end = k + 1;
    while (end < text.size() && tokenize::detail::is_name_char(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view word = text.substr(k, end - k);
    if (word.size() == 7) {
      if (orv_core::ascii::iequal(word, "prepare") && prepares_from(text, k)) return true;
      if (orv_core::ascii::iequal(word, "execute")) {
        execute = true;
        built_execute = built_execute || executes_built(text, k);
      }
    } else if (word.size() == 2 && orv_core::ascii::iequal(word, "do")) {
      block = true;
    }
    k = end;
  }
  // A block of procedural code (DO, a function's body): what its EXECUTE
  // runs is a text it builds.
  return execute && (built_execute || block || text.find("$$") != std::string_view::npos);
}

}  // namespace orv_guard::detail
