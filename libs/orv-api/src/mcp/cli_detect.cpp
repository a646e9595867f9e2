// Finding an AI command-line tool, checking that it can run, and reading its
// version.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// Programs have to declare this themselves under POSIX. read_version walks it up to its null end
// to build the environment of the tool it runs.
extern char** environ;

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>

#include "orv_api/mcp/cli.hpp"
#include "orv_core/paths.hpp"
#include "orv_core/spawn.hpp"
#include "orv_core/utf8.hpp"
#include "orv_diag/log.hpp"
#include "orv_diag/redact.hpp"

namespace orv_api::mcp::cli {

namespace fs = std::filesystem;

namespace {

// Handed to run_capture as its read size. Eighty UTF-8 characters take at most 80 * 4 = 320 bytes,
// so the longest text that version_text keeps fits in it.
constexpr std::size_t kVersionRead = 512;
constexpr std::size_t kVersionChars = 80;
// Most read of a configuration file, a shim or a "#!" line.
constexpr std::size_t kScriptRead = 64 * 1024;

// `base` is the file name looked for in the search folders, and the name a user's own path must
// have, with or without ".js". Both views point at string literals, so copies of this stay valid.
struct KindInfo {
  std::string_view base;
  std::string_view marker;  // the version series this program pairs with
};

// A kind that matches neither test gets the gemini row, so this can't be used to reject an unknown
// kind; known_kind is the test for that.
KindInfo info_of(std::string_view kind) {
  if (kind == "claude-code") return {"claude", "2.1."};
  if (kind == "codex") return {"codex", "0.167."};
  return {"gemini", "0.72."};
}

// stat follows links, so a link to a script counts as a regular file, while a dangling link or an
// unreadable folder gives false.
bool is_regular(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Returns at most `n` bytes. A file that can't be opened gives an empty string, which callers then
// treat like a file with no known start.
std::string head(const fs::path& p, std::size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return out;
}

// An executable image or script: the execute bit and an ELF or "#!" start.
bool looks_runnable(const fs::path& p) {
  // Folders can carry the execute bit too, so callers test is_regular before they come here.
  if (::access(p.c_str(), X_OK) != 0) return false;
  const std::string h = head(p, 4);
  // The literal is in two pieces because "E" is a hex digit: written as one, it would become part
  // of the \x escape.
  return h == "\x7f" "ELF" || h.starts_with("#!");
}

// Changes ASCII letters only and ignores the locale, so the bytes of longer UTF-8 characters pass
// through as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The non-runnable file that a broken npm install of the claude package
// leaves where its program should be.
bool npm_placeholder_near(const fs::path& file) {
  // Covers two npm layouts: node_modules beside the program, and lib/node_modules beside its
  // folder. For /usr/local/bin/claude the second root is /usr/local/lib/node_modules. The stem is
  // compared, so "claude.exe" and "claude.js" count as well.
  const fs::path dir = file.parent_path();
  if (dir.empty() || lower(file.stem().string()) != "claude") return false;
  std::vector<fs::path> roots{dir / "node_modules"};
  // The root folder is its own parent, which the comparison catches.
  if (dir.has_parent_path() && dir.parent_path() != dir) roots.push_back(dir.parent_path() / "lib" / "node_modules");
  for (const auto& root : roots) {
    const fs::path candidate = root / "@anthropic-ai" / "claude-code" / "bin" / "claude.exe";
    // Both halves matter: a package file that is absent says nothing about the install, and one
    // that can run is a good install.
    if (is_regular(candidate) && !looks_runnable(candidate)) return true;
  }
  return false;
}

constexpr std::string_view kTarget = "mcp.cli";

// The series marker as a version of its own: "12.1.0" is not of "2.1.".
bool has_marker(std::string_view text, std::string_view marker) {
  // A hit right after a digit is passed over and the search goes on one character later. With the
  // marker "2.1.", "v2.1.7" matches at 1, and "12.1.0 2.1.3" is refused at 1 but matches at 7.
  for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    if (at == 0 || text[at - 1] < '0' || text[at - 1] > '9') return true;
  }
  return false;
}

// A set `text` means the tool was run and its output taken, even when that text is empty;
// has_marker then finds nothing in it.
struct Version {
  std::optional<std::string> text;
  std::string_view problem;  // when no text
  std::string error;
};

// The first line of the output, without control characters, at most 80
// characters.
std::string version_text(std::string_view out) {
  // `first` is a view into this string, so the string has to live until the loop is done. Invalid
  // bytes are replaced here, which lets the loop trust the lead byte for a character's length.
  const std::string text = orv_core::utf8::lossy(out);
  std::string_view first(text);
  if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
  std::string kept;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < first.size() && chars < kVersionChars;) {
    const auto c = static_cast<unsigned char>(first[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Keeps the last character from reaching past the end of the line.
    len = std::min(len, first.size() - i);
    const std::string_view ch = first.substr(i, len);
    i += len;
    const bool c0 = len == 1 && (c < 0x20 || c == 0x7f);
    // Controls U+0080 to U+009F are the byte pairs C2 80 to C2 9F. Dropped characters don't count
    // towards the 80. Of a colour code only the escape byte goes: ESC"[1m2.1.5" becomes
    // "[1m2.1.5", in which has_marker still finds "2.1." because "m" is not a digit.
    const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(ch[1]) >= 0x80 &&
                    static_cast<unsigned char>(ch[1]) <= 0x9f;
    if (c0 || c1) continue;
    kept += ch;
    ++chars;
  }
  return kept;
}

// The arguments as one line for the log, in the order read_version passes them, with secrets
// masked before the text leaves this function.
std::string joined_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += orv_core::utf8::lossy(a);
  }
  out += out.empty() ? "--version" : " --version";
  return orv_diag::redact::secrets(out);
}

// Resolves the file with program_for, runs the result with "--version" under an adjusted PATH, and
// cleans up the first line of what it printed. The exit code is logged but doesn't decide the
// outcome: a tool that prints its version and exits with an error still has one.
Version read_version(const fs::path& file, const Search& search, std::chrono::milliseconds limit) {
  const std::string exe = orv_core::utf8::lossy(file.string());
  auto program = program_for(file, search);
  if (!program) {
    orv_diag::warn(kTarget, "CLI version check: no runnable program", {{"exe", exe}, {"problem", program.error()}});
    return {std::nullopt, program.error(), {}};
  }
  const auto started = std::chrono::steady_clock::now();
  // For a node script this becomes node, the options from its "#!" line, the script's real path,
  // then "--version"; for another program, just the file and "--version".
  std::vector<std::string> argv{program->program.string()};
  argv.insert(argv.end(), program->args.begin(), program->args.end());
  argv.emplace_back("--version");
  // The tool's own folder first on PATH, for what it starts in turn.
  const char* current = std::getenv("PATH");
  // Nothing comes back when the folder's name can't be put in a PATH; the inherited PATH then goes
  // through unchanged.
  const auto path = path_with(file.parent_path(), current ? std::optional<std::string>(current) : std::nullopt);
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    // The inherited PATH is left out only when a new one follows. With two PATH entries it would
    // be up to the child which one it reads.
    if (!path || !std::string_view(*e).starts_with("PATH=")) vars.emplace_back(*e);
  }
  if (path) vars.push_back("PATH=" + *path);
  // These pointers lead into the strings of `vars`, so they are taken after its last push_back,
  // and `vars` must stay unchanged until the run is over.
  std::vector<const char*> envp;
  for (const auto& v : vars) envp.push_back(v.c_str());
  envp.push_back(nullptr);

