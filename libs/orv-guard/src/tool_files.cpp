/*
 * Works out which file a build or task tool takes its commands from, and reads those commands out
 * of the file's text. tool_reads turns a program and its arguments into a ToolRead: a kind,
 * candidate names and, for some kinds, script names or a command prefix. The text is handed in
 * from outside, and file_commands picks a reader by the ToolRead's kind, which appends to the
 * lines of one FileCommands. The readers scan for known patterns instead of parsing a whole
 * language, and set whole to false at commands they meet but cannot read. scripts_set turns "npm
 * pkg set" arguments into text that the package.json reader understands.
 */
#include "tool_files.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "given_texts.hpp"
#include "orv_core/json.hpp"
#include "orv_core/shell_quote.hpp"
#include "word_tests.hpp"

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;

// Gives a view into the same characters, so the result lives no longer than its source. '\r'
// counts as a blank so that lines of a CRLF file lose it; '\n' does not, since callers pass pieces
// of a single line.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Counts characters, so a tab weighs the same as one space. A line of blanks gives its full
// length.
std::size_t indent_of(std::string_view line) {
  std::size_t k = 0;
  while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
  return k;
}

// The lines are views into text, which has to outlive them. A final newline adds no empty line,
// while empty lines in between are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    out.push_back(text.substr(0, end));
    // A last line without a newline has end at text.size(), so end + 1 would remove more than is
    // there; the min empties the text and ends the loop.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

// The value of an option among the arguments: "-f X", "-fX" (a one-letter
// option), "--file X" or "--file=X".
std::optional<std::string> value_of(const std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
  // Later matches overwrite earlier ones, so the last one wins: {"-C", "a", "-Cb"} gives "b".
  // Nothing comes back when the option is absent or stands last with no word after it.
  std::optional<std::string> out;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    // Words after "--" are operands even when they look like options.
    if (a == "--"sv) break;
    for (const std::string_view name : names) {
      if (a == name) {
        // Stepping k over the value keeps it from being tested as an option itself: in "-f -C" the
        // value of -f is "-C".
        if (k + 1 < args.size()) out = args[++k];
        break;
      }
      // Asking for '=' right behind the name keeps "--file" from matching "--filename=x". The size
      // test comes first so that a[name.size()] is in range.
      if (name.starts_with("--") && a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=') {
        out = std::string(a.substr(name.size() + 1));
        break;
      }
      // Applies to names of two characters, so "-fmain.mk" gives "main.mk" for "-f".
      if (name.size() == 2 && !name.starts_with("--") && a.size() > 2 && a.starts_with(name) && a[1] != '-') {
        out = std::string(a.substr(2));
        break;
      }
    }
  }
  return out;
}

bool has_any(const std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return among(a, names); });
}

// The words that are no option, the options in `valued` taking the next.
std::vector<std::string> operands(const std::vector<std::string>& args, std::initializer_list<std::string_view> valued) {
  // An option not in `valued` is dropped alone, so one that takes a separate value has to be
  // listed or its value is returned as an operand: {"-C", "d", "all"} gives {"all"} with "-C"
  // listed and {"d", "all"} without.
  std::vector<std::string> out;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    if (a == "--"sv) {
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(k) + 1, args.end());
      break;
    }
    if (option(a)) {
      // Matches the bare spelling. "--dir=x" carries its value with it and differs from the listed
      // "--dir", so the word after it is kept.
      if (among(a, valued)) ++k;
      continue;
    }
    out.push_back(args[k]);
  }
  return out;
}

// No folder, an empty one and "." all leave the name as it is. Otherwise exactly one slash is put
// between when the folder lacks it: "sub" and "sub/" both give "sub/package.json".
std::string in_folder(const std::optional<std::string>& folder, std::string_view name) {
  if (!folder || folder->empty() || *folder == "."sv) return std::string(name);
  std::string out = *folder;
  if (!out.ends_with('/')) out.push_back('/');
  return out + std::string(name);
}

// Puts every candidate name under the same folder and keeps the order in which the caller lists
// them.
ToolRead read_of(ToolFile kind, const std::optional<std::string>& folder, std::initializer_list<std::string_view> names) {
  ToolRead r;
  r.kind = kind;
  for (const std::string_view n : names) r.names.push_back(in_folder(folder, n));
  return r;
}

// A file given with -f replaces the default names. make enters the -C folder before it opens its
// file, so "-C sub -f x.mk" gives "sub/x.mk", while an absolute path stays as written.
std::optional<ToolRead> make(const std::vector<std::string>& args) {
  if (has_any(args, {"-n", "--dry-run", "--just-print", "--recon", "-q", "--question", "-h", "--help", "-v",
                     "--version"})) {
    return std::nullopt;
  }
  const std::optional<std::string> folder = value_of(args, {"-C", "--directory"});
  if (const std::optional<std::string> file = value_of(args, {"-f", "--file", "--makefile"})) {
    if (*file == "-"sv) return std::nullopt;  // its input, read with make's own texts
    ToolRead r;
    r.names.push_back(file->starts_with('/') ? *file : in_folder(folder, *file));
    return r;
  }
  // The names stand in the order in which GNU make looks for them.
  return read_of(ToolFile::Makefile, folder, {"GNUmakefile", "makefile", "Makefile"});
}

