/*
 * Builds and starts the command that opens a file in an editor, either the desktop's default text
 * editor or a program the caller names. Work runs in two steps: text_editor_command or launch_args
 * produces a Launch, a program with its argument list, and start_detached turns that into an argv
 * and spawns it. The default is found by querying system tools through a Capture callback and
 * handing their output to the ftype and desktop entry parsers. When such a query gives nothing
 * usable, Windows and Linux fall back to the detected editors. No state is kept between calls.
 */
#include <string.h>

#include <cerrno>

#include "edit/editors_inner.hpp"
#include "orv_api/editors.hpp"
#include "orv_core/spawn.hpp"
#include "orv_core/utf8.hpp"
#include "orv_diag/log.hpp"
#include "orv_diag/redact.hpp"

namespace orv_api::editors {
namespace {

constexpr std::string_view kTarget = "editors";
constexpr auto kCaptureLimit = std::chrono::seconds(5);
constexpr std::size_t kCaptureCap = 64 * 1024;

std::string text_of(const std::filesystem::path& p) { return orv_core::utf8::lossy(p.native()); }

// For log text: the arguments are joined unquoted, so the result can't be split back into an argv.
// Redaction runs on the joined string, so an option and its value in the next argument are seen
// together.
std::string joined_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out.push_back(' ');
    out.append(orv_core::utf8::lossy(a));
  }
  return orv_diag::redact::secrets(out);
}

// strerrorname_np is a glibc extension that gives the symbolic name, "ENOENT" for 2, and null for
// a number it doesn't know.
std::string_view errno_name(int code) {
  const char* name = strerrorname_np(code);
  return name ? name : "unknown";
}

const std::unexpected<LaunchError> kNotFound(LaunchError{LaunchErrorKind::NotFound, {}});

// The launch of a desktop entry's Exec line for `file`; in the desktop's
// terminal when the entry asks for one.
std::expected<Launch, LaunchError> desktop_launch(const std::filesystem::path& entry_file,
                                                  std::string_view file, const DetectEnv& env,
                                                  const FsProbe& fs) {
  auto entry = inner::read_desktop_entry(entry_file);
  if (!entry) return kNotFound;
  auto words = parse_desktop_exec(*entry, file);
  // An Exec line whose program is itself a bare desktop file name is refused, since such a file
  // can't be executed and entries are not followed from one to the next.
  if (!words || words->empty() || inner::is_desktop_id((*words)[0])) return kNotFound;
  auto program = resolve_program((*words)[0], env, fs);
  if (!program) return std::unexpected(program.error());
  std::vector<std::string> rest(words->begin() + 1, words->end());
  // The match is exact: a missing key or a value such as "True" means no terminal.
  if (inner::desktop_value(*entry, "Terminal").value_or("") != "true") return Launch{*program, std::move(rest)};
  auto terminal = resolve_program("x-terminal-emulator", env, fs);
  // If neither terminal resolves, the caller gets the error of the xterm lookup. With xterm,
  // "Exec=vim %f" and Terminal=true become: xterm -e, the resolved path of vim, then the file.
  if (!terminal) terminal = resolve_program("xterm", env, fs);
  if (!terminal) return std::unexpected(terminal.error());
  std::vector<std::string> args{"-e", program->native()};
  args.insert(args.end(), rest.begin(), rest.end());
  return Launch{*terminal, std::move(args)};
}

// Cuts at the first "=", so ".txt=txtfile" gives "txtfile" and later "=" signs stay in the value.
// Text without "=" gives an empty string, which the caller treats as no answer.
std::string text_after_eq(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) return {};
  return std::string(orv_core::utf8::trim_white_space(text.substr(eq + 1)));
}

// Tries the registered .txt handler, then a detected notepad, then the bare name "notepad.exe", so
// it does return a launch on every path.
std::optional<Launch> windows_text_editor(const std::string& file, const DetectEnv& env,
                                          const std::vector<Detected>& detected, const Capture& capture,
                                          const FsProbe& fs) {
  if (auto assoc = capture("cmd", {"/c", "assoc", ".txt"})) {
    const std::string type = text_after_eq(orv_core::utf8::trim_white_space(*assoc));
    // The type goes back to cmd, which gives these characters a meaning of their own; a type
    // holding one is dropped and the detected editors are tried instead.
    if (!type.empty() && type.find_first_of("\"&|%") == std::string::npos) {
      if (auto ftype = capture("cmd", {"/c", "ftype", type})) {
        // The registered command's own arguments are not kept: the program gets the file as its
        // sole argument. A handler that no longer exists on disk is passed over.
        if (auto program = parse_ftype_program(*ftype, env); program && fs.is_file(*program))
          return Launch{*program, {file}};
      }
    }
  }
  for (const auto& d : detected) {
    if (d.id == "notepad") return Launch{d.path, {file}};
  }
  return Launch{"notepad.exe", {file}};
}

