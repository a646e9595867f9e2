/*
 * Tracks the files a command line writes, under normalized names called keys, so that a later word
 * naming one of them can be matched to its text. WrittenFiles settles each name against the folder
 * last given to moved(), so moves, writes and lookups must come in the order the line performs
 * them. An empty key means the name cannot be told. Lookups return pointers into the shared list
 * of files, which a later wrote() can invalidate by growing it. Beside this, runs_later() sorts
 * keys by what will run them, and three readers draw commands or text from cron tables, systemd
 * units and sed scripts.
 */
#include "written_files.hpp"

#include <algorithm>
#include <initializer_list>

#include "orv_guard/tokenize.hpp"

namespace orv_guard::detail {

using namespace std::string_view_literals;
namespace {

using Names = std::initializer_list<std::string_view>;

bool among(std::string_view word, Names names) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

// A key with no "/" is its own base, and one ending in "/" has an empty base, which wrote() tests
// for.
std::string_view base_of(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The line past its first `count` blank-separated fields.
std::string_view past_fields(std::string_view line, int count) {
  // Each round drops leading blanks and then one word, so runs of blanks count as one separator. A
  // line with too few fields comes out empty.
  for (int k = 0; k < count; ++k) {
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && !blank(line.front())) line.remove_prefix(1);
  }
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  return line;
}

// Tells a crontab's "NAME = value" line from a job. "MAILTO = ops" passes once the blank before
// "=" is trimmed, while "0 5 * * * A=1 run" fails because the text before its first "=" holds
// blanks and "*".
bool setting(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  std::string_view name = line.substr(0, eq);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A name every step of key() would give back as it is: neither starts
// with "$" or "~" nor ends in "/", holds no part known only when the line
// runs, and each of its parts is a name, not "", "." or "..". Nearly every
// name a command writes or runs is one, and is then copied, not rebuilt
// byte by byte and part by part.
bool plain_path(std::string_view name) {
  if (name.empty() || name.front() == '$' || name.front() == '~' || name.back() == '/') return false;
  std::size_t part = 0;  // where the current part begins
  // Runs one step past the end so that the last part is checked as well. An empty part is allowed
  // just at k == 0, where it is the root's leading "/"; "a//b" gives an empty part at k == 2 and
  // is refused.
  for (std::size_t k = 0; k <= name.size(); ++k) {
    if (k < name.size() && name[k] != '/') {
      if (name[k] == tokenize::kIndeterminate) return false;
      continue;
    }
    const std::string_view text = name.substr(part, k - part);
    if ((text.empty() && k > 0) || text == "."sv || text == ".."sv) return false;
    part = k + 1;
  }
  return true;
}

// Whether a key may name a file that runs later: every such key is under
// one of these folders or has one of these base names. Nearly no key does,
// and is then passed over without its comparison with each known name.
bool may_run_later(std::string_view key, std::string_view base) {
  // A filter for runs_later(), which gives Later::No to whatever fails here. A name or folder
  // added there must also be covered here, or it will not be found.
  return base.starts_with('.') || base == "config.fish"sv || key.starts_with("/etc/") ||
         key.starts_with("/usr/lib/systemd/system/") || key.starts_with("/lib/systemd/system/") ||
         key.starts_with("~/.config/systemd/user/") || key.starts_with("/var/spool/cron/");
}

}  // namespace

// Tidies a name by its text alone: "$HOME/x" becomes "~/x", "./a//b" becomes "a/b" and "a/./b"
// becomes "a/b". Parts that are ".." stay, since dropping them needs the folder, which key() and
// under() handle. An empty name, or one with a part known only at run time, gives an empty key.
std::string file_key(std::string_view name) {
  if (name.empty() || name.find(tokenize::kIndeterminate) != std::string_view::npos) return {};
  std::string key;
  if (name.starts_with("$HOME/")) {
    key = "~";
    // Takes off five characters, not six, so the "/" after "$HOME" stays and follows the "~".
    name.remove_prefix(5);
  }
  while (name.starts_with("./")) {
    name.remove_prefix(2);
    while (name.starts_with('/')) name.remove_prefix(1);
  }
  for (std::size_t k = 0; k < name.size(); ++k) {
    const char c = name[k];
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    // Skips a "." part along with its slash: the increment here passes the "." and the loop's own
    // passes the "/". The slash already in the key then serves for both.
    if (c == '.' && !key.empty() && key.back() == '/' && k + 1 < name.size() && name[k + 1] == '/') {
      ++k;
      continue;
    }
    key.push_back(c);
  }
  return key;
}

Later runs_later(std::string_view key) {
  const std::string_view base = base_of(key);
  if (!may_run_later(key, base)) return Later::No;
  // Startup files of a home are told by base name in whatever folder they lie, so
  // "/home/u/.bashrc" and "~/.bashrc" both match. System-wide ones need their full path.
  if (among(base, {".bashrc", ".bash_aliases", ".bash_profile", ".bash_login", ".bash_logout", ".profile",
                   ".zshrc", ".zprofile", ".zshenv", ".zlogin", ".zlogout", ".kshrc", ".mkshrc", ".cshrc", ".tcshrc",
                   ".login"}) ||
      among(key, {"/etc/profile", "/etc/bash.bashrc", "/etc/bashrc", "/etc/zshrc", "/etc/zprofile", "/etc/zshenv",
                  "/etc/zsh/zshrc", "/etc/zsh/zprofile", "/etc/zsh/zshenv", "/etc/rc.local"}) ||
      key.starts_with("/etc/profile.d/") || key.ends_with("/.config/fish/config.fish")) {
    return Later::Startup;
  }
  // Kept apart from users' tables because these lines carry a user field before the command, which
  // cron_commands() must be told of through `system`.
  if (key == "/etc/crontab"sv || key.starts_with("/etc/cron.d/")) return Later::SystemCronTable;
  for (const std::string_view folder : {"/etc/cron.hourly/"sv, "/etc/cron.daily/"sv, "/etc/cron.weekly/"sv,
                                        "/etc/cron.monthly/"sv, "/etc/init.d/"sv, "/etc/rc.d/"sv}) {
    if (key.starts_with(folder)) return Later::CronScript;
  }
  for (const std::string_view folder : {"/etc/systemd/system/"sv, "/usr/lib/systemd/system/"sv,
                                        "/lib/systemd/system/"sv, "~/.config/systemd/user/"sv}) {
    if (key.starts_with(folder)) return Later::ServiceUnit;
  }
  if (key.starts_with("/var/spool/cron/")) return Later::UserCronTable;
  return Later::No;
}

std::vector<std::string> cron_commands(std::string_view table, bool system) {
  std::vector<std::string> out;
  while (!table.empty()) {
    // With no newline left, find() gives npos and the minimum turns it into the table's end. The
    // second minimum keeps the removal within bounds on a last line without a newline.
    const std::size_t end = std::min(table.find('\n'), table.size());
    std::string_view line = table.substr(0, end);
    table.remove_prefix(std::min(end + 1, table.size()));
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || setting(line)) continue;
    // Five time fields, or one for a nickname such as "@daily", then one more for the user in a
    // system table. "@daily root /opt/x" thus loses two fields and leaves "/opt/x".
    line = past_fields(line, (line.front() == '@' ? 1 : 5) + (system ? 1 : 0));
    std::string command;
    for (std::size_t k = 0; k < line.size(); ++k) {
      // To cron an unescaped "%" ends the command and what follows is its input, while "\%" is a
      // plain "%". So "date +\%F%abc" gives "date +%F".
      if (line[k] == '\\' && k + 1 < line.size() && line[k + 1] == '%') {
        command.push_back('%');
        ++k;
      } else if (line[k] == '%') {
        break;
      } else {
        command.push_back(line[k]);
      }
    }
    if (!command.empty()) out.push_back(std::move(command));
  }
  return out;
}

// Collects the text a sed script would put into a file. Plain insertions and appends leave `known`
// as it was; other commands clear it, since the result then depends on what the file held.
// Addresses are passed over, not evaluated, so text counts whichever line it is meant for.
SedEdit sed_edit(std::string_view script) {
  SedEdit edit;
  std::size_t k = 0;
  // Reads past the end as a NUL, so the lookahead below needs no bounds checks of its own.
  const auto at = [&](std::size_t n) { return n < script.size() ? script[n] : '\0'; };
  // Text up to an unescaped `delimiter`, its escapes of it taken off; k
  // past the delimiter.
  const auto until = [&](char delimiter) {
    std::string out;
    while (k < script.size() && script[k] != delimiter) {
      if (script[k] == '\\' && k + 1 < script.size()) {
        const char e = script[++k];
        out.push_back(e == 'n' ? '\n' : e);
      } else {
        out.push_back(script[k]);
      }
      ++k;
    }
    // Steps over the delimiter, or one past the end when there was none; the main loop's "<" test
    // copes with that.
    ++k;
    return out;
  };
  const auto to_line_end = [&] {
    const std::size_t end = std::min(script.find('\n', k), script.size());
    const std::string_view text = script.substr(k, end - k);
    k = end + 1;
    return text;
  };
  while (k < script.size()) {
    const char c = script[k];
    if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '!' || c == ',' || c == '$' ||
        (c >= '0' && c <= '9') || c == '~') {
      ++k;
      continue;
    }
    if (c == '/') {  // an address
      ++k;
      until('/');
      continue;
    }
    ++k;
    if (c == 'a' || c == 'i' || c == 'c') {
      // "a\" then the text on the next line, or "a text" on its own.
      if (at(k) == '\\') ++k;
      if (at(k) == '\n') ++k;
      while (at(k) == ' ' || at(k) == '\t') ++k;
      // The text runs to the end of the line, so a ";" in it is text and not the next command. "$a
      // run; stop" appends "run; stop" and a newline.
      std::string text(to_line_end());
      text.push_back('\n');
      (c == 'i' ? edit.inserted : edit.appended) += text;
      edit.known = edit.known && c != 'c';
      continue;
    }
    edit.known = false;
    if (c == 's' || c == 'y') {
      // Whatever character follows the command is its delimiter, so "s|a|b|" reads like "s/a/b/".
      // A script that ends here, or a newline in this place, ends the reading.
      const char delimiter = at(k++);
      if (delimiter == '\0' || delimiter == '\n') break;
      until(delimiter);
      std::string replacement = until(delimiter);
      // The replacement is kept as a line of its own, as it may bring a command into the file:
      // "s/x/run me/" adds "run me". A "y" maps single characters and adds nothing. The flags are
      // then skipped so that they are not read as commands.
      if (c == 's') (edit.appended += replacement) += '\n';
      while (k < script.size() && script[k] != ';' && script[k] != '\n' && script[k] != '}') ++k;
    } else if (c == 'r' || c == 'R' || c == 'w' || c == 'W' || c == 'e' || c == ':' || c == 'b' || c == 't' ||
               c == 'T') {
      // File names, labels and commands to execute take the rest of the line, and their letters
      // would otherwise be read as sed commands.
      to_line_end();
    }
  }
  return edit;
}

