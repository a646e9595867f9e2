// Which program opens a file for editing: the user's choice of the moment,
// a rule remembered in the settings, or the system default; the question
// asked when nothing usable is known; remembering a choice; the program list
// and custom programs. Settings are read afresh for every call.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/editors.hpp"
#include "orv_api/error.hpp"
#include "orv_core/json.hpp"
#include "orv_store/settings.hpp"

namespace orv_api {
class EventSink;
}

namespace orv_api::edit {

using orv_core::Json;

// The options of an open request.
struct OpenOpts {
  std::optional<std::string> program;  // trimmed, never empty
  bool remember = false;
  bool ask = false;

  // "program" (string), "remember", "ask" (booleans); anything else defaults.
  static OpenOpts parse(const Json& value);
};

struct EditPlan {
  enum class Kind { Program, SystemDefault, Ask };
  Kind kind = Kind::SystemDefault;
  std::string program;  // Program
  Json question;        // Ask: {"needProgram", "fileName", "ext", "canRemember", "executable", "missing"}

  // The program text for Program; none for SystemDefault and Ask.
  std::optional<std::string> program_or_none() const;
};

// The lower-case extension of a file name or path, or none.
std::optional<std::string> file_ext(std::string_view name);
// 1 to 16 letters or digits.
bool ext_storable(std::string_view ext);

struct Choice {
  enum class Kind { Use, SystemDefault, Ask };
  Kind kind = Kind::Ask;
  std::string program;                 // Use
  std::optional<std::string> missing;  // Ask: the remembered program that failed
};
Choice choose_program(const orv_store::settings::AppSettings& settings, std::string_view file_name,
                      const std::function<bool(std::string_view)>& usable);

// The rendered "be.api.edit.terminalEditor" error, detail "editor_program".
ApiError terminal_editor();

class Programs {
 public:
  // `sink` receives "settings:changed" after each save.
  Programs(editors::DetectEnv env, orv_store::settings::SettingsStore settings,
           std::shared_ptr<EventSink> sink);

  const editors::DetectEnv& env() const { return env_; }
  // Detected once, at the first call; concurrent first callers wait for it.
  const std::vector<editors::Detected>& detected();

  std::expected<EditPlan, ApiError> plan(std::string_view file_name, const OpenOpts& opts) const;
  // `program` is the plan's program, none for the system default. Gives the
  // program started, or none when the file is left to the desktop's opener.
  std::expected<std::optional<std::string>, ApiError> start(const std::optional<std::string>& program,
                                                            std::string_view file_name,
                                                            const std::filesystem::path& local);
  // After a successful start only; failures are silent.
  void remember(std::string_view file_name, const std::optional<std::string>& program,
                const OpenOpts& opts);
  // "edit:programs": {"programs", "last"}.
  Json programs();
  // "edit:addProgram": one program entry.
  std::expected<Json, ApiError> add_program(std::string_view path);

 private:
  editors::DetectEnv env_;
  orv_store::settings::SettingsStore settings_;
  std::shared_ptr<EventSink> sink_;
  std::once_flag detected_once_;
  std::vector<editors::Detected> detected_;
};

}  // namespace orv_api::edit
