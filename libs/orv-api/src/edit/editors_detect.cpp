/*
 * Finds the text editors on a computer and turns a program setting into a path. detect_editors()
 * tries a fixed table by the rules of the system named in DetectEnv, then adds Notepad on Windows
 * or matching desktop entries on Linux. resolve_program() takes a path, a desktop entry id or a
 * bare name, and the desktop scan uses it to confirm that an entry's program exists. Variables and
 * file checks come in through DetectEnv and FsProbe, so the path rules of each system do not
 * depend on the host.
 */
#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include "edit/editors_inner.hpp"
#include "orv_api/editors.hpp"
#include "orv_core/paths.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

extern char** environ;

namespace orv_api::editors {
namespace {

// A path below the folder that an environment variable names; an empty variable name marks an
// unused slot.
struct Candidate {
  std::string_view var;
  std::string_view sub;
};

// One row per editor. The arrays have fixed sizes, so unused places hold empty strings, which the
// search loops skip. Within an array the earlier candidate wins.
struct KnownEditor {
  std::string_view id;
  std::string_view name;  // a "be." name is a catalogue key
  std::array<Candidate, 3> windows;
  std::array<std::string_view, 1> mac;
  std::array<std::string_view, 2> linux_names;
};

constexpr std::string_view kCode = "Microsoft VS Code/Code.exe";
constexpr std::string_view kNpp = "Notepad++/notepad++.exe";

constexpr std::array<KnownEditor, 11> kKnown{{
    {"vscode", "Visual Studio Code",
     {{{"LOCALAPPDATA", "Programs/Microsoft VS Code/Code.exe"}, {"ProgramFiles", kCode}, {"ProgramFiles(x86)", kCode}}},
     {"Visual Studio Code.app"}, {"code", ""}},
    {"notepadpp", "Notepad++",
     {{{"ProgramFiles", kNpp}, {"ProgramFiles(x86)", kNpp}, {"LOCALAPPDATA", "Programs/Notepad++/notepad++.exe"}}},
     {""}, {"", ""}},
    {"sublime", "Sublime Text",
     {{{"ProgramFiles", "Sublime Text/sublime_text.exe"},
       {"ProgramFiles", "Sublime Text 3/sublime_text.exe"},
       {"ProgramFiles(x86)", "Sublime Text/sublime_text.exe"}}},
     {"Sublime Text.app"}, {"subl", "sublime_text"}},
    {"bbedit", "BBEdit", {}, {"BBEdit.app"}, {"", ""}},
    {"textedit", "TextEdit", {}, {"TextEdit.app"}, {"", ""}},
    {"gedit", "gedit", {}, {""}, {"gedit", ""}},
    {"gnome-text-editor", "be.api.editors.gnomeTextEditor", {}, {""}, {"gnome-text-editor", ""}},
    {"kate", "Kate", {}, {""}, {"kate", ""}},
    {"mousepad", "Mousepad", {}, {""}, {"mousepad", ""}},
    {"xed", "Xed", {}, {""}, {"xed", ""}},
    {"pluma", "Pluma", {}, {""}, {"pluma", ""}},
}};

// Compared with the whole base name, ignoring case, by is_terminal_editor().
constexpr std::array<std::string_view, 28> kTerminalEditors{
    "vim",   "vi",   "nvim", "neovim", "view",  "vimdiff", "gvim_nogui", "nano", "pico", "micro",
    "emacs-nox", "joe", "jed", "ne", "mcedit", "ed", "ex", "kak", "hx", "helix",
    "tilde", "fte", "nvi", "elvis", "rnano", "rvim", "e3", "vis"};

std::string display_name(std::string_view name) {
  if (name.starts_with("be.")) return orv_i18n::Msg(std::string(name)).render();
  return std::string(name);
}

// The Windows join: a backslash unless the base already ends in a separator.
std::string join_windows(std::string_view base, std::string_view sub) {
  std::string out(base);
  if (out.empty() || (out.back() != '\\' && out.back() != '/')) out.push_back('\\');
  out.append(sub);
  return out;
}

std::string text_of(const std::filesystem::path& p) { return orv_core::utf8::lossy(p.native()); }

// The desktop entries that offer to open plain text and whose program can be
// found, in folder order; an entry id seen in an earlier folder hides later ones.
void add_desktop_editors(const DetectEnv& env, const FsProbe& fs, std::vector<Detected>& out) {
  // Two separate filters: seen_ids holds the entry names met so far, programs the resolved paths
  // already listed, starting with the hits from the table.
  std::set<std::string> seen_ids;
  std::set<std::string> programs;
  for (const auto& d : out) programs.insert(d.path);
  for (const auto& dir : desktop_dirs(env)) {
    std::error_code ec;
    std::vector<std::string> names;
    // An error while opening or reading a folder ends only that folder; names gathered before it
    // are still used.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().native();
      if (inner::is_desktop_id(name)) names.push_back(std::move(name));
    }
    // Directory order is arbitrary; sorting keeps the result the same from run to run.
    std::ranges::sort(names);
    for (const auto& name : names) {
      // The name is claimed before the entry is read. An entry with Hidden=true in the user's own
      // folder therefore also hides the system entry of the same name.
      if (!seen_ids.insert(name).second) continue;
      auto entry = inner::read_desktop_entry(dir / name);
      if (!entry) continue;
      if (inner::desktop_value(*entry, "Type").value_or("") != "Application") continue;
      if (inner::desktop_value(*entry, "Hidden").value_or("") == "true") continue;
      const std::string mime = inner::desktop_value(*entry, "MimeType").value_or("");
      bool plain = false;
      // Splits at semicolons and compares whole parts: "text/html;text/plain;" matches,
      // "text/plain-x" does not. An empty value makes one pass with an empty part and ends.
      for (std::size_t pos = 0; pos <= mime.size();) {
        std::size_t end = mime.find(';', pos);
        if (end == std::string::npos) end = mime.size();
        if (std::string_view(mime).substr(pos, end - pos) == "text/plain") plain = true;
        pos = end + 1;
      }
      if (!plain) continue;
      // Only the program word matters here, so no file name is supplied.
      auto words = parse_desktop_exec(*entry, "");
      if (!words || words->empty()) continue;
      auto program = resolve_program((*words)[0], env, fs);
      // An editor the table found already is listed once, under its table name.
      if (!program || inner::is_desktop_id((*words)[0]) || programs.contains(text_of(*program))) continue;
      programs.insert(text_of(*program));
      std::string shown = inner::desktop_value(*entry, "Name").value_or("");
      // Takes off the eight characters of ".desktop": "gedit.desktop" is shown as "gedit".
      if (shown.empty()) shown = name.substr(0, name.size() - 8);
      // The entry's file name serves as both id and path; resolve_program() accepts it in that
      // form and finds the file again.
      out.push_back(Detected{name, std::move(shown), name});
    }
  }
}

}  // namespace