// Gives the full key of a name as seen from the current folder. It stays relative while the line
// has not moved from where it began, and is empty when the folder is lost or ".." climbs past what
// is known. Plain names take the short way through plain_key(), which must agree with the longer
// one.
std::string WrittenFiles::key(std::string_view name) const {
  if (plain_path(name)) return plain_key(name);
  std::string key = file_key(name);
  if (key.empty()) return key;
  if (key.front() == '/' || key.front() == '~') return under(key.substr(0, 1), std::string_view(key).substr(1)).value_or("");
  if (!state_) return under("", key).value_or("");
  if (state_->lost) return {};
  return under(state_->folder.value_or(""), key).value_or("");
}

// Expects a name plain_path() accepted, so it is not empty and "/" is the one absolute start to
// test for. With folder "/srv/app", "x.sh" becomes "/srv/app/x.sh"; without a folder it is
// returned as it is.
std::string WrittenFiles::plain_key(std::string_view name) const {
  if (name.front() == '/' || !state_ || (!state_->lost && !state_->folder)) return std::string(name);
  if (state_->lost) return {};
  const std::string& folder = *state_->folder;
  std::string key;
  key.reserve(folder.size() + 1 + name.size());
  key += folder;
  if (!key.empty() && key.back() != '/') key.push_back('/');
  key += name;
  return key;
}

