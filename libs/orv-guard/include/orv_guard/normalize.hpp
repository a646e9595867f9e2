// The second stage of the guard: one command line reduced to the simple
// commands that would really run. Wrappers (sudo, env, nice, timeout, ...)
// are looked through, command strings (sh -c, su -c, eval, ssh, watch, xargs,
// find -exec) and substitutions are analysed in turn, and relative paths are
// made absolute where an earlier cd makes the folder certain. What cannot be
// settled raises `unparseable`; nothing is guessed. Never fails.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_guard/model.hpp"

namespace orv_guard::normalize {

// Input past this is cut (on a character boundary) and flagged.
inline constexpr std::size_t kMaxInput = 65536;
// Command texts nested this deep below the input are not analysed.
inline constexpr int kMaxDepth = 3;
// Wrappers in a row before the next word is taken as the program regardless.
inline constexpr int kMaxWrappers = 12;
// Earlier programs a pipeline's records name; a longer pipeline caps the line,
// as every record would otherwise name all of those before it.
inline constexpr std::size_t kMaxPipeline = 16;

// Words that many records hold, made once: a record holds them as a
// pointer, and records compare by the words.
class SharedWords {
 public:
  SharedWords() = default;
  explicit SharedWords(std::vector<std::string> words)
      : words_(std::make_shared<const std::vector<std::string>>(std::move(words))) {}

  std::span<const std::string> view() const {
    return words_ ? std::span<const std::string>(*words_) : std::span<const std::string>();
  }
  void reset() { words_.reset(); }

  bool operator==(const SharedWords& other) const { return std::ranges::equal(view(), other.view()); }

 private:
  std::shared_ptr<const std::vector<std::string>> words_;
};

struct Cmd {
  // Provided, not defaulted: a new record, made when a line has no kept one
  // left for its command, then has each member set as declared below, not
  // the whole record cleared to zero bytes first.
  Cmd() noexcept {}

  std::string program;  // base name; whole text when indeterminate; empty for bare redirections
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> redirects;  // (operator, target)
  std::vector<std::string> pipe_from;  // programs earlier in the same pipeline
  std::vector<std::string> subs;
  std::optional<std::vector<std::string>> elevation;  // {"sudo", "-u", "postgres"}
  // NAME=value words the command is started with (before it, or given to
  // env); env_words() adds those an earlier export on the line set.
  std::vector<std::string> env;
  // What the exports before the command set: one list for all the commands
  // after an export, not copied into each.
  SharedWords exported;
  bool dynamic_program = false;
  bool dynamic_args = false;
  // An indeterminate part of an argument stands outside double quotes: it
  // may be split into more words, options among them.
  bool args_may_split = false;
  bool piped = false;
  bool via_xargs = false;
  bool via_find_exec = false;
  // The folder an earlier cd made certain. The words above stay as typed (but
  // those the cd pass rewrites); a rule's path test resolves against it.
  std::optional<std::string> folder;

  bool operator==(const Cmd&) const = default;
};

// A line's records, in a list that keeps those it held before: a record
// past the end is as a new one is, but its strings and lists keep their room
// for the next command recorded in it. A copy holds only the records in use.
class Cmds {
 public:
  Cmds() = default;
  Cmds(const Cmds& other) : records_(other.begin(), other.end()), used_(other.used_) {}
  Cmds(Cmds&& other) noexcept : records_(std::move(other.records_)), used_(std::exchange(other.used_, 0)) {}
  Cmds& operator=(const Cmds& other);
  Cmds& operator=(Cmds&& other) noexcept;
  ~Cmds() = default;

  Cmd* begin() { return records_.data(); }
  Cmd* end() { return records_.data() + used_; }
  const Cmd* begin() const { return records_.data(); }
  const Cmd* end() const { return records_.data() + used_; }
  std::size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  Cmd& operator[](std::size_t k) { return records_[k]; }
  const Cmd& operator[](std::size_t k) const { return records_[k]; }
  Cmd& front() { return records_.front(); }
  const Cmd& front() const { return records_.front(); }
  Cmd& back() { return records_[used_ - 1]; }
  const Cmd& back() const { return records_[used_ - 1]; }

  // A new record at the end: a kept one when there is one.
  Cmd& emplace_back() {
    if (used_ == records_.size()) records_.emplace_back();
    return records_[used_++];
  }
  void reserve(std::size_t count) { records_.reserve(count); }
  // The records of `from` from `first` on, moved to the end of this list.
  // They change places with kept ones, so both lists keep all their room.
  void take_tail(Cmds& from, std::size_t first);
  // Every record emptied in place; more room than a long paste needs is given
  // back rather than held for the thread's life.
  void clear();

  bool operator==(const Cmds& other) const;

 private:
  std::vector<Cmd> records_;
  std::size_t used_ = 0;
};

struct Analysis {
  Cmds cmds;  // in the order the shell would meet them
  bool unparseable = false;
  bool too_deep = false;
  bool too_long = false;  // cut at kMaxInput, or expanded past tokenize::kMaxExpansion
  bool capped = false;    // the wrapper, nesting or expansion cap stopped the analysis
  // Part of what runs is known only when it runs: the input was cut, a program
  // word or command string is what a substitution gives, or a shell reads its
  // commands from a pipe or a file. Also sets `unparseable`.
  bool unread = false;
  // A chain of wrappers past kMaxWrappers: the command it runs is not known,
  // and may be the worst. Also sets `capped`.
  bool wrappers_capped = false;
  // A local shell reads commands the line feeds it, read whole: the agent
  // is asked about it as about a line not read whole.
  bool fed_shell = false;
  // With `unparseable`: what first kept the line from being read whole.
  model::Doubt doubt = model::Doubt::Substitution;
  // The commands of texts a program may run but is not known to (a quoted
  // argument of a program not known only to print, search or store its
  // words), and those texts, each ending in a newline. A hit among them is
  // asked about, not answered at the rule's level.
  Cmds maybe;
  std::string maybe_text;
  // What database clients read from a pipe, as echo, printf or cat print it
  // (escapes decoded, formats filled), each ending in a newline: the line's
  // words are not what the server reads, so this is judged as well.
  std::string client_reads;
  // What ssh hands another host to run: its command words, and what it is
  // fed for a shell there, each ending in a newline. That host may be a
  // network device or a Windows machine, whose rules read this whatever
  // the server's own kind.
  std::string remote_text;
  // A function the line calls, or a script it runs, that starts itself
  // twice at once, so that its copies multiply without end: the function
  // as defined, or the script's name and text. Empty for none.
  std::string forks_itself;

  bool operator==(const Analysis&) const = default;
};

Analysis analyze(std::string_view text);

// A program word's base name: trailing "/" dropped, then everything up to the
// last "/" ("/usr/bin/rm" gives "rm").
std::string base_name(std::string_view text);

// "/" followed by base's segments with path's applied ("." skipped, ".." pops);
// a trailing "/" of path is kept.
std::string join_clean(std::string_view base, std::string_view path);

// Non-empty and free of anything expanded at run time.
bool is_fixed(std::string_view text);

// Every NAME=value word the command runs with: those exported before it,
// then its own.
std::vector<std::string_view> env_words(const Cmd& cmd);

// A word that names a path where the command stands: joined to the command's
// folder when it is a plain relative path and the folder is known, else as
// written.
std::string at_folder(const Cmd& cmd, std::string_view word);

}  // namespace orv_guard::normalize
