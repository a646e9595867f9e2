/*
 * Recognises commands that run code fetched from the network, by looking at words and text without
 * running anything. shell_reads_input judges a shell's arguments and input_downloaded its
 * redirections and substitutions; neither calls the other, so each answers half of the question.
 * runs_downloaded_code stands apart: it finds the interpreter's language and its one-line program,
 * then gives that text to evaluates_download. That function wants an evaluator and a download in
 * the same text but does not check that one feeds the other.
 */
#include "downloaded_runs.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "inline_code.hpp"
#include "lex_valid.hpp"

namespace orv_guard::builtin::detail {

namespace {

using normalize::Cmd;
using orv_guard::detail::Language;
using namespace std::string_view_literals;

bool among(std::string_view word, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

bool input_name(std::string_view a) { return among(a, {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}); }

bool holds_any(std::string_view code, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return code.find(w) != std::string_view::npos; });
}

// An evaluator called as a function: the word whole before its "(".
bool calls(std::string_view code, std::string_view name) {
  for (std::size_t at = code.find(name); at != std::string_view::npos; at = code.find(name, at + 1)) {
    // "$eval(" and "obj.eval(" name something else and do not count, while "eval (x)" does. After
    // a miss the search goes on one byte later, so a real call further along is still found.
    const bool starts = at == 0 || !(tokenize::detail::is_name_char(code[at - 1]) || code[at - 1] == '.' ||
                                     code[at - 1] == '$');
    std::size_t end = at + name.size();
    while (end < code.size() && code[end] == ' ') ++end;
    if (starts && end < code.size() && code[end] == '(') return true;
  }
  return false;
}

// A shell command run for its output that downloads.
bool shelled_download(std::string_view code) {
  // The blank or quote after the name marks its end, so "curly" is not taken for curl, while a
  // quoted list item such as "curl" is found.
  return holds_any(code, {"curl ", "wget ", "curl\"", "wget\"", "curl'", "wget'", "fetch "});
}

bool evaluates_download(Language language, std::string_view code) {
  switch (language) {
    case Language::Python:
      return (calls(code, "exec") || calls(code, "eval")) &&
             (holds_any(code, {"urlopen", "requests.get", "requests.post", "httpx.get", "urllib3", "http.client"}) ||
              ((calls(code, "popen") || calls(code, "check_output") || calls(code, "getoutput")) &&
               shelled_download(code)));
    case Language::Perl:
      // Perl's eval needs no bracket after it, so the bare word is enough here, where Python's
      // case asks for a call.
      return code.find("eval") != std::string_view::npos &&
             (holds_any(code, {"LWP::Simple", "LWP::UserAgent", "HTTP::Tiny", "get(\"http", "get('http", "get \"http",
                               "get 'http"}) ||
              ((holds_any(code, {"qx", "`"})) && shelled_download(code)));
    case Language::Ruby:
      return (code.find("eval") != std::string_view::npos) &&
             (holds_any(code, {"URI.open", "open-uri", "Net::HTTP", "open(\"http", "open('http"}) ||
              (holds_any(code, {"%x", "`"}) && shelled_download(code)));
    case Language::Node:
      return (calls(code, "eval") || code.find("new Function") != std::string_view::npos ||
              holds_any(code, {"runInThisContext", "runInNewContext"})) &&
             (holds_any(code, {"https.get", "http.get", "require('https')", "require(\"https\")", "fetch("}) ||
              (holds_any(code, {"execSync", "exec("}) && shelled_download(code)));
    case Language::Php:
      // An include of an address both fetches and runs the code, so PHP needs no eval beside it.
      if (holds_any(code, {"include 'http", "include \"http", "include('http", "include(\"http", "require 'http",
                           "require \"http", "require('http", "require(\"http", "include_once 'http",
                           "require_once 'http"})) {
        return true;
      }
      return calls(code, "eval") && (holds_any(code, {"file_get_contents('http", "file_get_contents(\"http",
                                                      "curl_exec", "fopen('http", "fopen(\"http"}) ||
                                     ((calls(code, "shell_exec") || code.find('`') != std::string_view::npos) &&
                                      shelled_download(code)));
    case Language::Lua:
      return (calls(code, "load") || calls(code, "loadstring")) &&
             (code.find("socket.http") != std::string_view::npos ||
              (code.find("io.popen") != std::string_view::npos && shelled_download(code)));
    case Language::Awk:
      return false;
  }
  return false;
}

}  // namespace

bool shell_reads_input(const Cmd& cmd) {
  if (cmd.dynamic_program) return false;
  // Only the first argument is the file that gets read; what follows it is passed on as
  // parameters.
  if (cmd.program == "."sv || cmd.program == "source"sv) return !cmd.args.empty() && input_name(cmd.args[0]);
  if (!among(cmd.program, {"sh", "bash", "dash", "ash", "ksh", "zsh", "mksh"})) return false;
  for (std::size_t k = 0; k < cmd.args.size(); ++k) {
    const std::string_view a = cmd.args[k];
    if (a == "--"sv) return k + 1 == cmd.args.size() || input_name(cmd.args[k + 1]);
    // These take the next word as their value. Without the skip, "pipefail" in "bash -o pipefail"
    // would be read as a script's name and the answer would be false.
    if (a == "-o"sv || a == "+o"sv || a == "-O"sv) {
      ++k;
      continue;
    }
    if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
      // "c" is tested before "s", so a cluster with both, such as "-sc", counts as having its
      // commands on the line.
      if (a.find('c') != std::string_view::npos) return false;
      if (a.find('s') != std::string_view::npos) return true;
      continue;
    }
    if (a.starts_with("--") || a.starts_with('+')) continue;
    // The first word that is no option settles it: a script's name means the input is not read for
    // commands, unless that name is the input itself.
    return input_name(a);
  }
  // Reached with no arguments or with nothing but options, when a shell takes its commands from
  // its input.
  return true;
}

bool input_downloaded(const Cmd& cmd) {
  // The redirection's text must hold the mark of a part known only at run time; a here-string of
  // literal words is left out.
  const bool from_input = std::any_of(cmd.redirects.begin(), cmd.redirects.end(), [](const auto& r) {
    return (r.first == "<<<"sv || r.first == "<"sv) && r.second.find(tokenize::kIndeterminate) != std::string::npos;
  });
  if (!from_input) return false;
  // The search covers all substitutions of the command, not just the one in the redirection, and
  // finds the names inside longer words too.
  return std::any_of(cmd.subs.begin(), cmd.subs.end(), [](const std::string& body) {
    return holds_any(body, {"curl", "wget", "fetch "});
  });
}

bool runs_downloaded_code(const Cmd& cmd) {
  if (cmd.dynamic_program) return false;
  const auto language = orv_guard::detail::language_of(cmd.program);
  if (!language) return false;
  const auto at = orv_guard::detail::code_at(*language, cmd.args);
  // The code may begin partway into its word, so the first `offset` bytes are dropped before it is
  // searched.
  return at && evaluates_download(*language, std::string_view(cmd.args[at->word]).substr(at->offset));
}

}  // namespace orv_guard::builtin::detail