const FsProbe& FsProbe::real() {
  static const FsProbe probe{[](const std::string& p) { return inner::is_file(p); },
                             [](const std::string& p) { return inner::is_folder(p); }};
  return probe;
}

DetectEnv DetectEnv::current() {
  DetectEnv env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    // Skips entries without "=" and those with nothing before it.
    if (eq == std::string_view::npos || eq == 0) continue;
    env.vars.emplace(orv_core::utf8::lossy(entry.substr(0, eq)), orv_core::utf8::lossy(entry.substr(eq + 1)));
  }
  // Empty PATH parts would mean the current folder; programs are never taken
  // from there.
  if (const char* path = std::getenv("PATH")) {
    for (auto& part : orv_core::paths::split_list(path)) {
      if (!part.empty()) env.path_dirs.emplace_back(std::move(part));
    }
  }
  if (const char* home = std::getenv("HOME")) {
    env.home = std::filesystem::path(home);
  } else if (const char* profile = std::getenv("USERPROFILE")) {
    env.home = std::filesystem::path(profile);
  }
  env.os = DetectOs::Linux;
  return env;
}

// Tries the exact spelling first and then ignores case, since Windows variable names may be
// spelled "SystemRoot" or "SYSTEMROOT".
std::optional<std::string> DetectEnv::var(std::string_view name) const {
  if (auto it = vars.find(std::string(name)); it != vars.end()) return it->second;
  for (const auto& [key, value] : vars) {
    if (inner::ascii_iequal(key, name)) return value;
  }
  return std::nullopt;
}

