// The local editor programs: which known editors are installed, turning a
// program name or path into something to run, editors that need a terminal,
// the default text editor, and starting an editor detached.
//
// Everything reads the machine's environment only through a DetectEnv, so the
// Windows and macOS rules run here on hand-built environments.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_api::editors {

enum class DetectOs { Windows, MacOs, Linux };

struct DetectEnv {
  std::vector<std::filesystem::path> path_dirs;
  std::optional<std::filesystem::path> home;
  std::map<std::string, std::string> vars;
  DetectOs os = DetectOs::Linux;

  // The process environment, with os Linux.
  static DetectEnv current();
  // The exact name first, then a name equal ignoring ASCII case.
  std::optional<std::string> var(std::string_view name) const;
};

struct Detected {
  std::string id;
  std::string name;  // in the language current at detection
  std::string path;  // a path, or on Linux the id of a desktop entry ("x.desktop")
};

enum class LaunchErrorKind { NotFound, NoPermission, Failed };

struct LaunchError {
  LaunchErrorKind kind = LaunchErrorKind::NotFound;
  std::string text;  // Failed: the platform's description
};

// A program and its arguments.
struct Launch {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// The file checks the rules make, following links; real() asks this machine,
// and the rules of other systems are tested with a probe of invented paths.
struct FsProbe {
  std::function<bool(const std::string& path)> is_file;    // exists, not a folder
  std::function<bool(const std::string& path)> is_folder;
  static const FsProbe& real();
};

// The known editors found, in table order; on Linux then the desktop
// entries listing text/plain that the table did not already find.
std::vector<Detected> detect_editors(const DetectEnv& env, const FsProbe& fs = FsProbe::real());
std::vector<std::filesystem::path> desktop_dirs(const DetectEnv& env);
// Lower-case, each with its leading dot.
std::vector<std::string> pathext_of(const DetectEnv& env);
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  const std::vector<std::filesystem::path>& dirs,
                                                  bool windows, const std::vector<std::string>& exts,
                                                  const FsProbe& fs = FsProbe::real());
// An executable path; on Linux a value ending in ".desktop" without "/" names
// a desktop entry and resolves (to the entry's file) when its Exec program does.
std::expected<std::filesystem::path, LaunchError> resolve_program(
    std::string_view program, const DetectEnv& env, const FsProbe& fs = FsProbe::real());
bool is_terminal_editor(std::string_view program);
std::optional<std::string> parse_ftype_program(std::string_view output, const DetectEnv& env);
std::optional<std::vector<std::string>> parse_desktop_exec(std::string_view entry,
                                                           std::string_view file);

// Runs a lookup command of exactly three arguments; its output, or nothing.
using Capture = std::function<std::optional<std::string>(std::string_view program,
                                                         const std::array<std::string, 3>& args)>;
// 5 s limit (the child's group killed), 64 KiB of output kept; nothing on a
// start failure or a non-zero exit.
std::optional<std::string> run_capture(std::string_view program, const std::array<std::string, 3>& args);

// The program and arguments opening `file` in the default text editor.
std::optional<Launch> text_editor_command(const std::filesystem::path& file, const DetectEnv& env,
                                          const std::vector<Detected>& detected,
                                          const Capture& capture = run_capture,
                                          const FsProbe& fs = FsProbe::real());

// How a resolved program opens `file`: "open -a" for a ".app" (not on Linux), the Exec line
// of a desktop entry (in a terminal for Terminal=true), else program + file.
std::expected<Launch, LaunchError> launch_args(const std::filesystem::path& program,
                                               const std::filesystem::path& file,
                                               const DetectEnv& env);
// Detached start; writes the "editors" diagnostic events with the arguments
// redacted.
std::expected<void, LaunchError> start_detached(const Launch& launch);

}  // namespace orv_api::editors