// Prepares r with the folder's package.json first; the subcommand then decides, through run or
// install, which script names are added to it. Subcommands that run no script of the package end
// in nothing.
std::optional<ToolRead> npm_like(std::string_view program, const std::vector<std::string>& args) {
  const std::vector<std::string> words = operands(
      args, {"--prefix", "-C", "--cwd", "--dir", "-w", "--workspace", "--filter", "-F", "--registry", "--loglevel"});
  std::optional<std::string> folder = value_of(args, {"--prefix", "-C", "--cwd", "--dir"});
  ToolRead r = read_of(ToolFile::PackageJson, folder, {"package.json"});
  const auto run = [&](std::string_view name) {
    // "npm run build" gives "prebuild", "build" and "postbuild". The order matters, because
    // package_json emits the commands in the order of this list and not in that of the file.
    r.scripts = {"pre" + std::string(name), std::string(name), "post" + std::string(name)};
    return std::optional<ToolRead>(r);
  };
  const auto install = [&]() {
    // Installing the package itself, not one named.
    for (std::size_t k = 1; k < words.size(); ++k) {
      // "npm install foo" names another package and gives nothing; "npm install" and "npm install
      // ." go on to the scripts below.
      if (words[k] != "."sv) return std::optional<ToolRead>();
    }
    // A package need not have these scripts: package_json passes over names it does not find.
    r.scripts = {"preinstall", "install", "postinstall", "prepublish", "preprepare", "prepare", "postprepare"};
    return std::optional<ToolRead>(r);
  };
  // A bare "yarn" installs, whereas npm and pnpm without a word run no script. This also has to
  // come before words[0] is read.
  if (words.empty()) return program == "yarn"sv ? install() : std::nullopt;
  const std::string_view sub = words[0];
  if (among(sub, {"run", "run-script", "rum", "urn"})) {
    return words.size() >= 2 ? run(words[1]) : std::nullopt;
  }
  if (among(sub, {"install", "i", "in", "ins", "inst", "insta", "instal", "isnt", "isnta", "isntal", "isntall",
                  "ci", "clean-install", "ic", "install-clean", "rebuild", "rb"})) {
    return install();
  }
  if (among(sub, {"test", "t", "tst"})) return run("test");
  if (among(sub, {"start", "stop", "restart"})) return run(sub);
  // npm runs a script of any other name through "run", which is handled above, so an unknown first
  // word ends here.
  if (program == "npm"sv) return std::nullopt;
  // yarn and pnpm run a script named as their first word when it is none of their own commands.
  if (among(sub, {"add", "remove", "rm", "upgrade", "update", "up", "info", "why", "list", "ls", "config", "cache",
                  "global", "init", "login", "logout", "publish", "version", "audit", "bin", "create", "dlx", "exec",
                  "link", "unlink", "outdated", "pack", "set", "workspace", "workspaces", "help", "node", "plugin",
                  "dedupe", "store", "import", "prune", "fetch", "env", "setup", "root", "patch", "deploy",
                  "licenses", "owner", "tag", "team", "check", "autoclean", "policies", "self-update", "x"})) {
    return std::nullopt;
  }
  // "yarn build" is treated just like "yarn run build".
  return run(sub);
}

// Reports the build.rs beside the package's manifest, since cargo compiles and runs it as part of
// building. Subcommands outside the list below give nothing.
std::optional<ToolRead> cargo(const std::vector<std::string>& args) {
  std::vector<std::string> words = operands(args, {"--manifest-path", "-p", "--package", "--target", "-j", "--jobs",
                                                   "--features", "-F", "--bin", "--example", "--test", "--bench",
                                                   "--profile", "--target-dir", "--root", "--path", "-Z", "--config",
                                                   "--color", "--message-format"});
  // A toolchain word such as "+nightly" stands before the subcommand. It has to go first, so that
  // words[0] is "build" in "cargo +nightly build".
  if (!words.empty() && words[0].starts_with('+')) words.erase(words.begin());
  if (words.empty() || !among(words[0], {"build", "b", "check", "c", "test", "t", "run", "r", "bench", "doc", "d",
                                         "clippy", "rustc", "fix", "install"})) {
    return std::nullopt;
  }
  std::optional<std::string> folder;
  if (const std::optional<std::string> manifest = value_of(args, {"--manifest-path"})) {
    const std::size_t slash = manifest->rfind('/');
    // build.rs is looked for where the manifest lies: "a/b/Cargo.toml" gives the folder "a/b", and
    // a bare "Cargo.toml" gives ".".
    folder = slash == std::string::npos ? std::string(".") : manifest->substr(0, slash);
  }
  if (words[0] == "install"sv) {
    // For install, --path names the package's folder and replaces what --manifest-path gave.
    folder = value_of(args, {"--path"});
    if (!folder) return std::nullopt;  // a crate from the registry
  }
  return read_of(ToolFile::CargoBuild, folder, {"build.rs"});
}

// Gives a setup.py for each local folder to be installed, and nothing when none of the arguments
// is one.
std::optional<ToolRead> pip(const std::vector<std::string>& args) {
  const std::vector<std::string> words = operands(args, {"-r", "--requirement", "-c", "--constraint", "-t",
                                                         "--target", "--prefix", "--root", "-i", "--index-url",
                                                         "--extra-index-url", "-f", "--find-links", "--src"});
  if (words.empty() || words[0] != "install"sv) return std::nullopt;
  ToolRead r;
  r.kind = ToolFile::PythonSetup;
  std::vector<std::string> folders(words.begin() + 1, words.end());
  // "-e" is not among the options with a value above, so the folder of "-e ./pkg" is already in
  // the words. This adds the joined spellings, "-e./pkg" and "--editable=./pkg", which operands
  // drops as options.
  if (const std::optional<std::string> editable = value_of(args, {"-e", "--editable"})) folders.push_back(*editable);
  for (std::string& f : folders) {
    // A local folder: named as a path, not as a package.
    if (f != "."sv && f != ".."sv && f.find('/') == std::string::npos) continue;
    // An address holds slashes too and passes the test above, so it is dropped by its "://". Of
    // "requests", "./pkg" and "." the last two remain, as "./pkg/setup.py" and "setup.py".
    if (f.find("://") != std::string::npos) continue;
    r.names.push_back(in_folder(f, "setup.py"));
  }
  if (r.names.empty()) return std::nullopt;
  return r;
}

