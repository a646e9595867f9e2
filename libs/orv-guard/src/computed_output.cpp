#include "computed_output.hpp"

#include <vector>

#include "decompressed.hpp"
#include "fed_texts.hpp"
#include "orv_core/utf8.hpp"
#include "orv_guard/tokenize.hpp"
#include "printed.hpp"

namespace orv_guard::detail {

using namespace std::string_view_literals;
namespace {

// Longer bodies are left unknown: a literal command is written short.
constexpr std::size_t kLongestBody = 4096;
// A body is read through the lexer, which reads each substitution in it
// through here again, and an arithmetic text around one reads it more than
// once: a nest of them would be read a number of times that doubles with
// each level. Past a few levels the output is left unknown.
constexpr int kMaxNesting = 3;
thread_local int nesting = 0;

std::string_view base(std::string_view t) {
  const std::size_t slash = t.rfind('/');
  return slash == std::string_view::npos ? t : t.substr(slash + 1);
}

struct Stage {
  std::vector<std::string> words;
  std::optional<std::string> here;  // a here-string's text
};

// The stages of a pipeline of plain words, or nothing for anything else.
std::optional<std::vector<Stage>> stages_of(std::string_view body) {
  if (nesting >= kMaxNesting) return std::nullopt;
  struct Nested {
    Nested() { ++nesting; }
    ~Nested() { --nesting; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
  };
  tokenize::Vars vars;
  const tokenize::Lexed lexed = [&] {
    const Nested nested;
    return tokenize::lex(body, vars);
  }();
  if (lexed.unterminated || lexed.capped || lexed.runs_unknown || !lexed.functions.empty()) return std::nullopt;
  std::vector<Stage> stages(1);
  bool here = false;
  for (const tokenize::Tok& tok : lexed.tokens) {
    if (const tokenize::W* w = tok.word()) {
      if (w->dynamic || w->glob || w->brace || !w->subs.empty()) return std::nullopt;
      if (std::exchange(here, false)) {
        stages.back().here = w->text + "\n";
      } else {
        if (stages.back().words.empty() && tokenize::is_assign(w->text)) return std::nullopt;
        stages.back().words.push_back(w->text);
      }
    } else if (tok.kind == tokenize::Tok::Kind::Redir) {
      if (tok.text != "<<<"sv || stages.back().here) return std::nullopt;
      here = true;
    } else if (tok.op == tokenize::OpKind::Pipe) {
      stages.emplace_back();
    } else if (tok.op != tokenize::OpKind::Newline) {
      return std::nullopt;
    }
  }
  if (here) return std::nullopt;
  for (const Stage& s : stages) {
    if (s.words.empty()) return std::nullopt;
  }
  return stages;
}

// What printf or echo prints, with echo's newline.
std::optional<std::string> printed(const Stage& s) {
  const std::string_view p = base(s.words[0]);
  if (s.here || (p != "printf"sv && p != "echo"sv)) return std::nullopt;
  const std::vector<std::string_view> args(s.words.begin() + 1, s.words.end());
  if (p == "printf"sv) return printf_output(args);
  std::optional<std::string> out = echo_output(args);
  if (out) out->push_back('\n');
  return out;
}

// What "command -v NAME" (or which, type -P) prints: where the program
// NAME is, which runs as NAME does. Read as the name: the folder is the
// machine's, the program the line's.
std::optional<std::string> located(const Stage& s) {
  if (s.here || s.words.size() != 3) return std::nullopt;
  const std::string_view p = base(s.words[0]);
  const bool asks = (p == "command"sv && (s.words[1] == "-v"sv || s.words[1] == "-V"sv)) ||
                    (p == "type"sv && s.words[1] == "-P"sv);
  if (!asks) return std::nullopt;
  const std::string& name = s.words[2];
  if (name.empty() || name.starts_with('-')) return std::nullopt;
  return name + "\n";
}

std::optional<std::string> located_by_which(const Stage& s) {
  if (s.here || s.words.size() != 2 || base(s.words[0]) != "which"sv) return std::nullopt;
  const std::string& name = s.words[1];
  if (name.empty() || name.starts_with('-')) return std::nullopt;
  return name + "\n";
}

// What "id -u root" (or -g, -ru, -rg, and 0 for the name) prints: root's
// ids are 0 on every system.
std::optional<std::string> roots_id(const Stage& s) {
  if (s.here || s.words.size() != 3 || base(s.words[0]) != "id"sv) return std::nullopt;
  const std::string_view option = s.words[1];
  const bool id = option == "-u"sv || option == "-g"sv || option == "-ur"sv || option == "-ru"sv ||
                  option == "-gr"sv || option == "-rg"sv || option == "--user"sv || option == "--group"sv;
  if (!id || (s.words[2] != "root"sv && s.words[2] != "0"sv)) return std::nullopt;
  return "0\n";
}

}  // namespace

std::optional<std::string> computed_output(std::string_view body) {
  if (body.size() > kLongestBody) return std::nullopt;
  // Nearly every substitution runs something else: passed over unread.
  if (body.find("printf"sv) == std::string_view::npos && body.find("echo"sv) == std::string_view::npos &&
      body.find("<<<"sv) == std::string_view::npos && body.find("command"sv) == std::string_view::npos &&
      body.find("which"sv) == std::string_view::npos && body.find("type"sv) == std::string_view::npos &&
      body.find("id "sv) == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<std::vector<Stage>> stages = stages_of(body);
  if (!stages) return std::nullopt;
  std::optional<std::string> text;
  for (std::size_t k = 0; k < stages->size(); ++k) {
    const Stage& s = (*stages)[k];
    const std::string_view p = base(s.words[0]);
    const std::vector<std::string> args(s.words.begin() + 1, s.words.end());
    if (k == 0 && !s.here) {
      text = printed(s);
      if (!text) text = located(s);
      if (!text) text = located_by_which(s);
      if (!text) text = roots_id(s);
    } else {
      // A decoder, fed the stage before or its here-string.
      if (s.here && k > 0) return std::nullopt;
      const std::string input = s.here ? *s.here : *text;
      if (unpacks(p, args)) {
        text = unpacked(p, input);
      } else if (decodes(p, args) || cuts_text(p, args)) {
        text = decoded(p, args, input);
      } else {
        return std::nullopt;
      }
    }
    if (!text) return std::nullopt;
  }
  // What the shell reads as text: no NUL, which ends a word, nor bytes that
  // are not UTF-8.
  if (text->find('\0') != std::string::npos || !orv_core::utf8::is_valid(*text)) return std::nullopt;
  while (!text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

}  // namespace orv_guard::detail