// Asks xdg-mime for the text/plain handler and runs its desktop entry; failing that, uses the
// first detected editor. Nothing is returned when that one can't be resolved or launched either.
std::optional<Launch> linux_text_editor(const std::string& file, const DetectEnv& env,
                                        const std::vector<Detected>& detected, const Capture& capture,
                                        const FsProbe& fs) {
  if (auto out = capture("xdg-mime", {"query", "default", "text/plain"})) {
    const std::string name(orv_core::utf8::trim_white_space(*out));
    if (inner::is_desktop_id(name)) {
      for (const auto& dir : desktop_dirs(env)) {
        const auto entry_file = dir / name;
        if (!inner::read_desktop_entry(entry_file)) continue;
        if (auto launch = desktop_launch(entry_file, file, env, fs)) return *launch;
        // The first folder with a readable entry decides. If that entry can't be launched, a
        // same-named one in a later folder is not tried, and the detected editors take over.
        break;
      }
    }
  }
  if (detected.empty()) return std::nullopt;
  auto program = resolve_program(detected.front().path, env, fs);
  if (!program) return std::nullopt;
  // The resolved program may itself be a desktop entry, so it goes through launch_args instead of
  // being run directly.
  auto launch = launch_args(*program, file, env);
  if (!launch) return std::nullopt;
  return *launch;
}

}  // namespace

// Yields output only when the program started, ended in time and exited with 0; otherwise the
// caller sees nothing and moves to its fallback. Bytes that are not valid UTF-8 are replaced, so
// the parsers get valid text.
std::optional<std::string> run_capture(std::string_view program, const std::array<std::string, 3>& args) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> argv{std::string(program), args[0], args[1], args[2]};
  auto ran = orv_core::spawn::run_capture(argv, kCaptureLimit, kCaptureCap);
  std::vector<std::string> tail(args.begin(), args.end());
  if (!ran) {
    // Checked first so the arguments aren't joined and redacted for an event nobody records.
    if (orv_diag::enabled(orv_diag::EventLevel::Warn, kTarget)) {
      orv_diag::event(orv_diag::EventLevel::Warn, kTarget, "default editor lookup could not start",
                      {{"program", program},
                       {"args", joined_args(tail)},
                       {"kind", errno_name(ran.error().code)},
                       {"error", ran.error().text}});
    }
    return std::nullopt;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  orv_diag::event(orv_diag::EventLevel::Debug, kTarget, "default editor lookup finished",
                  {{"program", program},
                   {"code", ran->exit_code},
                   {"took_ms", static_cast<std::int64_t>(took.count())},
                   {"timed_out", ran->timed_out}});
  if (ran->timed_out || ran->exit_code != 0) return std::nullopt;
  return orv_core::utf8::lossy(ran->out);
}

std::optional<Launch> text_editor_command(const std::filesystem::path& file, const DetectEnv& env,
                                          const std::vector<Detected>& detected, const Capture& capture,
                                          const FsProbe& fs) {
  const std::string text = text_of(file);
  switch (env.os) {
    case DetectOs::Windows:
      return windows_text_editor(text, env, detected, capture, fs);
    case DetectOs::MacOs:
      return Launch{"open", {"-t", text}};
    case DetectOs::Linux:
      return linux_text_editor(text, env, detected, capture, fs);
  }
  // Reached only when env.os holds a value outside the enumerators.
  return std::nullopt;
}

std::expected<Launch, LaunchError> launch_args(const std::filesystem::path& program,
                                               const std::filesystem::path& file, const DetectEnv& env) {
  // The extension below is a view into this string, so it must stay a named local. A name that
  // starts with its only dot, such as ".app", has no extension, and the later comparisons are
  // case-sensitive.
  const std::string name = program.filename().native();
  const auto dot = name.rfind('.');
  const std::string_view ext =
      dot == std::string::npos || dot == 0 ? std::string_view() : std::string_view(name).substr(dot + 1);
  // Only where "open" is the desktop's opener: on Linux it names openvt.
  if (ext == "app" && env.os != DetectOs::Linux) return Launch{"open", {"-a", program.native(), file.native()}};
  if (env.os == DetectOs::Linux && ext == "desktop")
    return desktop_launch(program, file.native(), env, FsProbe::real());
  return Launch{program, {file.native()}};
}

// Program and arguments are passed as separate argv items, so blanks in a file name need no
// quoting. Success means the process was spawned; its pid is logged and its later exit is not
// observed here.
std::expected<void, LaunchError> start_detached(const Launch& launch) {
  std::vector<std::string> argv{launch.program.native()};
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  const std::string program = text_of(launch.program);
  auto started = orv_core::spawn::spawn_detached(argv);
  if (started) {
    if (orv_diag::enabled(orv_diag::EventLevel::Debug, kTarget)) {
      orv_diag::event(orv_diag::EventLevel::Debug, kTarget, "editor started",
                      {{"program", program}, {"args", joined_args(launch.args)}, {"pid", static_cast<std::int64_t>(*started)}});
    }
    return {};
  }
  const int code = started.error().code;
  if (orv_diag::enabled(orv_diag::EventLevel::Warn, kTarget)) {
    orv_diag::event(orv_diag::EventLevel::Warn, kTarget, "editor could not start",
                    {{"program", program},
                     {"args", joined_args(launch.args)},
                     {"kind", errno_name(code)},
                     {"error", started.error().text}});
  }
  // A path component that isn't a folder means the program can't be there, so ENOTDIR counts as
  // NotFound like ENOENT. Only the Failed kind carries the system's text, moved out after the log
  // event has used it.
  if (code == ENOENT || code == ENOTDIR) return std::unexpected(LaunchError{LaunchErrorKind::NotFound, {}});
  if (code == EACCES || code == EPERM) return std::unexpected(LaunchError{LaunchErrorKind::NoPermission, {}});
  return std::unexpected(LaunchError{LaunchErrorKind::Failed, std::move(started.error().text)});
}

}  // namespace orv_api::editors