  const std::string prog = orv_core::utf8::lossy(program->program.string());
  const std::string args = joined_args(program->args);
  auto ran = orv_core::spawn::run_capture(argv, limit, kVersionRead, &envp);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (!ran) {
    orv_diag::warn(kTarget, "CLI version check: could not start",
                   {{"exe", prog}, {"args", args}, {"error", ran.error().text},
                    {"took_ms", static_cast<std::int64_t>(took.count())}});
    return {std::nullopt, "notExecutable", ran.error().text};
  }
  // A tool that printed its version and then hangs still has its version.
  if (ran->out.empty() && ran->timed_out) {
    orv_diag::warn(kTarget, "CLI version check: timed out",
                   {{"exe", prog}, {"args", args}, {"limit_ms", static_cast<std::int64_t>(limit.count())}});
    return {std::nullopt, "versionTimeout", {}};
  }
  orv_diag::event(orv_diag::EventLevel::Debug, kTarget, "CLI version check finished",
                  {{"exe", prog}, {"args", args}, {"code", static_cast<std::int64_t>(ran->exit_code)},
                   {"took_ms", static_cast<std::int64_t>(took.count())}});
  return {version_text(ran->out), {}, {}};
}

// Numbers of an nvm version folder name ("v20.11.1"); nothing when not one.
std::optional<std::vector<std::uint64_t>> version_numbers(std::string_view name) {
  while (name.starts_with('v')) name.remove_prefix(1);
  std::vector<std::uint64_t> out;
  while (true) {
    const auto dot = name.find('.');
    const std::string_view part = name.substr(0, dot);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // One bad part rejects the whole name: an empty one ("20..1", "20."), one with other
    // characters ("20.x", "0-rc") or a number too large for 64 bits.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    out.push_back(n);
    if (dot == std::string_view::npos) return out;
    name.remove_prefix(dot + 1);
  }
}

