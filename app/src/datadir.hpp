// The data folder settled at start: the foundation's decision, with the
// user's say where it needs one (message boxes), earlier data moved or
// adopted into the new folder, the folder's exclusive lock and folder
// settings repaired after a move.
//
// The decision's rules depend on the platform layout, which is an input, so
// the Windows rules (a portable folder beside the program) run here too;
// the program passes its own platform.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "message_box.hpp"
#include "orv_core/datadir.hpp"
#include "orv_core/envvar.hpp"
#include "orv_core/json.hpp"
#include "orv_core/platform.hpp"
#include "orv_core/winsys.hpp"

namespace varnhelm::datadir {

using orv_core::datadir::Reason;

struct Moved {
  std::filesystem::path from;
  std::vector<std::string> copied;  // entry names, in copy order
};

struct Resolved {
  std::filesystem::path dir;
  Reason reason = Reason::Default;
  bool readable_by_others = false;
  std::optional<Moved> moved;  // earlier data copied in at this start

  // {"dir", "reason", "readableByOthers", "renamedFrom"?}
  orv_core::Json location_json() const;
};

// What the resolution asks of the machine and of the user.
struct Machine {
  std::function<std::optional<std::filesystem::path>()> program_folder;
  std::optional<std::string> user_sid;
  orv_core::envvar::Lookup env;
  orv_core::datadir::Probe probe;
  bool preview = false;
  orv_core::Platform platform = orv_core::Platform::Linux;
  std::function<std::optional<bool>(const std::filesystem::path&)> volume_has_acls;
  std::string version;  // the program's, for the portable folder's marker
  MessageBoxes* boxes = nullptr;

  // This process on this machine: the running program's folder, its user,
  // the process environment, the real probe and the program's platform.
  static Machine running(MessageBoxes& boxes);
};

// The user chose to quit in a data-folder box.
struct Quit {};

// The settled folder, Quit, or the error text when no folder can be named.
using Resolution = std::variant<Resolved, Quit, std::string>;

Resolution resolve(const Machine& machine);

// Adopts an earlier product's data into `dir` for the reasons that allow it.
Resolved adopt(const Machine& machine, const std::filesystem::path& dir, Reason reason);

// A modal warning box with the text and one OK button.
void tell(MessageBoxes& boxes, const std::string& text);

// Makes the settled folder, owner-only, when it is missing: the decision's
// probe leaves no folder behind. Failures are logged only.
void make_folder(const std::filesystem::path& dir);

// Another instance holds the data folder.
struct InUse {};

// Takes the folder's lock, held as long as the caller keeps it. InUse when
// another holder has it, in this process too: the in-use box was shown and
// the start must end. Any other failure is logged and the start goes on
// without the lock (nothing).
std::expected<std::optional<orv_core::winsys::DataLock>, InUse> take_lock(const std::filesystem::path& dir,
                                                                          MessageBoxes& boxes);

// After earlier data was copied in, moves the folder settings that pointed
// into the old folder along. Failures are logged only.
void repair_settings_paths(const Resolved& resolved, orv_core::Platform platform);

}  // namespace varnhelm::datadir