// Follows a change of folder. No value, an empty key or "-" makes the folder lost, and relative
// moves cannot mend that, but an absolute or home folder can. "cd /srv" then "cd app" gives
// "/srv/app".
void WrittenFiles::moved(std::optional<std::string_view> folder) {
  State& kept = state();
  // Relative to a folder not known, it stays not known.
  if (kept.lost && folder && !folder->empty() && folder->front() != '/' && folder->front() != '~' &&
      !folder->starts_with("$HOME/")) {
    return;
  }
  std::string to = folder ? file_key(*folder) : std::string();
  if (to.empty() || to == "-"sv) {
    kept.lost = true;
    return;
  }
  std::optional<std::string> at;
  if (to.front() == '/' || to.front() == '~') {
    at = under(to.substr(0, 1), std::string_view(to).substr(1));
  } else if (!kept.lost) {
    at = under(kept.folder.value_or(""), to);
  }
  // A folder past any real path's length is not followed: a line of many
  // relative cds would otherwise copy a growing name at each.
  static constexpr std::size_t kLongestFolder = 1024;
  // When lost, `folder` keeps its former value, so `lost` must be tested before it is used, as
  // key() and plain_key() do.
  kept.lost = !at || at->size() > kLongestFolder;
  if (!kept.lost) kept.folder = std::move(at);
}