// The bin folder of every version installed under nvm's folder, newest first.
std::vector<fs::path> nvm_bins(const fs::path& nvm_dir) {
  const fs::path root = nvm_dir / "versions" / "node";
  std::vector<std::pair<std::vector<std::uint64_t>, fs::path>> found;
  DIR* dir = ::opendir(root.c_str());
  // A missing nvm folder is the normal case where nvm isn't installed, and simply adds no folders.
  if (!dir) return {};
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = orv_core::utf8::lossy(e->d_name);
    if (name == "." || name == "..") continue;
    // Other names, such as aliases, are passed over. Whether "bin" exists isn't checked; the later
    // search finds no program there if it doesn't.
    if (auto numbers = version_numbers(name)) found.emplace_back(std::move(*numbers), root / e->d_name / "bin");
  }
  ::closedir(dir);
  // Compared number by number, so v20.11.1 comes before v20.9.0, which a comparison of the names
  // as text would reverse.
  std::ranges::stable_sort(found, [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// PATH as Windows splits it: ";" between entries, a double-quoted stretch
// may hold ";", the quotes dropped.
std::vector<std::string> split_windows_list(std::string_view value) {
  // Starts with one entry so that back() is valid from the first character. An empty value
  // therefore gives one empty entry, which the searches skip as not absolute.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') {
      // A quote may open or close anywhere in an entry: a"b;c"d;e gives ab;cd and e. After an
      // unclosed quote the rest is one entry.
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// The "prefix" that npm's user configuration sets, "~/" meaning the home
// folder; nothing when the file is absent or sets none. The last one counts,
// as npm reads it.
std::optional<std::string> npmrc_prefix(const fs::path& file, const std::string& home) {
  if (!is_regular(file)) return std::nullopt;
  // The extra byte tells a file of exactly 65536 bytes, which is complete, from a longer one that
  // has been cut.
  std::string text = head(file, kScriptRead + 1);
  // Cut at the limit: the line the cut falls in is not read at all.
  if (text.size() > kScriptRead) {
    const auto nl = text.rfind('\n', kScriptRead - 1);
    text.resize(nl == std::string::npos ? 0 : nl + 1);
  }
  std::optional<std::string> found;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    auto trim = [](std::string_view v) {
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
      return v;
    };
    line = trim(line);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || line.starts_with(';') || line.starts_with('#')) continue;
    // The whole key has to match, so a longer key that merely begins with "prefix" is ignored.
    if (trim(line.substr(0, eq)) != "prefix") continue;
    std::string_view value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // An empty value doesn't clear a prefix set on an earlier line.
    if (value.empty()) continue;
    // Dropping just the "~" keeps the slash: with the home folder /home/u, "~/.npm" becomes
    // /home/u/.npm.
    found = value.starts_with("~/") ? home + std::string(value.substr(1)) : std::string(value);
  }
  return found;
}

// Compares the text of the paths without touching the disk: "/usr/bin/" and "/usr/./bin" are the
// same, but a link and the folder it leads to are not.
bool same_dir(const fs::path& a, const fs::path& b) {
  auto norm = [](fs::path p) {
    p = p.lexically_normal();
    // The normal form keeps a trailing slash, which shows as an empty file name; taking the parent
    // removes it. The root folder has to stay as it is.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
  };
  return norm(a) == norm(b);
}

}  // namespace

