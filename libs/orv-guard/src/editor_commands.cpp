/*
 * Finds the files that an editor's command line writes with nobody at the keyboard. editor_writes
 * walks the arguments twice, first for ex mode and then for files and command texts. read_commands
 * splits each text and read_command records what it writes in one shared Write. Fed input comes
 * last and counts only in ex mode. edited_without_keys is separate and judges visudo and vipw by
 * the editor their environment sets. The views from editor_writes point into the Cmd, which must
 * outlive them.
 */
#include "editor_commands.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>

#include "word_tests.hpp"

namespace orv_guard::builtin::detail {

namespace {

using normalize::Cmd;
using namespace std::string_view_literals;
using orv_guard::detail::among;

// Colons go from the front only, so ":w" and "w" read alike.
std::string_view trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == ':')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
  return t;
}

// What one editor command writes: the file being edited (`current`), or
// the file it names.
struct Write {
  // Stands for all the files named as arguments, since which of them is open at that moment is not
  // tracked.
  bool current = false;
  std::vector<std::string_view> named;
};

// One command of vi's or ed's: a range, then its name, "!", its argument.
void read_command(std::string_view command, bool ed, Write& out) {
  command = trimmed(command);
  // Skips line numbers and addresses: "1,5w out" becomes "w out". A command made of nothing else
  // only moves the cursor and writes nothing.
  const std::size_t range = command.find_first_not_of("%0123456789,.$;+-'<>");
  if (range == std::string_view::npos) return;
  command.remove_prefix(range);
  std::size_t name_end = 0;
  while (name_end < command.size() && ((command[name_end] >= 'a' && command[name_end] <= 'z') ||
                                       (command[name_end] >= 'A' && command[name_end] <= 'Z'))) {
    ++name_end;
  }
  const std::string_view name = command.substr(0, name_end);
  std::string_view rest = command.substr(name_end);
  // Only a "!" touching the name is dropped, and before the blanks are trimmed. So "w! f" leaves
  // "f", while "w !cmd" keeps its "!" and is known below as a pipe into a command.
  if (rest.starts_with('!')) rest.remove_prefix(1);
  rest = trimmed(rest);
  if (!ed && (name == "norm"sv || name == "normal"sv)) {
    // ZZ typed in normal mode saves the file and leaves.
    if (rest.find("ZZ") != std::string_view::npos) out.current = true;
    return;
  }
  const bool writes = ed ? among(name, {"w", "wq", "W"})
                         : among(name, {"w", "wr", "wri", "writ", "write", "wq", "x", "xi", "xit", "exi", "exit",
                                        "wa", "wal", "wall", "wqa", "wqal", "wqall", "xa", "xal", "xall", "up",
                                        "upd", "upda", "updat", "update", "sav", "sa", "savea", "saveas", "wn",
                                        "wnext", "wN", "wp", "wprevious"});
  if (!writes) return;
  // Appending is a write too: "w >> log" names "log", and a bare "w>>" falls to the current file.
  if (rest.starts_with(">>")) rest = trimmed(rest.substr(2));
  if (rest.empty()) {
    out.current = true;
  } else if (!rest.starts_with('!')) {
    out.named.push_back(rest);  // ":w !cmd" writes into a command, no file
  }
}

void read_commands(std::string_view text, bool ed, Write& out) {
  // vi joins commands with "|"; ed and a script put one on each line.
  for (std::size_t start = 0; start <= text.size();) {
    // Only the newline ends a command for ed, where "|" is part of the text. The loop also takes
    // an empty last piece, which read_command ignores.
    const std::size_t end = std::min(text.find_first_of(ed ? "\n" : "|\n", start), text.size());
    read_command(text.substr(start, end - start), ed, out);
    start = end + 1;
  }
}