// Walks `path` part by part from `at`, resolving "." and "..". From "/srv/app", "../x" first goes
// up to "/srv" and then gives "/srv/x". No value means ".." led somewhere unknown.
std::optional<std::string> WrittenFiles::under(std::string at, std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = std::min(path.find('/'), path.size());
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(std::min(slash + 1, path.size()));
    if (part.empty() || part == "."sv) continue;
    if (part == ".."sv) {
      // Up from where the line began, or from home, is not known here.
      if (at.empty() || at == "~"sv) return std::nullopt;
      // The root's parent is the root itself.
      if (at == "/"sv) continue;
      const std::size_t up = at.rfind('/');
      // Three cases: "app" has no slash and goes back to the empty starting folder, "/srv" keeps
      // its leading "/", and "/srv/app" is cut to "/srv".
      at.erase(up == std::string::npos ? 0 : up == 0 ? 1 : up);
      continue;
    }
    if (!at.empty() && at.back() != '/') at.push_back('/');
    at += part;
  }
  return at;
}

std::vector<std::string> unit_commands(std::string_view unit) {
  std::vector<std::string> out;
  while (!unit.empty()) {
    const std::size_t end = std::min(unit.find('\n'), unit.size());
    std::string_view line = unit.substr(0, end);
    unit.remove_prefix(std::min(end + 1, unit.size()));
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    // Takes in the whole Exec family, such as ExecStart and ExecStopPost, as each can run a
    // command.
    if (!line.starts_with("Exec")) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    line.remove_prefix(eq + 1);
    // Systemd allows these marks before the program's path, several at once, so "-/opt/x" gives
    // "/opt/x". An empty value yields no command.
    while (!line.empty() && (blank(line.front()) || among(line.substr(0, 1), {"-", "@", "+", "!", ":"}))) {
      line.remove_prefix(1);
    }
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

// Records one write. A missing `text` means the file is written but its content cannot be told. An
// empty key just sets `unnamed`, so no stored key is empty, which file() relies on when it takes a
// key's first character.
void WrittenFiles::wrote(std::string key, std::optional<std::string_view> text, bool append) {
  static constexpr std::size_t kMostFiles = 64;
  State& kept = state();
  if (key.empty()) {
    kept.unnamed = true;
    return;
  }
  std::vector<std::pair<std::string, std::optional<std::string>>>& files = kept.files;
  const auto known = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == key; });
  if (known == files.end()) {
    // Past 64 files new ones are not recorded, which bounds the searches made through the list;
    // files already in it are still updated.
    if (files.size() < kMostFiles) {
      // A key ending in "/" is no program word's file.
      if (const std::string_view base = base_of(key); !base.empty()) kept.bases |= base_bit(base);
      files.emplace_back(std::move(key), text ? std::optional<std::string>(*text) : std::nullopt);
    }
    return;
  }
  // Unknown content makes the whole file unknown, and appending to an unknown file leaves it so. A
  // plain overwrite makes it known again.
  if (!text) {
    known->second.reset();
  } else if (!append) {
    known->second = std::string(*text);
  } else if (known->second) {
    *known->second += *text;
  }
}

// Has three answers: null when no recorded file matches, a pointer to an empty optional when one
// was written with content unknown, and a pointer to the text otherwise.
const std::optional<std::string>* WrittenFiles::file(std::string_view name) const {
  if (!state_) return nullptr;
  const std::string key = this->key(name);
  if (key.empty()) return nullptr;
  const auto& files = state_->files;
  const auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == key; });
  if (it != files.end()) return &it->second;
  // A file named relative to where the line began is this one if it began
  // in the folder before that name: it may hold what the line wrote.
  if (key.front() == '/' || key.front() == '~') {
    for (const auto& [written, text] : files) {
      // If the line wrote "a/x.sh" and then names "/srv/a/x.sh", they match. The "/" before the
      // shared ending is required, so "/srv/ba/x.sh" does not.
      if (written.front() != '/' && written.front() != '~' && key.size() > written.size() &&
          key.ends_with(written) && key[key.size() - written.size() - 1] == '/') {
        return &text;
      }
    }
  }
  return nullptr;
}

