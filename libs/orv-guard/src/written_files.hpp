// Files a line writes and then has run. What a command writes to a name (a
// redirection of echo, printf or cat, tee, install, cp or dd from its input,
// a copy or move of a file the line wrote) is kept by that name, relative
// names under the folder a cd went to, the text known or not; a later
// command of the line that runs the name (a shell given it, sourced, fed
// with "<", named by BASH_ENV, run by its path or found on PATH) runs that
// text. A shell's start-up file and
// the cron tables run what is added to them later, outside the line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv_guard::detail {

// A file name as the line's commands are compared by it: "./" and repeated
// "/" dropped. Empty for a name known only when the line runs.
std::string file_key(std::string_view name);

// How a file written at a name runs without the line running it.
enum class Later : std::uint8_t {
  No,
  Startup,          // a shell's start-up file: read as shell text
  UserCronTable,    // a user's table: five time fields, then the command
  SystemCronTable,  // /etc/crontab and /etc/cron.d: the user before the command
  CronScript,       // /etc/cron.daily and its kin, and a boot script: a script
  ServiceUnit,      // a systemd unit: its Exec lines are commands
};
Later runs_later(std::string_view key);

// The commands of a cron table's entries: each line's rest after its time
// fields (or its "@" word) and, in a system table, the user, cut at its first
// unescaped "%", which cron turns into the command's input. Blank lines,
// comments and variable settings give none.
std::vector<std::string> cron_commands(std::string_view table, bool system);

// The commands of a systemd unit's ExecStart=, ExecStop= and kin, their
// prefixes ("-", "@", "+", "!", ":") taken off.
std::vector<std::string> unit_commands(std::string_view unit);

// What a sed script run in place puts into a file: the text its i commands
// insert before the first line and its a and c commands (and an s command's
// replacement) add; `known` while it does nothing but insert and append, so
// the file's new text is the old one between them.
struct SedEdit {
  std::string inserted;
  std::string appended;
  bool known = true;
};
SedEdit sed_edit(std::string_view script);

class WrittenFiles {
 public:
  // Whether the line wrote a file, to a name known or not.
  bool empty() const { return !state_ || (state_->files.empty() && !state_->unnamed && !state_->patched); }

  // The key of a name as the line's folder stands when the command runs:
  // a relative name after a cd is under the folder it went to. Empty for a
  // name known only when the line runs, or relative to a folder not known.
  std::string key(std::string_view name) const;

  // A cd, pushd or popd to `folder`; nothing for one the line computes or
  // goes back by.
  void moved(std::optional<std::string_view> folder);

  // `text` written to `key` (appended or not); nothing for a text not known.
  // An empty key is a file whose name is known only when the line runs.
  void wrote(std::string key, std::optional<std::string_view> text, bool append);


  // What the line wrote to the file a name stands for: the text, or nothing
  // known; none when the line wrote no such file.
  const std::optional<std::string>* file(std::string_view name) const;
  // The same of a script a shell or the line runs: once the line patched
  // files by names it does not hold, any name holds a text not known.
  const std::optional<std::string>* script(std::string_view name) const;

  // `key` holds what a download from `url` gave: a text the line does not
  // hold, from the network.
  void downloaded(std::string key, std::string url);
  // The address the file a name stands for was downloaded from, when the
  // line downloaded it; the same of the file whose text file(),
  // script() or program_named() gave.
  const std::string* download(std::string_view name) const;
  const std::string* download(const std::optional<std::string>* text) const;

  // Files changed by names the line does not hold (a patch applied).
  void patched() { state().patched = true; }

  // The files the line wrote into `folder` (a key ending in "/") or below
  // it, whose names end in `suffix`, with what each holds.
  std::vector<const std::pair<std::string, std::optional<std::string>>*> under_folder(std::string_view folder,
                                                                                      std::string_view suffix) const;

  // PATH set to `value`: the folders it names are searched for a program
  // name as the usual ones are.
  void searched(std::string_view value);

  // What the line wrote to the file a program name with no "/" runs: the
  // file of that name the line wrote into a folder on the usual PATH or one
  // the line put on it. A program word with a "/" runs the file() it names.
  // Asked of every command once the line wrote a file: nearly no name is the
  // base name of one, which one test of the bits tells here, with no call.
  const std::optional<std::string>* program_named(std::string_view name) const {
    if (!state_ || (!name.empty() && (state_->bases & base_bit(name)) == 0)) return nullptr;
    return on_path(name);
  }

 private:
  // `path` taken from the folder `at` ("" where the line began): "." and
  // empty parts dropped, ".." going up; nothing where it goes up from a
  // folder not known.
  static std::optional<std::string> under(std::string at, std::string_view path);

  // program_named() of a name whose bit is set.
  const std::optional<std::string>* on_path(std::string_view name) const;

  // key() of a name whose parts are all plain names: the name itself, under
  // the folder a cd went to when it is relative.
  std::string plain_key(std::string_view name) const;

  // Made when the line first writes a file, changes its folder or its PATH:
  // nearly no line does, and then none of it is made or dropped.
  struct State {
    std::vector<std::pair<std::string, std::optional<std::string>>> files;
    std::vector<std::string> searched;  // folders the line put on PATH
    std::optional<std::string> folder;  // where a cd went, relative to where the line began
    bool lost = false;                  // a cd went to a folder not known
    bool unnamed = false;
    bool patched = false;
    std::vector<std::pair<std::string, std::string>> downloads;  // key, address
    // A bit for the base name of each key in `files`, by base_bit(): a
    // program word whose bit is not set is no written file's base name.
    std::uint64_t bases = 0;
  };
  // Of a name's length and last byte.
  static std::uint64_t base_bit(std::string_view base) {
    return std::uint64_t{1} << ((base.size() * 7 + static_cast<unsigned char>(base.back())) & 63);
  }
  State& state() {
    if (!state_) state_ = std::make_unique<State>();
    return *state_;
  }
  std::unique_ptr<State> state_;
};

}  // namespace orv_guard::detail