// Handles "go generate", which runs the commands written in Go sources; -n prints them without
// running. Names that end in ".go" are files, those that end in a slash are folders.
std::optional<ToolRead> go(const std::vector<std::string>& args) {
  const std::vector<std::string> words = operands(args, {"-run", "-skip"});
  if (words.empty() || words[0] != "generate"sv) return std::nullopt;
  if (has_any(args, {"-n"})) return std::nullopt;
  ToolRead r;
  r.kind = ToolFile::GoSource;
  r.any_with = ".go";
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w.ends_with(".go")) {
      r.names.push_back(w);
    } else if (w == "./..."sv || w == "."sv) {
      r.names.emplace_back("./");
    } else if (w.starts_with("./")) {
      std::string folder = w;
      // Cuts the three dots and leaves the slash: "./pkg/..." becomes "./pkg/", the same as
      // "./pkg" gets from the next line.
      if (folder.ends_with("/...")) folder.resize(folder.size() - 3);
      if (!folder.ends_with('/')) folder.push_back('/');
      r.names.push_back(folder);
    }
  }
  // Without a package "go generate" works on the current folder.
  if (words.size() == 1) r.names.emplace_back("./");
  return r;
}

}  // namespace

// args holds the words after the program's name. No value means that this call is not known to
// take commands from a file. make comes ahead of the shared help and version test because it has a
// list of its own.
std::optional<ToolRead> tool_reads(std::string_view program, const std::vector<std::string>& args) {
  if (among(program, {"make", "gmake", "bmake"})) return make(args);
  if (has_any(args, {"-h", "--help", "-v", "--version", "-V"})) return std::nullopt;
  if (program == "ninja"sv || program == "samu"sv) {
    if (has_any(args, {"-n", "-t"})) return std::nullopt;
    // ninja enters the -C folder before it opens its file, so both the default and a -f name are
    // put under it: "-C out -f x.ninja" gives "out/x.ninja".
    const std::optional<std::string> folder = value_of(args, {"-C"});
    if (const std::optional<std::string> file = value_of(args, {"-f"})) {
      ToolRead r;
      r.kind = ToolFile::Ninja;
      r.names.push_back(in_folder(folder, *file));
      return r;
    }
    return read_of(ToolFile::Ninja, folder, {"build.ninja"});
  }
  if (program == "just"sv) {
    if (has_any(args, {"-l", "--list", "--summary", "-s", "--show", "-n", "--dry-run", "--evaluate", "--dump",
                       "--fmt", "--init", "--choose"})) {
      return std::nullopt;
    }
    const std::optional<std::string> folder = value_of(args, {"-d", "--working-directory"});
    if (const std::optional<std::string> file = value_of(args, {"-f", "--justfile"})) {
      ToolRead r;
      r.kind = ToolFile::Justfile;
      // Taken as written and not joined to the -d folder, which applies to the default names
      // below.
      r.names.push_back(*file);
      return r;
    }
    return read_of(ToolFile::Justfile, folder, {"justfile", "Justfile", ".justfile"});
  }
  if (program == "task"sv || program == "go-task"sv) {
    if (has_any(args, {"-l", "--list", "-a", "--list-all", "-n", "--dry", "--summary", "--init", "-i"})) {
      return std::nullopt;
    }
    const std::optional<std::string> folder = value_of(args, {"-d", "--dir"});
    if (const std::optional<std::string> file = value_of(args, {"-t", "--taskfile"})) {
      ToolRead r;
      r.kind = ToolFile::Taskfile;
      r.names.push_back(in_folder(folder, *file));
      return r;
    }
    return read_of(ToolFile::Taskfile, folder,
                   {"Taskfile.yml", "taskfile.yml", "Taskfile.yaml", "taskfile.yaml", "Taskfile.dist.yml",
                    "Taskfile.dist.yaml"});
  }
  if (program == "rake"sv) {
    if (has_any(args, {"-T", "--tasks", "-D", "--describe", "-P", "--prereqs", "-n", "--dry-run", "-W", "--where"})) {
      return std::nullopt;
    }
    const std::optional<std::string> folder = value_of(args, {"-C", "--directory"});
    if (const std::optional<std::string> file = value_of(args, {"-f", "--rakefile"})) {
      ToolRead r;
      r.kind = ToolFile::Rakefile;
      r.names.push_back(in_folder(folder, *file));
      return r;
    }
    return read_of(ToolFile::Rakefile, folder, {"Rakefile", "rakefile", "Rakefile.rb", "rakefile.rb"});
  }
  if (program == "cmake"sv) {
    const std::optional<std::string> script = value_of(args, {"-P"});
    // Only -P makes cmake run a script file, so other calls to it end here.
    if (!script) return std::nullopt;
    ToolRead r;
    r.kind = ToolFile::CMakeScript;
    r.names.push_back(*script);
    return r;
  }
  if (program == "meson"sv) {
    const std::vector<std::string> words = operands(args, {"--prefix", "--buildtype", "-D", "--backend",
                                                           "--native-file", "--cross-file"});
    if (words.empty()) return std::nullopt;
    // Index of the build folder among the words; the source folder, if given, is the word after
    // it. "meson setup out src" has build at 1 and "meson out src" at 0, and both give
    // "src/meson.build".
    std::size_t build = 0;
    if (words[0] == "setup"sv) {
      build = 1;
    } else if (among(words[0], {"compile", "test", "install", "introspect", "configure", "dist", "init", "wrap",
                                "subprojects", "rewrite", "devenv", "env2mfile", "format", "fmt", "help"})) {
      return std::nullopt;
    }
    // With the build folder alone there is no source, and read_of then looks in the current
    // folder.
    const std::optional<std::string> source =
        build + 1 < words.size() ? std::optional<std::string>(words[build + 1]) : std::nullopt;
    return read_of(ToolFile::Meson, source, {"meson.build"});
  }
  if (program == "gradle"sv || program == "gradlew"sv) {
    const std::optional<std::string> folder = value_of(args, {"-p", "--project-dir"});
    if (const std::optional<std::string> file = value_of(args, {"-b", "--build-file"})) {
      ToolRead r;
      r.kind = ToolFile::Gradle;
      r.names.push_back(*file);
      return r;
    }
    return read_of(ToolFile::Gradle, folder,
                   {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts", "init.gradle"});
  }
  if (among(program, {"npm", "yarn", "pnpm"})) return npm_like(program, args);
  if (program == "cargo"sv) return cargo(args);
  // Takes versioned names such as "pip3.12"; the size test leaves out a bare "pip3.".
  if (among(program, {"pip", "pip3", "pipx"}) || (program.starts_with("pip3.") && program.size() > 5)) return pip(args);
  if (program.starts_with("python") && args.size() >= 2 && args[0] == "-m"sv && among(args[1], {"pip", "pip3"})) {
    // Drops "-m pip", so that pip sees the same words as when it is called directly: "python3 -m
    // pip install ." arrives as {"install", "."}.
    return pip(std::vector<std::string>(args.begin() + 2, args.end()));
  }
  if (program == "go"sv) return go(args);
  if (program == "pre-commit"sv) {
    const std::vector<std::string> words = operands(args, {"-c", "--config", "--hook-stage", "--files"});
    // No word at all passes, since pre-commit by itself runs the hooks just as "pre-commit run"
    // does.
    if (!words.empty() && !among(words[0], {"run", "try-repo"})) return std::nullopt;
    ToolRead r;
    r.kind = ToolFile::PreCommit;
    r.names.push_back(value_of(args, {"-c", "--config"}).value_or(".pre-commit-config.yaml"));
    return r;
  }
  if (program == "ansible-playbook"sv) {
    if (has_any(args, {"-C", "--check", "--syntax-check", "--list-tasks", "--list-hosts", "--list-tags"})) {
      return std::nullopt;
    }
    ToolRead r;
    r.kind = ToolFile::Playbook;
    // The operands are the playbooks. The long list is what keeps option values out of them: "-i
    // hosts site.yml" gives only "site.yml".
    r.names = operands(args, {"-i", "--inventory", "-e", "--extra-vars", "-l", "--limit", "-t", "--tags",
                              "--skip-tags", "-u", "--user", "-f", "--forks", "-M", "--module-path", "--vault-id",
                              "--vault-password-file", "-c", "--connection", "-T", "--timeout", "--become-user",
                              "--private-key", "--key-file", "--start-at-task", "--become-method"});
    return r.names.empty() ? std::nullopt : std::optional(r);
  }
  if (program == "nft"sv) {
    const std::optional<std::string> file = value_of(args, {"-f", "--file"});
    if (!file || *file == "-"sv || *file == "/dev/stdin"sv) return std::nullopt;  // its input, read with nft's own texts
    ToolRead r;
    r.kind = ToolFile::NftRules;
    r.names.push_back(*file);
    return r;
  }
  if (program.ends_with("tables-restore") || program.ends_with("tables-legacy-restore") ||
      program.ends_with("tables-nft-restore")) {
    const std::vector<std::string> files = operands(args, {"-M", "--modprobe", "-T", "--table", "-w", "--wait", "-W",
                                                           "--wait-interval"});
    // Without a file these programs read their standard input, so there is nothing to look up.
    if (files.size() != 1) return std::nullopt;
    ToolRead r;
    r.kind = ToolFile::RestoredTables;
    r.names = files;
    r.program = std::string(program);
    for (const std::string& a : args) {
      // The option words join the program while the file's name stays out, because file_commands
      // feeds the text in its place: "iptables-restore -n rules" gives "iptables-restore -n".
      if (option(a)) r.program += " " + a;
    }
    return r;
  }
  if (program == "helm"sv) {
    const std::optional<std::string> renderer = value_of(args, {"--post-renderer"});
    if (!renderer) return std::nullopt;
    ToolRead r;
    r.kind = ToolFile::Program;
    // helm runs the post-renderer as a program of its own, so that program is what gets read.
    r.names.push_back(*renderer);
    return r;
  }
  // run-parts runs every program in its folder; --test and --list only
  // name them.
  if (program == "run-parts"sv) {
    if (has_any(args, {"--test", "--list"})) return std::nullopt;
    std::optional<std::string> folder;
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string& a = args[k];
      if (a == "-u"sv || a == "--umask"sv || a == "--arg"sv || a == "-a"sv || a == "--regex"sv) {
        // Steps over the option's value, which would otherwise be taken for the folder: "--umask
        // 022 jobs" gives "jobs". Of several plain words the last one is kept.
        ++k;
      } else if (!option(a)) {
        folder = a;
      }
    }
    if (!folder) return std::nullopt;
    ToolRead r;
    r.kind = ToolFile::Program;
    // The trailing slash marks the name as a folder, as in the names that go gives.
    r.names.push_back(folder->ends_with('/') ? *folder : *folder + "/");
    return r;
  }
  return std::nullopt;
}

namespace {

// A quoted literal at `at` in a program text ('...' or "..."): its text and
// where it ends; nothing for one that interpolates.
std::optional<std::pair<std::string, std::size_t>> quoted_at(std::string_view code, std::size_t at) {
  // The second part of the result is the index just past the closing quote, where a caller goes on
  // reading. For "ab" in quotes at 0 that is 4. A literal that is never closed gives nothing.
  if (at >= code.size() || (code[at] != '"' && code[at] != '\'')) return std::nullopt;
  const char quote = code[at];
  std::string text;
  for (std::size_t k = at + 1; k < code.size(); ++k) {
    const char c = code[k];
    if (c == '\\' && k + 1 < code.size()) {
      const char next = code[++k];
      // Only \n and \t are translated; after any other backslash the next character stands for
      // itself. This is also how an escaped quote or "\$" gets past the two tests below.
      text.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next);
    } else if (c == quote) {
      return std::pair{std::move(text), k + 1};
    } else {
      // A double-quoted text with '$' or "#{" gets its value when the program runs, so it cannot
      // be read here. Single quotes keep both as plain characters.
      if (quote == '"' && (c == '$' || (c == '#' && k + 1 < code.size() && code[k + 1] == '{'))) return std::nullopt;
      text.push_back(c);
    }
  }
  return std::nullopt;
}

// Crosses line ends too, so calls spread over several lines are read like those on one. Never goes
// past code.size().
std::size_t skip_blanks(std::string_view code, std::size_t at) {
  while (at < code.size() && (code[at] == ' ' || code[at] == '\t' || code[at] == '\n' || code[at] == '\r')) ++at;
  return at;
}

// The literals of a list of arguments from `at` up to the closing bracket
// (or, with none, the line's end): nothing where one is not a literal.
std::optional<std::vector<std::string>> literal_list(std::string_view code, std::size_t at, char close) {
  // `'rm', '-rf')` gives two words, whereas `'rm', dir)` gives nothing at all, since part of a
  // command would mislead the caller.
  std::vector<std::string> out;
  while (out.size() < 64) {
    at = skip_blanks(code, at);
    // The end of the text closes the list as well. In a list without brackets, ';' and '}' also
    // end it.
    if (at >= code.size() || code[at] == close || (close == '\n' && (code[at] == ';' || code[at] == '}'))) {
      return out;
    }
    const auto lit = quoted_at(code, at);
    if (!lit) return std::nullopt;
    out.push_back(lit->first);
    at = skip_blanks(code, lit->second);
    if (at < code.size() && code[at] == ',') ++at;
    // A comma just passed means that another argument has to follow, so this ends the list only
    // when there was none: after `'rm', '-rf'` the word that opens the next statement stops it.
    if (close == '\n' && at < code.size() && code[at - 1] != ',' && code[at] != ',') {
      // A list without brackets ends at the first word that is no literal.
      if (code[at] != '"' && code[at] != '\'') return out;
    }
  }
  return out;
}

// Each place `name` stands as a word of its own, followed by `after`.
template <class Each>
void each_call(std::string_view code, std::string_view name, Each&& each) {
  // The cast is needed because std::isalnum is undefined for negative char values, which bytes
  // outside ASCII can have.
  const auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t at = code.find(name); at != std::string_view::npos; at = code.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    // Neighbours that could belong to an identifier rule a place out: "sh" is not found in "push"
    // or "sh_all". The two bounds tests let a name stand at either end of the text.
    if ((at > 0 && ident(code[at - 1])) || (end < code.size() && ident(code[end]))) continue;
    each(end);
  }
}