const std::optional<std::string>* WrittenFiles::script(std::string_view name) const {
  if (const std::optional<std::string>* text = file(name)) return text;
  if (!state_ || !state_->patched || key(name).empty()) return nullptr;
  // Static, so the pointer outlives the call. It is no entry of the list, so the download() that
  // compares addresses finds no URL for it.
  static const std::optional<std::string> kNotKnown;
  return &kNotKnown;
}

void WrittenFiles::downloaded(std::string key, std::string url) {
  // The key is copied here because it is needed again below. The content stays unknown; just the
  // URL is kept, and a repeated download to the same key replaces it.
  wrote(key, std::nullopt, false);
  if (key.empty()) return;
  auto& downloads = state().downloads;
  const auto known = std::find_if(downloads.begin(), downloads.end(), [&](const auto& d) { return d.first == key; });
  if (known != downloads.end()) {
    known->second = std::move(url);
  } else if (downloads.size() < 16) {
    downloads.emplace_back(std::move(key), std::move(url));
  }
}

const std::string* WrittenFiles::download(std::string_view name) const {
  if (!state_ || state_->downloads.empty()) return nullptr;
  const std::string key = this->key(name);
  for (const auto& [file, url] : state_->downloads) {
    if (file == key) return &url;
  }
  return nullptr;
}

// Finds the URL for a result of file(), script() or on_path(). The entry is matched by address,
// not by content, so a copy of the text would find nothing.
const std::string* WrittenFiles::download(const std::optional<std::string>* text) const {
  if (!state_ || state_->downloads.empty() || !text) return nullptr;
  for (const auto& [key, written] : state_->files) {
    if (&written != text) continue;
    for (const auto& [file, url] : state_->downloads) {
      if (file == key) return &url;
    }
  }
  return nullptr;
}

std::vector<const std::pair<std::string, std::optional<std::string>>*> WrittenFiles::under_folder(
    std::string_view folder, std::string_view suffix) const {
  std::vector<const std::pair<std::string, std::optional<std::string>>*> out;
  if (!state_) return out;
  std::string at = key(folder);
  if (at == "."sv || at == "./"sv) at.clear();
  // The closing "/" keeps "/srv/app" from taking in "/srv/app2/x". With an empty folder key
  // nothing is added, and the suffix alone decides.
  if (!at.empty() && !at.ends_with('/')) at.push_back('/');
  for (const auto& file : state_->files) {
    if (file.first.starts_with(at) && file.first.ends_with(suffix)) out.push_back(&file);
  }
  return out;
}

// Adds the folders of a colon-separated search path for on_path() to look in. Parts known only at
// run time are passed over, as are those past the sixteenth kept folder.
void WrittenFiles::searched(std::string_view value) {
  static constexpr std::size_t kMostFolders = 16;
  while (!value.empty()) {
    const std::size_t colon = std::min(value.find(':'), value.size());
    const std::string_view part = value.substr(0, colon);
    value.remove_prefix(std::min(colon + 1, value.size()));
    // An empty part is the folder the shell is in.
    std::string folder = part.empty() ? key(".") : key(part);
    if (part.find(tokenize::kIndeterminate) != std::string_view::npos ||
        (state_ && state_->searched.size() == kMostFolders)) {
      continue;
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    state().searched.push_back(std::move(folder));
  }
}

// Finds a written file that a bare command word could start. Something must have been recorded
// before the call, as state_ is read without a test. The first match in order of writing is
// returned, not the first in order of search folders.
const std::optional<std::string>* WrittenFiles::on_path(std::string_view word) const {
  const std::vector<std::string>& searched = state_->searched;
  for (const auto& [key, text] : state_->files) {
    // The word holds no "/": a key whose base name it is, is the word or
    // ends in "/" and the word. Told by the key's end, as every command of a
    // long line asks this of every file: a search for the key's last "/"
    // would read each key whole.
    const bool base = key.size() == word.size() ? key == word
                                                : key.size() > word.size() &&
                                                      key[key.size() - word.size() - 1] == '/' && key.ends_with(word);
    if (!base) continue;
    // A key equal to the word has an empty folder, the one where the line began, which matches
    // just when searched() stored an empty folder. For "/usr/bin/x" the folder is "/usr/bin",
    // without its closing slash, as the stored ones are.
    const std::string_view folder =
        std::string_view(key).substr(0, key.size() == word.size() ? 0 : key.size() - word.size() - 1);
    if (among(folder, {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin", "~/bin",
                       "~/.local/bin"}) ||
        std::find(searched.begin(), searched.end(), folder) != searched.end()) {
      return &text;
    }
  }
  return nullptr;
}

}  // namespace orv_guard::detail
