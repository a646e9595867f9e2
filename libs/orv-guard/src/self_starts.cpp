#include "self_starts.hpp"

#include <string>
#include <vector>

#include "orv_guard/tokenize.hpp"

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;
using tokenize::OpKind;
using tokenize::Tok;

std::string_view without_dot_slash(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  return name;
}

bool shell(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  for (const std::string_view s : {"sh"sv, "bash"sv, "dash"sv, "ash"sv, "ksh"sv, "zsh"sv, "mksh"sv}) {
    if (name == s) return true;
  }
  return false;
}

// One simple command's words, in order.
struct Simple {
  std::vector<const tokenize::W*> words;
  bool piped_in = false;
  bool concurrent = false;  // piped into another, or sent to the background
};

bool starts_self(const Simple& c, std::string_view self, bool script) {
  std::size_t i = 0;
  while (i < c.words.size() && (tokenize::is_reserved(c.words[i]->text) || tokenize::is_assign(c.words[i]->text) ||
                                c.words[i]->text == "exec"sv || c.words[i]->text == "nohup"sv)) {
    ++i;
  }
  if (i == c.words.size()) return false;
  const std::string_view program = c.words[i]->text;
  if (!script) return program == self;
  const std::string_view me = without_dot_slash(self);
  if (without_dot_slash(program) == me) return true;
  if (!shell(program)) return false;
  for (std::size_t k = i + 1; k < c.words.size(); ++k) {
    const std::string_view a = c.words[k]->text;
    if (a.starts_with('-') || a.starts_with('+')) continue;
    return without_dot_slash(a) == me;
  }
  return false;
}

}  // namespace

bool starts_itself_twice(std::string_view text, std::string_view self, bool script) {
  if (self.empty()) return false;
  tokenize::Vars vars;
  if (script) vars.insert_or_assign("0", std::string(self));
  const tokenize::Lexed lexed = tokenize::lex(text, vars);
  std::vector<Simple> commands(1);
  bool target = false;  // the next word is a redirection's
  for (const Tok& tok : lexed.tokens) {
    if (tok.kind == Tok::Kind::Redir) {
      target = true;
    } else if (tok.kind == Tok::Kind::Word) {
      if (!target) commands.back().words.push_back(&tok);
      target = false;
    } else {
      target = false;
      if (tok.op == OpKind::Pipe || tok.op == OpKind::Background) commands.back().concurrent = true;
      if (commands.back().words.empty() && tok.op != OpKind::Pipe) continue;
      const bool into_pipe = tok.op == OpKind::Pipe;
      commands.emplace_back().piped_in = into_pipe;
    }
  }
  int starts = 0;
  bool at_once = false;
  for (const Simple& c : commands) {
    if (!starts_self(c, self, script)) continue;
    ++starts;
    at_once = at_once || c.concurrent || c.piped_in;
  }
  return starts >= 2 && at_once;
}

}  // namespace orv_guard::detail