// A YAML scalar from `at` on its line: quoted, plain, or a block ("|" or
// ">") made of the deeper lines that follow.
std::string yaml_value(const std::vector<std::string_view>& lines, std::size_t line, std::string_view rest) {
  // `rest` is what follows the key, and `line` is the index of its line, which a block value needs
  // to measure depth and read on.
  rest = trimmed(rest);
  if (rest.starts_with('|') || rest.starts_with('>')) {
    const bool folded = rest.starts_with('>');
    const std::size_t base = indent_of(lines[line]);
    std::string out;
    for (std::size_t k = line + 1; k < lines.size(); ++k) {
      // Blank lines neither end a block nor add to it. They are tested before the depth, as an
      // empty line would count as indented by 0.
      if (trimmed(lines[k]).empty()) continue;
      if (indent_of(lines[k]) <= base) break;
      // A '>' block becomes one line and a '|' block keeps its line breaks: lines "a" and "b" give
      // "a b" or "a\nb".
      if (!out.empty()) out.push_back(folded ? ' ' : '\n');
      out += trimmed(lines[k]);
    }
    return out;
  }
  // What follows the closing quote is ignored. A quoted text that quoted_at refuses falls through
  // and is kept as plain text, quotes included.
  if (const auto lit = quoted_at(rest, 0)) return lit->first;
  // The blank before '#' is required, as in YAML, so "a#b" stays whole while "ls x # note" gives
  // "ls x".
  if (const std::size_t comment = rest.find(" #"); comment != std::string_view::npos) rest = trimmed(rest.substr(0, comment));
  return std::string(rest);
}

