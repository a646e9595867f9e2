/*
 * Searches an interpreter program's text for its language's delete calls and writes each one found
 * as an rm line. library_deletes takes the names calls_of lists for the language, looks for each
 * in the text, cuts out its arguments, reads the path through literal and puts it in shell quotes
 * through quoted. The text is searched, not parsed, so a path that does not begin the arguments as
 * a plain literal gives no line. The functions share no state.
 */
#include "library_deletes.hpp"

#include <algorithm>
#include <optional>

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;

struct Call {
  std::string_view name;
  bool needs_recursive;  // deletes a tree only when told to
};

std::vector<Call> calls_of(Language language) {
  switch (language) {
    case Language::Python:
      return {{"rmtree", false}};
    case Language::Ruby:
      return {{"rm_rf", false}, {"rm_r", false}, {"rmtree", false}, {"remove_dir", false},
              {"remove_entry", false}, {"remove_entry_secure", false}};
    case Language::Node:
      // fs's own with recursive, and fs-extra's and rimraf's, which always are.
      return {{"rmSync", true},      {"rmdirSync", true}, {"rm", true},     {"rmdir", true},
              {"removeSync", false}, {"rimraf", false},   {"rimrafSync", false}};
    case Language::Perl:
      return {{"remove_tree", false}, {"rmtree", false}};
    default:
      return {};
  }
}

bool ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A quoted literal at `at`: its text, escapes taken off, and where it ends.
std::optional<std::pair<std::string, std::size_t>> literal(std::string_view code, std::size_t at) {
  // Only a quote right at `at` starts a literal; a variable or a function call there gives
  // nothing.
  if (at >= code.size() || (code[at] != '"' && code[at] != '\'')) return std::nullopt;
  const char quote = code[at];
  std::string text;
  for (std::size_t k = at + 1; k < code.size(); ++k) {
    if (code[k] == '\\' && k + 1 < code.size()) {
      // The character after a backslash is taken as it stands, so an escaped quote does not end
      // the literal.
      text.push_back(code[++k]);
    } else if (code[k] == quote) {
      return std::pair{std::move(text), k + 1};
    } else {
      // An interpolated part is not known here.
      if ((quote == '"' && (code[k] == '$' || code[k] == '#' || code[k] == '{')) || code[k] == '`') return std::nullopt;
      text.push_back(code[k]);
    }
  }
  return std::nullopt;
}

// The call's arguments, up to its closing parenthesis (or the line's end
// for a call written without one).
std::string_view arguments(std::string_view code, std::size_t from, bool parenthesised) {
  // The caller has already stepped past the opening parenthesis, so its level counts from 1 and
  // nested pairs such as join(a, b) do not end the arguments.
  int level = parenthesised ? 1 : 0;
  std::size_t k = from;
  for (; k < code.size(); ++k) {
    const char c = code[k];
    if (c == '(') ++level;
    if (c == ')' && --level <= 0) break;
    if (!parenthesised && (c == ';' || c == '\n')) break;
  }
  return code.substr(from, k - from);
}

std::string quoted(std::string_view path) {
  std::string out = "'";
  for (const char c : path) {
    if (c == '\'') {
      // A single quote cannot stand inside single quotes: the quoting closes, an escaped quote
      // follows, and it opens again, so a'b becomes 'a'\''b'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace

std::vector<std::string> library_deletes(Language language, std::string_view code) {
  std::vector<std::string> out;
  for (const Call& call : calls_of(language)) {
    // The limit of 16 lines is shared by all the names, since out grows across them.
    for (std::size_t at = code.find(call.name); at != std::string_view::npos && out.size() < 16;
         at = code.find(call.name, at + 1)) {
      const std::size_t end = at + call.name.size();
      // The name must stand as a whole word: "rm" is passed over within "rmSync", and "rm_r"
      // within "rm_rf".
      if ((at > 0 && ident(code[at - 1])) || (end < code.size() && ident(code[end]))) continue;
      std::size_t k = end;
      while (k < code.size() && code[k] == ' ') ++k;
      const bool parenthesised = k < code.size() && code[k] == '(';
      if (parenthesised) {
        ++k;
        while (k < code.size() && code[k] == ' ') ++k;
      } else if (k == end || (language != Language::Ruby && language != Language::Perl)) {
        // Without a parenthesis, only Ruby and Perl make a call, and only when a space follows the
        // name (k == end means none did).
        continue;
      }
      const std::string_view args = arguments(code, k, parenthesised);
      if (call.needs_recursive && args.find("recursive") == std::string_view::npos) continue;
      const auto path = literal(code, k);
      if (!path || path->first.empty()) continue;
      // The "--" keeps a path that begins with a dash from being read as an option of rm.
      out.push_back("rm -rf -- " + quoted(path->first));
    }
  }
  return out;
}

}  // namespace orv_guard::detail