// Collects the folders in order of preference, since detect_one and search_node take the first
// match and read `path_dirs` before `extra_dirs`. Folders are neither checked for existence nor
// freed of duplicates; the searches cope with both.
Search Search::from(Platform platform, const orv_core::envvar::Lookup& env) {
  const bool windows = platform == Platform::windows;
  auto var = [&](const char* name) { return env(name); };
  Search s;
  if (auto path = var("PATH")) {
    auto entries = windows ? split_windows_list(*path) : orv_core::paths::split_list(*path);
    for (auto& entry : entries) s.path_dirs.emplace_back(std::move(entry));
  }
  const auto home = var("HOME");
  const auto user_home = home ? home : var("USERPROFILE");
  if (user_home) {
    const fs::path h(*user_home);
    for (const auto& rel : {fs::path(".local/bin"), fs::path(".claude/local"), fs::path(".npm-global/bin"),
                            fs::path(".local/share/npm/bin")}) {
      s.extra_dirs.push_back(h / rel);
    }
  }
  // npm's own prefix: the global installs' programs are in its "bin" folder,
  // on Windows in the prefix itself.
  std::optional<std::string> prefix = var("NPM_CONFIG_PREFIX");
  // An empty value counts as unset, so the next source is tried: the upper-case variable, the
  // lower-case one, then .npmrc in the home folder.
  if (!prefix || prefix->empty()) prefix = var("npm_config_prefix");
  if ((!prefix || prefix->empty()) && user_home) prefix = npmrc_prefix(fs::path(*user_home) / ".npmrc", *user_home);
  if (prefix && !prefix->empty()) s.extra_dirs.push_back(windows ? fs::path(*prefix) : fs::path(*prefix) / "bin");
  if (windows) {
    if (auto appdata = var("APPDATA")) s.extra_dirs.push_back(fs::path(*appdata) / "npm");
    if (auto link = var("NVM_SYMLINK")) s.extra_dirs.emplace_back(*link);
    if (auto local = var("LOCALAPPDATA")) s.extra_dirs.push_back(fs::path(*local) / "Volta" / "bin");
  } else if (auto nvm_bin = var("NVM_BIN"); nvm_bin && !nvm_bin->empty()) {
    // The version nvm has active goes ahead of the installed ones that nvm_bins adds further down.
    s.extra_dirs.emplace_back(*nvm_bin);
  }
  if (auto volta = var("VOLTA_HOME"); volta && !volta->empty()) s.extra_dirs.push_back(fs::path(*volta) / "bin");
  if (home) {
    s.extra_dirs.push_back(fs::path(*home) / ".volta" / "bin");
    s.extra_dirs.push_back(fs::path(*home) / ".bun" / "bin");
  }
  // A set NVM_DIR replaces the default ~/.nvm; the two are not both searched.
  const auto nvm_dir = var("NVM_DIR");
  if (nvm_dir && !nvm_dir->empty()) {
    for (auto& bin : nvm_bins(*nvm_dir)) s.extra_dirs.push_back(std::move(bin));
  } else if (home) {
    for (auto& bin : nvm_bins(fs::path(*home) / ".nvm")) s.extra_dirs.push_back(std::move(bin));
  }
  if (!windows) {
    s.extra_dirs.emplace_back("/usr/local/bin");
    s.extra_dirs.emplace_back("/opt/homebrew/bin");
  }
  return s;
}

Search Search::from_env() { return from(Platform::unix_like, orv_core::envvar::process_env); }

// A new kind has to be added here, in info_of and in inject::plan, each of which compares the
// names for itself.
bool known_kind(std::string_view kind) { return kind == "claude-code" || kind == "codex" || kind == "gemini"; }