// The value of "key:" at the start of a line (after "- " of a list item).
std::optional<std::string_view> yaml_key(std::string_view line, std::initializer_list<std::string_view> keys) {
  std::string_view t = trimmed(line);
  if (t.starts_with("- ")) t = trimmed(t.substr(2));
  for (const std::string_view key : keys) {
    // Needs the colon directly behind the key, so "cmd" does not match "cmds:". The rest comes
    // back untrimmed, and may be empty for a key whose value follows on later lines, which is
    // different from no match.
    if (t.size() > key.size() && t.starts_with(key) && t[key.size()] == ':') return t.substr(key.size() + 1);
  }
  return std::nullopt;
}

// Follows the lines by their indentation. cmds_indent is the depth of the "cmds:" line whose list
// is being read, and is empty outside such a list.
void taskfile(std::string_view text, FileCommands& out) {
  const std::vector<std::string_view> lines = lines_of(text);
  std::optional<std::size_t> cmds_indent;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view t = trimmed(lines[k]);
    if (t.empty() || t.starts_with('#')) continue;
    const std::size_t indent = indent_of(lines[k]);
    // YAML lets list items stand as deep as their key, so "- " at the same depth stays in the
    // list. With "cmds:" at 4, an item at 4 or 6 belongs to it, and "desc:" at 4 or a new task at
    // 2 ends it.
    if (cmds_indent && indent <= *cmds_indent && !(indent == *cmds_indent && t.starts_with("- "))) cmds_indent.reset();
    if (const auto v = yaml_key(lines[k], {"cmds"})) {
      cmds_indent = indent;
      // cmds: [a, b] is not read here.
      if (trimmed(*v).starts_with('[')) out.whole = false;
      continue;
    }
    // Tested before the plain items, so that "- cmd: ls" gives "ls" and not "cmd: ls".
    if (const auto v = yaml_key(lines[k], {"cmd"})) {
      out.lines.push_back(yaml_value(lines, k, *v));
      continue;
    }
    // An item keyed task:, defer: or for: is not a plain command line and adds nothing itself.
    if (cmds_indent && t.starts_with("- ") && !yaml_key(lines[k], {"task", "defer", "for"})) {
      out.lines.push_back(yaml_value(lines, k, t.substr(2)));
    }
  }
}