// Each table row gives at most one result, in table order, so the order of kKnown is the order of
// the list.
std::vector<Detected> detect_editors(const DetectEnv& env, const FsProbe& fs) {
  std::vector<Detected> out;
  std::vector<std::filesystem::path> mac_roots{"/Applications", "/System/Applications",
                                               "/System/Applications/Utilities"};
  // The user's own folder comes last, so a bundle in a system folder is preferred.
  if (env.home) mac_roots.push_back(*env.home / "Applications");
  for (const auto& row : kKnown) {
    std::optional<std::string> hit;
    switch (env.os) {
      case DetectOs::Windows:
        for (const auto& c : row.windows) {
          if (c.var.empty()) continue;
          auto value = env.var(c.var);
          if (!value) continue;
          auto candidate = join_windows(*value, c.sub);
          if (fs.is_file(candidate)) {
            hit = std::move(candidate);
            // Leaves the candidate loop, not the switch; the first existing file wins.
            break;
          }
        }
        break;
      case DetectOs::MacOs:
        for (const auto bundle : row.mac) {
          // The break further in leaves only the loop over the roots, so the hit is tested here to
          // skip the remaining bundles.
          if (bundle.empty() || hit) continue;
          for (const auto& root : mac_roots) {
            auto candidate = text_of(root / std::string(bundle));
            if (fs.is_folder(candidate)) {
              hit = std::move(candidate);
              break;
            }
          }
        }
        break;
      case DetectOs::Linux:
        for (const auto name : row.linux_names) {
          // A name is looked for in the whole PATH before the next is tried: "subl" in the last
          // folder beats "sublime_text" in the first.
          if (name.empty() || hit) continue;
          for (const auto& dir : env.path_dirs) {
            auto candidate = text_of(dir / std::string(name));
            if (fs.is_file(candidate)) {
              hit = std::move(candidate);
              break;
            }
          }
        }
        break;
    }
    if (hit) out.push_back(Detected{std::string(row.id), display_name(row.name), std::move(*hit)});
  }
  if (env.os == DetectOs::Windows) {
    auto root = env.var("SystemRoot");
    if (!root) root = env.var("windir");
    // Notepad is listed on Windows even when its file is not found; the bare name is then left for
    // a PATH search.
    std::string path = "notepad.exe";
    if (root) {
      auto candidate = join_windows(*root, "System32/notepad.exe");
      if (fs.is_file(candidate)) path = std::move(candidate);
    }
    out.push_back(Detected{"notepad", display_name("be.api.editors.notepad"), std::move(path)});
  }
  // Comes after the table because the scan reads the hits in out to avoid listing a program twice.
  if (env.os == DetectOs::Linux) add_desktop_editors(env, fs, out);
  return out;
}

// The order is the precedence: add_desktop_editors() lets an entry in an earlier folder hide one
// of the same name later, so the user's own folder goes first.
std::vector<std::filesystem::path> desktop_dirs(const DetectEnv& env) {
  std::vector<std::filesystem::path> out;
  // Empty or relative XDG folders are ignored, as the base-directory rules
  // say: they would read entries from the current folder.
  auto absolute = [](const std::optional<std::string>& v) { return v && !v->empty() && v->front() == '/'; };
  if (auto data_home = env.var("XDG_DATA_HOME"); absolute(data_home)) {
    out.push_back(std::filesystem::path(*data_home) / "applications");
  } else if (env.home) {
    out.push_back(*env.home / ".local/share/applications");
  }
  std::string dirs = env.var("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
  for (const auto& part : orv_core::paths::split_list(dirs)) {
    if (!part.empty() && part.front() == '/') out.push_back(std::filesystem::path(part) / "applications");
  }
  if (env.home) out.push_back(*env.home / ".local/share/flatpak/exports/share/applications");
  out.emplace_back("/var/lib/flatpak/exports/share/applications");
  return out;
}

// Keeps the order of PATHEXT, lowers the case and ignores parts without a leading dot. The fixed
// list applies when nothing usable is left.
std::vector<std::string> pathext_of(const DetectEnv& env) {
  std::vector<std::string> out;
  if (auto value = env.var("PATHEXT")) {
    for (const auto& part : orv_core::paths::split_list(*value, ';')) {
      if (!part.empty() && part.front() == '.') out.push_back(inner::lower(part));
    }
  }
  if (out.empty()) out = {".exe", ".cmd", ".bat", ".com"};
  return out;
}

// Folder order comes before extension order. With "code" and ".exe", ".cmd", the first folder is
// tried for "code", "code.exe" and "code.cmd" before the second is looked at. A name that has an
// extension, like "code.cmd", is tried only as it stands.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  const std::vector<std::filesystem::path>& dirs,
                                                  bool windows, const std::vector<std::string>& exts,
                                                  const FsProbe& fs) {
  // A leading dot alone is no extension; a trailing dot is an empty one.
  const bool has_ext = name.size() > 1 && name.find('.', 1) != std::string_view::npos;
  for (const auto& dir : dirs) {
    if (!windows) {
      auto candidate = dir / std::string(name);
      if (fs.is_file(candidate.native())) return candidate;
      continue;
    }
    const auto base = join_windows(text_of(dir), name);
    if (fs.is_file(base)) return std::filesystem::path(base);
    if (has_ext) continue;
    for (const auto& ext : exts) {
      auto candidate = base + ext;
      if (fs.is_file(candidate)) return std::filesystem::path(candidate);
    }
  }
  return std::nullopt;
}

