/*
 * Finds shell text that starts its own program or function again while another copy is running,
 * and tells whether a function is called after its definition. starts_itself_twice lexes the text,
 * gathers the words of each command and counts the starts that starts_self reports, first per
 * pipeline and then per list. called_outside_definition takes tokens already lexed, steps over the
 * body and looks for the name in command position. Both use skipped to get past words that stand
 * before a program.
 */
#include "self_starts.hpp"

#include <string>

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

// A quoted reserved word is an ordinary command name to the shell, so it is not passed over.
bool skipped(const tokenize::W& w) {
  return (!w.quoted && tokenize::is_reserved(w.text)) || tokenize::is_assign(w.text) || w.text == "exec"sv ||
         w.text == "nohup"sv;
}

// Unless script is set, just the exact name counts. A script also matches with or without "./" and
// when a shell is given it as its file.
bool starts_self(const std::vector<const tokenize::W*>& words, std::string_view self, bool script) {
  std::size_t i = 0;
  while (i < words.size() && skipped(*words[i])) ++i;
  if (i == words.size()) return false;
  const std::string_view program = words[i]->text;
  if (!script) return program == self;
  const std::string_view me = without_dot_slash(self);
  if (without_dot_slash(program) == me) return true;
  if (!shell(program)) return false;
  for (std::size_t k = i + 1; k < words.size(); ++k) {
    const std::string_view a = words[k]->text;
    if (a.starts_with('-') || a.starts_with('+')) continue;
    // The first word that is no option decides, as later ones are arguments: "sh b.sh a.sh" does
    // not start a.sh.
    return without_dot_slash(a) == me;
  }
  return false;
}

}  // namespace

bool starts_itself_twice(std::string_view text, std::string_view self, bool script) {
  if (self.empty()) return false;
  tokenize::Vars vars;
  // Gives lex a value for $0, the name a script can call itself by.
  if (script) vars.insert_or_assign("0", std::string(self));
  const tokenize::Lexed lexed = tokenize::lex(text, vars);
  // Read as lists (commands joined by && and ||, which run one after the
  // other) of pipelines (whose commands run at once).
  std::vector<const tokenize::W*> words;
  int in_pipeline = 0;   // starts in the pipeline read so far
  int in_list = 0;       // starts in the list read so far
  bool background = false;  // a start sent to the background before
  bool target = false;
  const auto command_ends = [&] {
    if (starts_self(words, self, script)) ++in_pipeline;
    words.clear();
  };
  // Runs one step past the last token; the null tok then acts as a Sequence, which closes the
  // final command, pipeline and list.
  for (std::size_t k = 0; k <= lexed.tokens.size(); ++k) {
    const Tok* tok = k < lexed.tokens.size() ? &lexed.tokens[k] : nullptr;
    if (tok && tok->kind == Tok::Kind::Redir) {
      target = true;
      continue;
    }
    if (tok && tok->kind == Tok::Kind::Word) {
      // The pointers aim into lexed.tokens, which must stay unchanged while words is in use.
      if (!target) words.push_back(tok);
      target = false;
      continue;
    }
    target = false;
    command_ends();
    const OpKind op = tok ? tok->op : OpKind::Sequence;
    if (op == OpKind::Pipe) continue;
    // The pipeline ends.
    if (in_pipeline >= 2) return true;
    // Starts joined by && or || add up in the list, because a closing & sends the whole list to
    // the background.
    in_list += in_pipeline;
    in_pipeline = 0;
    if (op == OpKind::And || op == OpKind::Or) continue;
    // The list ends.
    if (in_list > 0 && background) return true;
    // Set after the test above, so a lone "f &" does not count against itself. "f & f" returns
    // true at the second list, while "f; f" runs in turn and does not.
    if (in_list > 0 && op == OpKind::Background) background = true;
    in_list = 0;
  }
  return false;
}

bool called_outside_definition(const std::vector<Tok>& tokens, std::string_view name) {
  // Where the definition's body ends: the "}" or ")" that closes what
  // follows "NAME ( )" or "function NAME".
  std::size_t k = 0;
  bool defined = false;
  for (; k + 2 < tokens.size(); ++k) {
    const Tok& t = tokens[k];
    if (t.kind != Tok::Kind::Word || t.text != name) continue;
    const bool parens = tokens[k + 1].kind == Tok::Kind::Op && tokens[k + 1].op == OpKind::Open &&
                        tokens[k + 2].kind == Tok::Kind::Op && tokens[k + 2].op == OpKind::Close;
    const bool keyword = k > 0 && tokens[k - 1].kind == Tok::Kind::Word && tokens[k - 1].text == "function"sv;
    if (!parens && !keyword) continue;
    // Lands on the token that should open the body: past "NAME ( )", or past the name alone after
    // "function".
    k += parens ? 3 : 1;
    defined = true;
    break;
  }
  if (!defined) return false;
  int depth = 0;
  for (; k < tokens.size(); ++k) {
    const Tok& t = tokens[k];
    const bool opens = (t.kind == Tok::Kind::Op && t.op == OpKind::Open) ||
                       (t.kind == Tok::Kind::Word && !t.quoted && t.text == "{"sv);
    const bool closes = (t.kind == Tok::Kind::Op && t.op == OpKind::Close) ||
                        (t.kind == Tok::Kind::Word && !t.quoted && t.text == "}"sv);
    if (opens) ++depth;
    // k stays on the closing token, and the next loop's ++k steps over it. A body that never
    // closes leaves nothing to search, so the answer is false.
    if (closes && --depth == 0) break;
  }
  // A word in command position after it that names the function.
  bool command_position = true;
  bool target = false;
  for (++k; k < tokens.size(); ++k) {
    const Tok& t = tokens[k];
    if (t.kind == Tok::Kind::Op) {
      command_position = t.op != OpKind::Close;
      target = false;
    } else if (t.kind == Tok::Kind::Redir) {
      target = true;
    } else if (target) {
      // A redirection leaves the position as it was, so in ">out f" the f is still a call.
      target = false;
    } else if (command_position) {
      if (t.text == name) return true;
      // "nohup f" keeps the position and f counts as a call; "echo f" gives it up at echo.
      command_position = skipped(t);
    }
  }
  return false;
}

}  // namespace orv_guard::detail