void playbook(std::string_view text, FileCommands& out) {
  const std::vector<std::string_view> lines = lines_of(text);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Looks at the key alone, at whatever depth it stands, so both the short and the fully
    // qualified module names have to be listed.
    const auto v = yaml_key(lines[k], {"shell", "command", "raw", "cmd", "ansible.builtin.shell",
                                       "ansible.builtin.command", "ansible.builtin.raw", "ansible.legacy.shell",
                                       "ansible.legacy.command"});
    if (!v) continue;
    const std::string value = yaml_value(lines, k, *v);
    // "command:" with its arguments on lines of its own (cmd:, argv:) is read by them.
    if (!value.empty()) out.lines.push_back(value);
  }
}

void pre_commit(std::string_view text, FileCommands& out) {
  const std::vector<std::string_view> lines = lines_of(text);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // The entry is the command a hook runs; hooks that leave it to their own repository have none
    // here.
    if (const auto v = yaml_key(lines[k], {"entry"})) out.lines.push_back(yaml_value(lines, k, *v));
  }
}

// An unindented line decides whether the indented ones below it are a recipe's commands.
void justfile(std::string_view text, FileCommands& out) {
  bool in_recipe = false;
  for (const std::string_view line : lines_of(text)) {
    const std::string_view t = trimmed(line);
    if (indent_of(line) == 0) {
      // A recipe's header has a colon but no ":=", which marks an assignment: "build: deps" opens
      // a recipe and "v := 'x'" does not.
      in_recipe = !t.empty() && !t.starts_with('#') && t.find(':') != std::string_view::npos &&
                  t.find(":=") == std::string_view::npos && !t.starts_with("set ") && !t.starts_with("export ");
    } else if (in_recipe && !t.empty()) {
      if (t.starts_with("#!")) {
        out.whole = false;  // a recipe in another language
        in_recipe = false;
        continue;
      }
      // The leading '@' and '-' are just's own marks and not part of the command: "@-rm x" gives
      // "rm x".
      std::string_view command = t;
      while (!command.empty() && (command.front() == '@' || command.front() == '-')) command.remove_prefix(1);
      out.lines.emplace_back(command);
    }
    // A backtick's command runs as the file is read.
    for (std::size_t at = t.find('`'); at != std::string_view::npos;) {
      const std::size_t end = t.find('`', at + 1);
      if (end == std::string_view::npos) break;
      // Inside a recipe the backticks are already part of the line added above, so only unindented
      // ones get a line of their own: "v := `git describe`" gives "git describe".
      if (indent_of(line) == 0) out.lines.emplace_back(t.substr(at + 1, end - at - 1));
      at = t.find('`', end + 1);
    }
  }
}

// Takes the command bindings of the rules. Variables such as $in stay in the line unexpanded.
void ninja(std::string_view text, FileCommands& out) {
  for (const std::string_view line : lines_of(text)) {
    const std::string_view t = trimmed(line);
    if (!t.starts_with("command")) continue;
    const std::string_view rest = trimmed(t.substr(7));
    // The '=' has to come next after blanks, which rules out longer names that begin with
    // "command": "command = cc $in" gives "cc $in", "command_x = 1" nothing.
    if (rest.starts_with('=')) out.lines.emplace_back(trimmed(rest.substr(1)));
  }
}

// CMake's words: a bracketed or quoted argument, or one up to a blank.
std::vector<std::string> cmake_words(std::string_view args) {
  // Quotes are taken off and hold a word together: `rm "a b"` gives "rm" and "a b".
  std::vector<std::string> out;
  for (std::size_t k = 0; k < args.size();) {
    k = skip_blanks(args, k);
    if (k >= args.size()) break;
    if (args[k] == '"') {
      const std::size_t end = args.find('"', k + 1);
      // An unclosed quote has end at npos; the min then takes the rest of the text as the last
      // word.
      out.emplace_back(args.substr(k + 1, std::min(end, args.size()) - k - 1));
      k = end == std::string_view::npos ? args.size() : end + 1;
      continue;
    }
    std::size_t end = k;
    while (end < args.size() && args[end] != ' ' && args[end] != '\t' && args[end] != '\n') ++end;
    out.emplace_back(args.substr(k, end - k));
    k = end;
  }
  return out;
}