// The form of the text picks one branch, and a miss there does not fall through to the PATH
// search. Text with a slash or backslash is checked as a path, a Linux desktop id is looked up in
// the desktop folders, and the rest is searched on PATH.
std::expected<std::filesystem::path, LaunchError> resolve_program(std::string_view program,
                                                                  const DetectEnv& env,
                                                                  const FsProbe& fs) {
  const std::string text(orv_core::utf8::trim_white_space(program));
  const std::unexpected<LaunchError> not_found(LaunchError{LaunchErrorKind::NotFound, {}});
  // A NUL would cut the path short in system calls, so such text is never looked up.
  if (text.empty() || text.find('\0') != std::string::npos) return not_found;
  if (text.find('/') != std::string::npos || text.find('\\') != std::string::npos) {
    // A macOS bundle is a folder, which the file check below would refuse.
    if (env.os == DetectOs::MacOs && text.ends_with(".app") && fs.is_folder(text)) return std::filesystem::path(text);
    if (fs.is_file(text)) return std::filesystem::path(text);
    return not_found;
  }
  // Covers drive-relative text such as "C:tool.exe", which has no separator but is not a bare name
  // either.
  if (env.os == DetectOs::Windows && text.find(':') != std::string::npos) {
    if (fs.is_file(text)) return std::filesystem::path(text);
    return not_found;
  }
  if (env.os == DetectOs::Linux && inner::is_desktop_id(text)) {
    // An entry counts only when the program of its Exec line can be found.
    auto file = inner::find_desktop_entry(text, env);
    if (!file) return not_found;
    auto entry = inner::read_desktop_entry(*file);
    auto words = entry ? parse_desktop_exec(*entry, "") : std::nullopt;
    // An Exec line that names another desktop entry is refused, which keeps the recursion below to
    // a single step.
    if (!words || words->empty() || inner::is_desktop_id((*words)[0])) return not_found;
    if (!resolve_program((*words)[0], env, fs)) return not_found;
    // The result is the entry file, not its program; the program was resolved only to prove that
    // it can be found.
    return *file;
  }
  auto found = find_on_path(text, env.path_dirs, env.os == DetectOs::Windows, pathext_of(env), fs);
  if (!found) return not_found;
  return *found;
}

// Works on the text alone and touches no file. "/usr/bin/vim" is reduced to "vim", and
// "C:\tools\NVIM.EXE" to "NVIM", which matches because case is ignored.
bool is_terminal_editor(std::string_view program) {
  std::string_view name = program;
  if (const auto sep = name.find_last_of("/\\"); sep != std::string_view::npos) name.remove_prefix(sep + 1);
  // Only the three Windows program extensions are removed: for "nvim.exe" 8 - 4 - 1 gives 3 and
  // "nvim" remains, while "vim.basic" keeps its ending and does not match.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && name.size() - dot - 1 == 3) {
    const auto ext = name.substr(dot + 1);
    if (inner::ascii_iequal(ext, "bat") || inner::ascii_iequal(ext, "cmd") || inner::ascii_iequal(ext, "exe"))
      name = name.substr(0, dot);
  }
  return std::ranges::any_of(kTerminalEditors, [&](std::string_view t) { return inner::ascii_iequal(name, t); });
}

}  // namespace orv_api::editors