// What the editor is fed on its input: a here-string the line holds, or
// a text it does not (a pipe, a file, a here-document).
enum class Fed { No, Known, Unknown };
Fed fed(const Cmd& c, std::string_view& text) {
  // A redirection replaces the pipe as input and the last of several wins, so each one found
  // overwrites the answer.
  Fed out = c.piped ? Fed::Unknown : Fed::No;
  for (const auto& [op, target] : c.redirects) {
    if (op == "<<<"sv) {
      text = target;
      out = Fed::Known;
    } else if (op.starts_with('<') && op != "<>"sv) {
      out = Fed::Unknown;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string_view> editor_writes(const Cmd& c) {
  if (c.dynamic_program) return {};
  const bool ed = c.program == "ed"sv;
  if (std::find(std::begin(kEditorPrograms), std::end(kEditorPrograms), c.program) == std::end(kEditorPrograms)) {
    return {};
  }
  Write w;
  std::vector<std::string_view> files;
  bool ex_mode = ed || c.program == "ex"sv;
  // This needs a pass of its own because ex mode changes what -s means in the next loop, and the
  // option that sets it may come later on the line.
  for (const std::string& a : c.args) {
    if (a == "--"sv) break;
    if (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find_first_of("eE") != std::string::npos &&
        a.find_first_not_of("-eEsnN") == std::string::npos) {
      ex_mode = true;
    }
  }
  bool options_end = false;
  for (std::size_t k = 0; k < c.args.size(); ++k) {
    const std::string_view a = c.args[k];
    const bool last = k + 1 == c.args.size();
    // A lone "-" or "+" is too short to be an option here and is kept as a file.
    if (options_end || a.size() < 2 || (a[0] != '-' && a[0] != '+')) {
      files.push_back(a);
      continue;
    }
    if (a == "--"sv) {
      options_end = true;
    } else if (ed) {
      if ((a == "-p"sv) && !last) ++k;
    } else if (a[0] == '+') {
      const std::string_view command = a.substr(1);
      // "+12" goes to a line and "+/word" searches, so neither holds a command; "+wq" does and is
      // read.
      if (!command.empty() && !command.starts_with('/') &&
          command.find_first_not_of("0123456789") != std::string_view::npos) {
        read_commands(command, false, w);
      }
    } else if ((a == "-c"sv || a == "--cmd"sv) && !last) {
      read_commands(c.args[++k], false, w);
    } else if (a == "-S"sv || (a == "-s"sv && !ex_mode)) {
      // Commands from a file the line does not show.
      w.current = true;
      if (!last && !c.args[k + 1].starts_with('-')) ++k;
    } else if (among(a, {"-u", "-U", "-i", "-T", "-w", "-W", "-t", "-q", "--servername", "--startuptime"}) && !last) {
      // Skips the option's value, which would otherwise be listed as an edited file.
      ++k;
    }
  }
  // In ex mode, and for ed, what it is fed is its commands.
  if (ex_mode) {
    std::string_view text;
    switch (fed(c, text)) {
      case Fed::Known:
        read_commands(text, ed, w);
        break;
      case Fed::Unknown:
        // With commands that cannot be read, a write is assumed.
        w.current = true;
        break;
      case Fed::No:
        break;
    }
  }
  std::vector<std::string_view> out = std::move(w.named);
  // Files given as arguments are reported only if something writes the current one: plain "vim f"
  // gives nothing, and "ex f" fed "w g" gives just "g".
  if (w.current) out.insert(out.end(), files.begin(), files.end());
  return out;
}

std::optional<std::string_view> edited_without_keys(const normalize::Cmd& cmd) {
  if (cmd.dynamic_program || (cmd.program != "visudo" && cmd.program != "vipw")) return std::nullopt;
  // Editors a person types into; ed and ex read their commands from input.
  static constexpr std::string_view kInteractive[] = {
      "vi",   "vim",   "nvim",  "nano", "emacs", "emacsclient", "mcedit", "joe", "jed", "pico", "micro",
      "ne",   "kak",   "hx",    "helix", "mg",   "zile",        "vim.basic", "vim.tiny", "vim.nox",
      "editor", "code", "gedit"};
  std::optional<std::string_view> editor;
  for (const std::string_view word : normalize::env_words(cmd)) {
    for (const std::string_view name : {"SUDO_EDITOR=", "VISUAL=", "EDITOR="}) {
      // visudo takes the first of them that is set.
      if (word.starts_with(name) && (!editor || name == "SUDO_EDITOR=")) editor = word.substr(name.size());
    }
  }
  // With no editor set on the line, nothing shows that the edit would run without a person.
  if (!editor) return std::nullopt;
  // The editor's arguments and folder are cut off before the comparison: "/usr/bin/tee -a" becomes
  // "tee".
  std::string_view program = editor->substr(0, editor->find(' '));
  program = program.substr(program.rfind('/') == std::string_view::npos ? 0 : program.rfind('/') + 1);
  if (std::find(std::begin(kInteractive), std::end(kInteractive), program) != std::end(kInteractive)) {
    return std::nullopt;
  }
  std::optional<std::string_view> file;
  for (std::size_t k = 0; k < cmd.args.size(); ++k) {
    const std::string_view a = cmd.args[k];
    // Checking, help and version edit no file, so any of these ends the search, even after -f.
    if (a == "-c" || a == "--check" || a == "-h" || a == "--help" || a == "-V" || a == "--version") return std::nullopt;
    if (cmd.program == "visudo" && (a == "-f" || a == "--file") && k + 1 < cmd.args.size()) file = cmd.args[k + 1];
    if (cmd.program == "vipw" && (a == "-s" || a == "--shadow")) file = "/etc/shadow";
  }
  if (file) return file;
  // The file each program edits when no option chose another.
  return cmd.program == "visudo" ? "/etc/sudoers" : "/etc/passwd";
}

}  // namespace orv_guard::builtin::detail