// Tells option names such as WORKING_DIRECTORY from arguments by their spelling. An empty word,
// from "" in the script, is no keyword and so stays an argument.
bool cmake_keyword(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

void cmake_script(std::string_view text, FileCommands& out) {
  // Runs `each` on the words of every call by that name; a name without an opening bracket after
  // it is passed over. Without a closing bracket the words run to the end of the text.
  const auto calls = [&](std::string_view name, auto&& each) {
    each_call(text, name, [&](std::size_t end) {
      const std::size_t open = skip_blanks(text, end);
      if (open >= text.size() || text[open] != '(') return;
      const std::size_t close = text.find(')', open);
      each(cmake_words(text.substr(open + 1, std::min(close, text.size()) - open - 1)));
    });
  };
  calls("execute_process", [&](const std::vector<std::string>& words) {
    std::vector<std::string> command;
    // Ends the command being collected. It runs at each keyword and once more after the loop,
    // since the last command may have no keyword behind it. `COMMAND rm x COMMAND ls
    // OUTPUT_VARIABLE v` gives "rm x" and "ls", and v is left out.
    const auto flush = [&]() {
      if (!command.empty()) out.lines.push_back(orv_core::shell_command(command));
      command.clear();
    };
    bool in_command = false;
    for (const std::string& w : words) {
      if (w == "COMMAND"sv) {
        flush();
        in_command = true;
      } else if (cmake_keyword(w)) {
        flush();
        in_command = false;
      } else if (in_command) {
        // The value of a variable is not known here. The word is kept as written, and whole tells
        // that the line is not the full story.
        if (w.find("${") != std::string::npos) out.whole = false;
        command.push_back(w);
      }
    }
    flush();
  });
  calls("file", [&](const std::vector<std::string>& words) {
    if (words.size() < 2 || (words[0] != "REMOVE_RECURSE"sv && words[0] != "REMOVE"sv)) return;
    // CMake deletes these files itself, so the call is restated as the rm that does the same:
    // file(REMOVE_RECURSE a b) becomes "rm -rf -- a b". The "--" keeps a name with a leading dash
    // from reading as an option.
    std::vector<std::string> rm{"rm", words[0] == "REMOVE_RECURSE"sv ? "-rf" : "-f", "--"};
    rm.insert(rm.end(), words.begin() + 1, words.end());
    out.lines.push_back(orv_core::shell_command(rm));
  });
}

// Calls whose arguments are a program and its words, written as literals:
// meson's run_command('rm', '-rf', '/'), Gradle's commandLine 'rm', '-rf'.
void word_calls(std::string_view code, std::string_view name, FileCommands& out) {
  each_call(code, name, [&](std::size_t end) {
    std::size_t at = skip_blanks(code, end);
    // Allows the assignment form, commandLine = ['rm', 'x'], beside the call.
    if (at < code.size() && code[at] == '=') at = skip_blanks(code, at + 1);
    char close = '\n';
    if (at < code.size() && (code[at] == '(' || code[at] == '[')) {
      close = code[at] == '(' ? ')' : ']';
      at = skip_blanks(code, at + 1);
      // In commandLine(['rm', 'x']) the inner bracket holds the words, so the list ends at ']' and
      // not at ')'.
      if (at < code.size() && code[at] == '[') {
        close = ']';
        ++at;
      }
    }
    const std::optional<std::vector<std::string>> words = literal_list(code, at, close);
    // An argument that is no literal loses the whole call, which is why whole has to be cleared. A
    // call with no arguments adds nothing and leaves it alone.
    if (!words) {
      out.whole = false;
    } else if (!words->empty()) {
      out.lines.push_back(orv_core::shell_command(*words));
    }
  });
}

// Rust's std::process::Command::new("sh").arg("-c").arg("...") and .args([...]).
void cargo_build(std::string_view code, FileCommands& out) {
  for (std::size_t at = code.find("Command::new("); at != std::string_view::npos;
       at = code.find("Command::new(", at + 1)) {
    // 13 is the length of "Command::new(", which leads to the program's name.
    std::size_t k = skip_blanks(code, at + 13);
    const auto program = quoted_at(code, k);
    if (!program) {
      out.whole = false;
      continue;
    }
    // The words grow as k walks along the chained calls: new("sh").arg("-c").args(["ls"]) gives
    // sh, -c and ls.
    std::vector<std::string> words{program->first};
    k = program->second;
    while (true) {
      k = skip_blanks(code, k);
      // Steps over the bracket that closes the call before, so that k stands at the next ".arg",
      // if there is one.
      if (k < code.size() && code[k] == ')') k = skip_blanks(code, k + 1);
      if (!code.substr(k).starts_with(".arg")) break;
      const bool many = code.substr(k).starts_with(".args(");
      // 6 and 5 are the lengths of ".args(" and ".arg(".
      k = skip_blanks(code, k + (many ? 6 : 5));
      if (many) {
        if (k < code.size() && code[k] == '&') ++k;
        if (k >= code.size() || code[k] != '[') {
          out.whole = false;
          break;
        }
        const std::optional<std::vector<std::string>> list = literal_list(code, k + 1, ']');
        if (!list) {
          out.whole = false;
          break;
        }
        words.insert(words.end(), list->begin(), list->end());
        // literal_list does not tell where it stopped, so the closing bracket is searched for
        // again.
        k = code.find(']', k);
        k = k == std::string_view::npos ? code.size() : k + 1;
      } else {
        const auto word = quoted_at(code, k);
        if (!word) {
          out.whole = false;
          break;
        }
        words.push_back(word->first);
        k = word->second;
      }
    }
    // Also reached when an argument could not be read: the words up to it are still reported, with
    // whole already false.
    out.lines.push_back(orv_core::shell_command(words));
  }
}

// A Rakefile's sh calls, beside the Ruby it is.
void rake_sh(std::string_view code, FileCommands& out) {
  // Ruby allows the call with or without brackets, so "sh" counts when '(' or a space follows
  // directly, and the list ends accordingly.
  each_call(code, "sh", [&](std::size_t end) {
    std::size_t at = end;
    const bool parenthesised = at < code.size() && code[at] == '(';
    if (!parenthesised && (at >= code.size() || code[at] != ' ')) return;
    at = skip_blanks(code, at + 1);
    const std::optional<std::vector<std::string>> words = literal_list(code, at, parenthesised ? ')' : '\n');
    if (!words || words->empty()) {
      out.whole = false;
    } else if (words->size() == 1) {
      // Passed on unquoted, because Ruby hands a single text to the shell. Several words are a
      // program and its arguments, and go through shell_command instead.
      out.lines.push_back(words->front());  // one text: a shell line
    } else {
      out.lines.push_back(orv_core::shell_command(*words));
    }
  });
}

// Collects the scripts of all the objects in the text first and picks the wanted ones afterwards,
// so that later definitions count.
void package_json(std::string_view text, const std::vector<std::string>& scripts, FileCommands& out) {
  const auto values = orv_core::json::parse_values(text);
  // The text may hold several JSON values one after another, such as a package.json followed by
  // what scripts_set returns. Text that does not parse gives no lines and clears whole.
  if (!values) {
    out.whole = false;
    return;
  }
  // A later object (one npm pkg set wrote) replaces the scripts it names.
  std::vector<std::pair<std::string, std::string>> found;
  for (const orv_core::Json& value : *values) {
    if (!value.is_object() || !value.contains("scripts") || !value["scripts"].is_object()) continue;
    for (const auto& [name, command] : value["scripts"].items()) {
      if (!command.is_string()) continue;
      const auto known = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first == name; });
      if (known != found.end()) {
        known->second = command.get<std::string>();
      } else {
        found.emplace_back(name, command.get<std::string>());
      }
    }
  }
  // Walks the wanted names in the outer loop, so "prebuild" comes before "build" whatever their
  // order in the file. A name that was not found adds no line.
  for (const std::string& script : scripts) {
    for (const auto& [name, command] : found) {
      if (name == script) out.lines.push_back(command);
    }
  }
}

}  // namespace