// Works in three steps: choose a file, from the user's path or by searching; check with
// program_for that it resolves to something runnable; then, if allowed, run it for its version.
// Each step can end early with a "problem" in the result.
Json detect_one(std::string_view kind, const std::optional<std::string>& user_path, const Search& search,
                bool allowed, std::chrono::milliseconds limit) {
  // "manualOnly" stays in the result on the ways out before the version is read; after that it is
  // replaced by "supported" or "versionOutOfRange".
  Json out{{"kind", kind}, {"found", false}, {"autoConnect", "manualOnly"}, {"allowed", allowed}};
  const KindInfo info = info_of(kind);
  const bool user = user_path && !user_path->empty();
  fs::path chosen;

  if (!user) {
    // Files with the right name that program_for refused. The list also stops a folder that
    // appears twice in the search from being checked and reported twice.
    std::vector<fs::path> rejected;
    std::optional<fs::path> working;
    for (const auto* dirs : {&search.path_dirs, &search.extra_dirs}) {
      for (const auto& dir : *dirs) {
        // A relative or empty entry would depend on the current folder of this process.
        if (!dir.is_absolute()) continue;
        const fs::path candidate = dir / info.base;
        if (!is_regular(candidate) || std::ranges::find(rejected, candidate) != rejected.end()) continue;
        // A broken install early in the search doesn't hide a working one further on.
        if (program_for(candidate, search)) {
          working = candidate;
          break;
        }
        rejected.push_back(candidate);
      }
      // The break above leaves only the inner loop; without this one the extra folders would still
      // be searched and could replace the match.
      if (working) break;
    }
    if (working) {
      if (!rejected.empty()) {
        Json skipped = Json::array();
        for (const auto& r : rejected) skipped.push_back(orv_core::utf8::lossy(r.string()));
        out["skipped"] = std::move(skipped);
      }
      chosen = *working;
    } else if (!rejected.empty()) {
      // With nothing working, the first refused file is shown, so the user learns of an install
      // with a problem and not that there is none.
      chosen = rejected.front();
    } else {
      out["problem"] = "notFound";
      return out;
    }
  } else {
    const fs::path p(*user_path);
    // "found" stays false for a refused path, and no search follows: a path the user set is never
    // replaced by another program.
    auto refuse = [&](std::string_view problem) {
      out["problem"] = problem;
      out["userPath"] = true;
      return out;
    };
    // Filled by the stat at the end of the next condition, so its type can be read once that
    // condition has let the path through.
    struct stat st{};
    // A path that is not UTF-8 could be neither stored in the settings nor shown.
    if (!orv_core::utf8::is_valid(*user_path) || !p.is_absolute() || ::stat(p.c_str(), &st) != 0) {
      return refuse("notFound");
    }
    const std::string name = lower(p.filename().string());
    // Tests the name of the path as given, not of a link's target. For codex, "Codex" and
    // "codex.js" pass, "codex.sh" doesn't.
    if (name != info.base && name != std::string(info.base) + ".js") return refuse("nameNotAllowed");
    if (!S_ISREG(st.st_mode)) return refuse("notExecutable");
    chosen = p;
  }

  // From here on "found" is true even when a problem is added: the file exists, whatever is wrong
  // with it.
  out["found"] = true;
  out["path"] = orv_core::utf8::lossy(chosen.string());
  if (user) out["userPath"] = true;
  // Only a broken install ends here; another failure of program_for goes on to the policy test.
  if (auto program = program_for(chosen, search); !program && program.error() == "brokenInstall") {
    out["problem"] = "brokenInstall";
    return out;
  }
  // Set ahead of the policy test, so it is there even when the tool may not be run.
  if (kind == "gemini") out["needsTrustHint"] = true;

  // The steps before this only read files. Nothing of the tool is executed until this test has
  // passed.
  if (!allowed) {
    out["problem"] = "policy";
    return out;
  }
  const Version v = read_version(chosen, search, limit);
  if (!v.text) {
    out["problem"] = v.problem;
    if (!v.error.empty()) out["error"] = v.error;
    out["autoConnect"] = "versionOutOfRange";
    return out;
  }
  // For claude-code, "2.1.30" is supported and "2.0.5" is out of range.
  out["autoConnect"] = has_marker(*v.text, info.marker) ? "supported" : "versionOutOfRange";
  out["version"] = *v.text;
  return out;
}

