#include "prose.hpp"

#include <algorithm>
#include <initializer_list>

#include "literal.hpp"

namespace orv_guard::detail {

using namespace std::string_view_literals;
namespace {

using Names = std::initializer_list<std::string_view>;
// Which of the arguments are prose, a byte each: a list of bits is emptied
// and filled a bit at a time, for each program.
using Prose = std::vector<char>;

bool among(std::string_view word, Names names) { return std::find(names.begin(), names.end(), word) != names.end(); }
// The same for names written here, each compared in place: a program's name
// is asked of every list below.
template <std::size_t... N>
[[gnu::always_inline]] inline bool among(std::string_view word, const char (&... names)[N]) {
  return is_one_of(word, names...);
}

// The arguments holding the values of the given options from `from` on,
// marked in `prose`: "--name text" and "-x text" mark the next word,
// "--name=text", "-xtext" and a cluster "-ax text" as getopt reads them mark
// the word or the next. "--" ends the options.
void values_of(const std::vector<Arg>& args, std::size_t from, std::string_view letters, Names longs,
               Prose& prose) {
  for (std::size_t k = from; k < args.size(); ++k) {
    const std::string_view t = args[k].text;
    if (t == "--"sv) return;
    if (t.starts_with("--")) {
      const std::size_t eq = t.find('=');
      if (!among(t.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2), longs)) continue;
      if (eq != std::string_view::npos) {
        prose[k] = true;
      } else if (k + 1 < args.size()) {
        prose[++k] = true;
      }
      continue;
    }
    if (t.size() < 2 || t[0] != '-' || args[k].quoted) continue;
    const std::size_t letter = t.find_first_of(letters, 1);
    if (letter == std::string_view::npos) continue;
    if (letter + 1 < t.size()) {
      prose[k] = true;
    } else if (k + 1 < args.size()) {
      prose[++k] = true;
    }
  }
}

// The first word from `from` that is no option, past the options of `takes`
// that take a value.
std::size_t operand(const std::vector<Arg>& args, std::size_t from, Names takes) {
  std::size_t k = from;
  while (k < args.size() && args[k].text.size() > 1 && args[k].text[0] == '-') {
    k += among(args[k].text, takes) ? 2 : 1;
  }
  return k;
}

// The words after the first operand, when that is one of `verbs` (and
// those after its object, `skip` operands more): a note, task, message or
// title the program stores, sends or shows.
void after_verb(const std::vector<Arg>& args, Names verbs, Prose& prose, std::size_t skip = 0) {
  const std::size_t verb = operand(args, 0, {});
  if (verb >= args.size() || !among(args[verb].text, verbs)) return;
  for (std::size_t k = verb + 1; k < args.size(); ++k) {
    if (args[k].text.size() > 1 && args[k].text[0] == '-') continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    prose[k] = true;
  }
}

void git(const std::vector<Arg>& args, Prose& prose) {
  const std::size_t sub = operand(args, 0, {"-C", "-c", "--git-dir", "--work-tree", "--namespace"});
  if (sub >= args.size()) return;
  const std::string_view name = args[sub].text;
  if (among(name, "grep")) {
    // Every word it is given is a pattern or a path it searches.
    std::fill(prose.begin() + static_cast<std::ptrdiff_t>(sub) + 1, prose.end(), true);
    return;
  }
  if (among(name, "log", "shortlog", "rev-list", "whatchanged", "show", "reflog")) {
    values_of(args, sub + 1, "SG", {"grep", "author", "committer", "grep-reflog", "format", "pretty"}, prose);
    return;
  }
  values_of(args, sub + 1, "m", {"message"}, prose);
}

// A forge's client: titles, bodies, descriptions, notes and labels of issues,
// merge requests and releases.
void forge(const std::vector<Arg>& args, std::string_view letters, Prose& prose) {
  values_of(args, 0, letters, {"title", "body", "description", "message", "notes", "label", "subject", "comment"},
            prose);
}

void curl(const std::vector<Arg>& args, Prose& prose) {
  values_of(args, 0, "dFHA",
            {"data", "data-raw", "data-urlencode", "data-binary", "data-ascii", "json", "form", "form-string",
             "header", "user-agent"},
            prose);
}

void container(const std::vector<Arg>& args, Prose& prose) {
  const std::size_t sub = operand(args, 0, {"-H", "--host", "-c", "--context", "--config", "--log-level"});
  const bool labels_short = sub < args.size() && among(args[sub].text, "run", "create", "build");
  values_of(args, sub, labels_short ? "l" : "", {"label", "annotation", "description"}, prose);
}

// kubectl annotate and label: their KEY=VALUE words are stored on the object.
void cluster(const std::vector<Arg>& args, Prose& prose) {
  const std::size_t sub = operand(args, 0, {"-n", "--namespace", "--context", "--kubeconfig", "--cluster", "-s",
                                            "--server", "--user"});
  if (sub >= args.size() || !among(args[sub].text, "annotate", "label")) return;
  for (std::size_t k = sub + 1; k < args.size(); ++k) {
    const std::string_view t = args[k].text;
    const std::size_t eq = t.find('=');
    if (!t.starts_with('-') && eq != std::string_view::npos && eq > 0) prose[k] = true;
  }
}

// The programs named below whose options' values are prose, short ones
// among them, beside those that take their operands as prose.
bool takes_prose_options(std::string_view p) {
  return among(p, "svn", "hg", "gh", "glab", "mail", "mailx", "bsd-mailx", "s-nail", "mutt", "neomutt", "curl",
               "docker", "podman", "nerdctl", "buildah", "apprise", "terminal-notifier", "screen");
}

}  // namespace