// `read` has to be the one that led to this text: its kind picks the reader, and scripts and
// program are used by the kinds that need them.
FileCommands file_commands(const ToolRead& read, std::string_view text) {
  FileCommands out;
  switch (read.kind) {
    case ToolFile::Makefile: {
      // Presents the text as the input of "make -f -", so that makefiles from disk and from
      // standard input are read by the same code in given_texts.
      const std::vector<Arg> from_input{{"-f", false}, {"-", false}};
      out.lines = given_texts("make", from_input, {std::string(text)}).lines;
      break;
    }
    case ToolFile::Ninja:
      ninja(text, out);
      break;
    case ToolFile::Justfile:
      justfile(text, out);
      break;
    case ToolFile::Taskfile:
      taskfile(text, out);
      break;
    case ToolFile::Rakefile:
      rake_sh(text, out);
      // The sh calls are only part of a Rakefile, so the language is reported along with the
      // lines.
      out.language = Language::Ruby;
      break;
    case ToolFile::CMakeScript:
      cmake_script(text, out);
      break;
    case ToolFile::Meson:
      word_calls(text, "run_command", out);
      break;
    case ToolFile::Gradle:
      word_calls(text, "commandLine", out);
      // "rm -rf /".execute(): a line split into words.
      for (std::size_t at = text.find(".execute()"); at != std::string_view::npos;
           at = text.find(".execute()", at + 1)) {
        // Something other than a quoted text before ".execute()", such as a list or a variable,
        // cannot be read. The test for 0 keeps at - 1 in range.
        if (at == 0 || (text[at - 1] != '"' && text[at - 1] != '\'')) {
          out.whole = false;
          continue;
        }
        // at - 1 is the closing quote, so the search back for its partner starts at at - 2. In "ls
        // x".execute() at is 6 and open is 0, which gives the 4 characters from 1 on: ls x.
        const std::size_t open = text.rfind(text[at - 1], at - 2);
        if (open == std::string_view::npos) continue;
        out.lines.emplace_back(text.substr(open + 1, at - 2 - open));
      }
      break;
    case ToolFile::PackageJson:
      package_json(text, read.scripts, out);
      break;
    case ToolFile::CargoBuild:
      cargo_build(text, out);
      break;
    case ToolFile::PythonSetup:
      // No lines are picked out of a setup.py; the language is all that is set.
      out.language = Language::Python;
      break;
    case ToolFile::GoSource:
      for (const std::string_view line : lines_of(text)) {
        const std::string_view t = trimmed(line);
        // 14 is the length of the marker with its blank: "//go:generate stringer -type=T" gives
        // "stringer -type=T".
        if (t.starts_with("//go:generate ")) out.lines.emplace_back(trimmed(t.substr(14)));
      }
      break;
    case ToolFile::PreCommit:
      pre_commit(text, out);
      break;
    case ToolFile::Playbook:
      playbook(text, out);
      break;
    case ToolFile::Program:
      // The whole text goes in as one entry, line breaks included.
      out.lines.emplace_back(text);
      break;
    case ToolFile::NftRules:
      out.lines.push_back("nft -f - <<< " + orv_core::shell_word(text));
      // Restates the file as nft reading the same rules from its input, with the text quoted into
      // a single shell word.
      break;
    case ToolFile::RestoredTables:
      // The tables as the program's own input, which its rules read.
      out.lines.push_back(read.program + " <<< " + orv_core::shell_word(text));
      break;
  }
  return out;
}

// Gives what "npm pkg set" would put into the scripts, as a JSON object of its own, or nothing
// when the call sets no script.
std::optional<std::string> scripts_set(std::string_view program, const std::vector<std::string>& args) {
  if (program != "npm"sv) return std::nullopt;
  const std::vector<std::string> words = operands(args, {"--prefix", "-C", "-w", "--workspace"});
  if (words.size() < 3 || words[0] != "pkg"sv || words[1] != "set"sv) return std::nullopt;
  orv_core::Json scripts = orv_core::Json::object();
  for (std::size_t k = 2; k < words.size(); ++k) {
    const std::string& w = words[k];
    const std::size_t eq = w.find('=');
    if (!w.starts_with("scripts.") || eq == std::string::npos) continue;
    // Cuts at the first '=', so later ones stay in the command: "scripts.build=A=1 make" sets
    // build to "A=1 make". The prefix of 8 characters holds no '=', hence eq - 8 cannot wrap. A
    // name set twice keeps its last command.
    scripts[w.substr(8, eq - 8)] = w.substr(eq + 1);
  }
  if (scripts.empty()) return std::nullopt;
  orv_core::Json doc = orv_core::Json::object();
  doc["scripts"] = std::move(scripts);
  // The line breaks keep the object apart from text before and after it, and package_json then
  // reads it as a further value.
  return "\n" + orv_core::json::to_ordered(doc) + "\n";
}

}  // namespace orv_guard::detail