// Nothing means the file isn't a node script; an empty list means it is one without options.
// Callers rely on that difference. A first line with no newline within the 64 KiB read counts as
// no script.
std::optional<std::vector<std::string>> node_options(const fs::path& file) {
  const std::string text = head(file, kScriptRead);
  const auto nl = text.find('\n');
  if (!text.starts_with("#!") || nl == std::string::npos) return std::nullopt;
  std::vector<std::string> words;
  // The text starts with "#!", so the newline is at 2 or later and the length can't go below zero.
  std::string_view line(text.data() + 2, nl - 2);
  while (!line.empty()) {
    // The carriage return counts as a blank, so a script with Windows line ends still gives "node"
    // and not "node\r".
    const auto start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = std::min(line.find_first_of(" \t\r"), line.size());
    words.emplace_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  std::size_t at = 0;
  if (!words.empty() && fs::path(words[0]).filename() == "env") {
    // env's own options ("-S" splits the rest) and variable settings.
    at = 1;
    while (at < words.size() && (words[at].starts_with('-') || words[at].find('=') != std::string::npos)) ++at;
    if (at < words.size() && words[at] != "node") return std::nullopt;
  } else if (words.empty() || fs::path(words[0]).filename() != "node") {
    return std::nullopt;
  }
  if (at >= words.size()) return std::nullopt;
  return std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end());
}

// Turns a tool's file into what has to be started. A node script becomes node with the script as
// last argument, so it runs even when node isn't on PATH; anything else is started as it is. The
// result is then checked for being runnable.
std::expected<Program, std::string> program_for(const fs::path& file, const Search& search) {
  Program out{file, {}};
  if (auto options = node_options(file)) {
    const auto node = search_node(search, file.parent_path());
    if (!node) return std::unexpected(std::string("notExecutable"));
    std::error_code ec;
    // npm's entry in a bin folder is usually a link. This gives the script's real path and fails
    // when the link's target is gone.
    fs::path script = fs::canonical(file, ec);
    if (ec) return std::unexpected(std::string("brokenInstall"));
    out.program = *node;
    out.args = std::move(*options);
    out.args.push_back(script.string());
  }
  // For a node script the execute test falls on node, so the script itself may lack the execute
  // bit. The script was added last, which is why args.back() is the one tested.
  const bool broken = !is_regular(out.program) || !looks_runnable(out.program) || npm_placeholder_near(file) ||
                      npm_placeholder_near(out.program) || (!out.args.empty() && !is_regular(out.args.back()));
  if (broken) return std::unexpected(std::string("brokenInstall"));
  return out;
}

// The tool's own folder comes first, so a tool gets the node installed beside it before one from
// PATH. This tests only for a regular file; program_for checks that it can run.
std::optional<fs::path> search_node(const Search& search, const fs::path& near) {
  auto node_in = [](const fs::path& dir) -> std::optional<fs::path> {
    if (!dir.is_absolute()) return std::nullopt;
    fs::path p = dir / "node";
    return is_regular(p) ? std::optional(std::move(p)) : std::nullopt;
  };
  if (auto p = node_in(near)) return p;
  for (const auto* dirs : {&search.path_dirs, &search.extra_dirs}) {
    for (const auto& dir : *dirs) {
      if (auto p = node_in(dir)) return p;
    }
  }
  return std::nullopt;
}

// Puts `dir` in front unless it is already listed: /opt/t/bin and "/usr/bin:/bin" give
// "/opt/t/bin:/usr/bin:/bin". A folder already present keeps its place, even at the end.
std::optional<std::string> path_with(const std::optional<fs::path>& dir, const std::optional<std::string>& current) {
  std::vector<std::string> entries;
  if (current) entries = orv_core::paths::split_list(*current);
  // An empty PATH entry means the current folder and is never taken for `dir`.
  if (dir && std::ranges::none_of(entries, [&](const std::string& e) { return !e.empty() && same_dir(e, *dir); })) {
    // A folder holding ":" can't be written into PATH.
    if (dir->string().find(':') != std::string::npos) return std::nullopt;
    if (current && !current->empty()) {
      entries.insert(entries.begin(), dir->string());
    } else {
      // Replaces the list, because an empty entry left over from an empty PATH would put the
      // current folder on it.
      entries = {dir->string()};
    }
  }
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ':';
    out += entries[i];
  }
  return out;
}

// Tells which inherited variables a tool must not receive, in any letter case. prepare applies it
// before it sets its own VARNHELM_ variables, which would otherwise be dropped as well.
bool env_removed(std::string_view name) {
  const std::string n = lower(name);
  return (n.size() >= 9 && n.starts_with("varnhelm_")) || n == "ssh_auth_sock" || n == "ssh_agent_pid";
}

}  // namespace orv_api::mcp::cli