void drop_prose(std::string_view p, const std::vector<Arg>& args,
                std::vector<std::pair<std::size_t, std::string_view>>& texts) {
  if (texts.empty()) return;
  // Most forms below are an option's value: a program given no option, and
  // none that takes its operands as prose, is let through at once. Of any
  // program not named below only the long options at the end mark prose:
  // one given none of them, as an interpreter given its program is, is let
  // through as well.
  const bool dialog = among(p, "zenity", "yad", "kdialog", "whiptail", "dialog", "xmessage", "gxmessage");
  // HTTPie and its kin: every word is the request (method, address, fields,
  // headers, parameters) or an option about it; none runs anywhere.
  const bool request = among(p, "http", "https", "httpie", "xh", "xhs");
  if (!dialog && !request &&
      !among(p, "git", "kubectl", "oc", "telegram-send", "ntfy", "todo.sh", "todo-txt", "task", "tmux", "jira")) {
    bool options = false;
    bool long_options = false;
    for (const Arg& a : args) {
      options = options || (a.text.size() > 1 && a.text[0] == '-');
      long_options = long_options || a.text.starts_with("--");
    }
    if (!options || (!long_options && !takes_prose_options(p))) return;
  }
  // Kept for the thread: its room serves every program after the first.
  thread_local Prose prose;
  prose.assign(args.size(), false);
  if (p == "git"sv) {
    git(args, prose);
  } else if (among(p, "svn", "hg")) {
    values_of(args, 0, "m", {"message"}, prose);
  } else if (p == "gh"sv) {
    forge(args, "tbnl", prose);
    // The fields of an API request are its data.
    const std::size_t sub = operand(args, 0, {"-R", "--repo"});
    if (sub < args.size() && args[sub].text == "api"sv) values_of(args, sub + 1, "fF", {"field", "raw-field"}, prose);
  } else if (p == "glab"sv) {
    forge(args, "tdml", prose);
  } else if (among(p, "mail", "mailx", "bsd-mailx", "s-nail", "mutt", "neomutt")) {
    values_of(args, 0, "s", {"subject"}, prose);
  } else if (p == "curl"sv) {
    curl(args, prose);
  } else if (p == "wget"sv) {
    values_of(args, 0, "", {"post-data", "body-data", "header", "user-agent"}, prose);
  } else if (among(p, "docker", "podman", "nerdctl", "buildah")) {
    container(args, prose);
  } else if (among(p, "kubectl", "oc")) {
    cluster(args, prose);
  } else if (p == "aws"sv) {
    values_of(args, 0, "", {"message", "subject", "description", "comment"}, prose);
  } else if (p == "jira"sv) {
    // Issues' summaries, bodies and comments.
    values_of(args, 0, "sbm", {"summary", "body", "message", "comment"}, prose);
    after_verb(args, {"issue"}, prose);
  } else if (p == "telegram-send"sv || request) {
    std::fill(prose.begin(), prose.end(), true);
  } else if (p == "ntfy"sv) {
    after_verb(args, {"publish", "pub", "send", "trigger"}, prose);
  } else if (p == "apprise"sv) {
    values_of(args, 0, "tb", {}, prose);
  } else if (p == "terminal-notifier"sv) {
    // Its options are spelt with one dash.
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
      if (among(args[k].text, "-title", "-subtitle", "-message")) prose[++k] = true;
    }
  } else if (among(p, "todo.sh", "todo-txt", "task")) {
    after_verb(args, {"add", "a", "append", "app", "prepend", "prep", "log", "annotate"}, prose);
  } else if (p == "tmux"sv) {
    after_verb(args, {"display-message", "display", "displayp"}, prose);
  } else if (p == "screen"sv) {
    // "screen -X title NAME": the window's title.
    for (std::size_t k = 0; k + 2 < args.size(); ++k) {
      if (args[k].text == "-X"sv && args[k + 1].text == "title"sv) prose[k + 2] = true;
    }
  } else if (p == "helm"sv) {
    values_of(args, 0, "", {"description"}, prose);
  } else if (dialog) {
    // Dialogs only show the texts they are given.
    std::fill(prose.begin(), prose.end(), true);
  }
  // Whatever the program, a value given by one of these names is the text of
  // a message, title or note: prose, never a command.
  values_of(args, 0, "",
            {"message", "title", "body", "subject", "description", "comment", "note", "notes", "summary", "reason",
             "annotation"},
            prose);
  std::erase_if(texts, [&](const auto& text) { return text.first < prose.size() && prose[text.first]; });
}

}  // namespace orv_guard::detail
