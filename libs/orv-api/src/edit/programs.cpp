/*
 * Decides which program opens an edited file, starts it, and keeps the user's choice in the
 * settings. A request first goes through plan, which answers with a program, the system default,
 * or a JSON question for the user. start then launches on the local copy, and remember writes a
 * choice made in the request back to the settings. programs and add_program show and extend the
 * list to pick from. The editors found on the machine are searched for once per Programs object
 * and shared by its methods.
 */
#include <algorithm>

#include "edit/editors_inner.hpp"
#include "orv_api/dialogs.hpp"
#include "orv_api/edit/programs.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::edit {
namespace {

using orv_store::settings::AppSettings;
namespace inner = editors::inner;

// Stands where a program path would be and means the system default. A path accepted by
// add_program starts with '/', so it cannot be mistaken for this.
constexpr std::string_view kOs = "@os";
constexpr std::string_view kDetail = "editor_program";
constexpr std::size_t kMaxRememberedExts = 64;
constexpr std::size_t kMaxCustomPrograms = 32;
constexpr std::size_t kMaxProgramPath = 1024;

ApiError message_error(std::string_view key) { return ApiError::failed(orv_i18n::Msg(std::string(key)).render()); }

ApiError launch_error(const editors::LaunchError& e, std::string_view program) {
  switch (e.kind) {
    case editors::LaunchErrorKind::NotFound:
      return ApiError::failed_detail(
          kDetail, orv_i18n::Msg("be.api.edit.editorNotFound").arg("program", std::string(program)).render());
    case editors::LaunchErrorKind::NoPermission:
      return ApiError::failed_detail(
          kDetail, orv_i18n::Msg("be.api.edit.editorNoPermission").arg("program", std::string(program)).render());
    case editors::LaunchErrorKind::Failed:
      break;
  }
  return ApiError::failed_detail(kDetail, orv_i18n::Msg("be.api.edit.editorLaunchFailed").arg("error", e.text).render());
}

std::string text_of(const std::filesystem::path& p) { return orv_core::utf8::lossy(p.native()); }

Json entry(std::string_view id, std::string_view name, std::string_view path, std::string_view kind, bool missing) {
  Json out = Json::object();
  out["id"] = std::string(id);
  out["name"] = std::string(name);
  out["path"] = std::string(path);
  out["kind"] = std::string(kind);
  out["missing"] = missing;
  return out;
}

Json detected_entry(const editors::Detected& d) { return entry(d.id, d.name, d.path, "detected", false); }

// The settings document with the remembered choice applied; whether anything
// changed.
bool apply_choice(Json& doc, const std::optional<std::string>& ext, const std::string& value,
                  const std::string& chosen, bool remember) {
  bool changed = false;
  Json& ui = doc["ui"];
  if (!ui.is_object()) ui = Json::object();
  // The last program is recorded even when the choice is not to be remembered; programs() hands it
  // back as "last".
  if (!ui.contains("editorLastProgram") || ui["editorLastProgram"] != chosen) {
    ui["editorLastProgram"] = chosen;
    changed = true;
  }
  if (!remember) return changed;
  if (!ext) {
    if (doc["transferEditorNoExt"] != value) {
      doc["transferEditorNoExt"] = value;
      changed = true;
    }
    return changed;
  }
  // An extension that fails the test is dropped silently, but a new last program set above still
  // counts as a change.
  if (!ext_storable(*ext)) return changed;
  Json& by_ext = doc["transferEditorByExt"];
  if (!by_ext.is_object()) by_ext = Json::object();
  // With 64 entries stored, a 65th extension is not added, while the entry of a known one can
  // still be overwritten.
  if (by_ext.contains(*ext) || by_ext.size() < kMaxRememberedExts) {
    if (!by_ext.contains(*ext) || by_ext[*ext] != value) {
      by_ext[*ext] = value;
      changed = true;
    }
  }
  return changed;
}

}  // namespace

// Fields of the wrong type are ignored rather than refused and keep their defaults. A program made
// up of white space counts as not given, so plan goes on to the settings instead of passing on an
// empty name.
OpenOpts OpenOpts::parse(const Json& value) {
  OpenOpts out;
  if (!value.is_object()) return out;
  if (auto it = value.find("program"); it != value.end() && it->is_string()) {
    const std::string_view trimmed = orv_core::utf8::trim_white_space(it->get_ref<const std::string&>());
    if (!trimmed.empty()) out.program = std::string(trimmed);
  }
  if (auto it = value.find("remember"); it != value.end() && it->is_boolean()) out.remember = it->get<bool>();
  if (auto it = value.find("ask"); it != value.end() && it->is_boolean()) out.ask = it->get<bool>();
  return out;
}

std::optional<std::string> EditPlan::program_or_none() const {
  if (kind == Kind::Program) return program;
  return std::nullopt;
}

// Takes the text after the last dot of the last path part: "a/Notes.TXT" gives "txt" and
// "x.tar.gz" gives "gz". A leading dot (".bashrc"), a trailing dot ("notes.") or no dot gives
// nothing, and such names fall under the no-extension setting.
std::optional<std::string> file_ext(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return inner::lower(name.substr(dot + 1));
}

// The limit is 16 characters, not bytes, so the walk advances by the byte length that decode_at
// reports. A single character that is not alphanumeric, such as the '+' in "c++", refuses the
// whole extension.
bool ext_storable(std::string_view ext) {
  if (ext.empty() || orv_core::utf8::count_chars(ext) > 16) return false;
  for (std::size_t i = 0; i < ext.size();) {
    std::size_t len = 0;
    if (!inner::is_alnum(orv_core::utf8::decode_at(ext, i, len))) return false;
    i += len;
  }
  return true;
}

// The most specific setting wins: the entry for the extension, or the no-extension setting, then
// the general editor; with none set the user is asked. If "txt" is mapped to a program that is not
// usable, the answer is Ask with that program as missing, without falling back to the general
// editor.
Choice choose_program(const AppSettings& settings, std::string_view file_name,
                      const std::function<bool(std::string_view)>& usable) {
  std::string candidate;
  if (auto ext = file_ext(file_name)) {
    const auto& by_ext = settings.transfer_editor_by_ext;
    if (auto it = by_ext.find(*ext); it != by_ext.end() && it->is_string()) candidate = it->get<std::string>();
  } else {
    candidate = settings.transfer_editor_no_ext;
  }
  if (candidate.empty()) candidate = settings.transfer_editor;
  if (candidate.empty()) return Choice{Choice::Kind::Ask, {}, std::nullopt};
  if (candidate == kOs) return Choice{Choice::Kind::SystemDefault, {}, std::nullopt};
  if (usable(candidate)) return Choice{Choice::Kind::Use, candidate, std::nullopt};
  return Choice{Choice::Kind::Ask, {}, candidate};
}

ApiError terminal_editor() {
  return ApiError::failed_detail(kDetail, orv_i18n::Msg("be.api.edit.terminalEditor").render());
}

Programs::Programs(editors::DetectEnv env, orv_store::settings::SettingsStore settings,
                   std::shared_ptr<EventSink> sink)
    : env_(std::move(env)), settings_(std::move(settings)), sink_(std::move(sink)) {}

const std::vector<editors::Detected>& Programs::detected() {
  // Concurrent callers share one search, and later reads need no lock because nothing writes the
  // list again. An editor installed afterwards is not noticed by this object.
  std::call_once(detected_once_, [this] { detected_ = editors::detect_editors(env_); });
  return detected_;
}

std::expected<EditPlan, ApiError> Programs::plan(std::string_view file_name, const OpenOpts& opts) const {
  // A program named in the request overrides the settings, which are not even loaded. Whether it
  // can be found is left to start, which reports the failure.
  if (opts.program) {
    if (*opts.program == kOs) return EditPlan{EditPlan::Kind::SystemDefault, {}, nullptr};
    if (editors::is_terminal_editor(*opts.program)) return std::unexpected(terminal_editor());
    return EditPlan{EditPlan::Kind::Program, *opts.program, nullptr};
  }
  auto settings = settings_.load();
  if (!settings) return std::unexpected(failed(settings.error()));
  std::optional<std::string> missing;
  // With ask set the stored choice is skipped, so the question follows with no program reported as
  // missing.
  if (!opts.ask) {
    auto choice = choose_program(*settings, file_name, [this](std::string_view p) {
      return editors::resolve_program(p, env_).has_value();
    });
    if (choice.kind == Choice::Kind::Use) return EditPlan{EditPlan::Kind::Program, choice.program, nullptr};
    if (choice.kind == Choice::Kind::SystemDefault) return EditPlan{EditPlan::Kind::SystemDefault, {}, nullptr};
    missing = choice.missing;
  }
  const auto ext = file_ext(file_name);
  Json q = Json::object();
  q["needProgram"] = true;
  q["fileName"] = std::string(file_name);
  q["ext"] = ext ? Json(*ext) : Json(nullptr);
  // A name without an extension has its own setting to be kept in; otherwise this is the same test
  // that apply_choice makes before storing.
  q["canRemember"] = !ext || ext_storable(*ext);
  q["executable"] = dialogs::is_executable_ext(file_name);
  q["missing"] = missing ? Json(*missing) : Json(nullptr);
  return EditPlan{EditPlan::Kind::Ask, {}, std::move(q)};
}

// Returns the program that was started. An empty result means success without starting anything,
// which happens when no program is given and the copy is not runnable.
std::expected<std::optional<std::string>, ApiError> Programs::start(const std::optional<std::string>& program,
                                                                    std::string_view /*file_name*/,
                                                                    const std::filesystem::path& local) {
  if (program) {
    auto resolved = editors::resolve_program(*program, env_);
    if (!resolved) return std::unexpected(launch_error(resolved.error(), *program));
    auto launch = editors::launch_args(*resolved, local, env_);
    if (!launch) return std::unexpected(launch_error(launch.error(), *program));
    if (auto started = editors::start_detached(*launch); !started)
      return std::unexpected(launch_error(started.error(), *program));
    return program;
  }
  // A script or program is never run by the system default: it opens in the
  // default text editor.
  if (!dialogs::is_runnable_file(local)) return std::optional<std::string>();
  auto launch = editors::text_editor_command(local, env_, detected());
  if (!launch) {
    return std::unexpected(launch_error(editors::LaunchError{editors::LaunchErrorKind::NotFound, {}},
                                        orv_i18n::Msg("be.api.edit.osDefaultEditor").render()));
  }
  const std::string started_program = text_of(launch->program);
  if (auto started = editors::start_detached(*launch); !started)
    return std::unexpected(launch_error(started.error(), started_program));
  return std::optional<std::string>(started_program);
}

void Programs::remember(std::string_view file_name, const std::optional<std::string>& program,
                        const OpenOpts& opts) {
  // Only a choice made in the request needs keeping; one that came from the settings is already
  // there.
  if (!opts.program) return;
  // Two values are kept apart: this one goes to the extension's setting, while the last program is
  // what the request named.
  const std::string value = program ? *program : std::string(kOs);
  const auto ext = file_ext(file_name);
  auto current = settings_.load();
  if (!current) return;
  // Nothing is written when the choice is already what the settings hold.
  Json probe = current->serialize();
  if (!apply_choice(probe, ext, value, *opts.program, opts.remember)) return;
  // The choice is applied again to the settings handed to the callback, since another writer may
  // have saved after the load above. Storing the probe would undo that write.
  auto saved = settings_.update([&](const AppSettings& now) {
    Json doc = now.serialize();
    apply_choice(doc, ext, value, *opts.program, opts.remember);
    return doc;
  });
  if (!saved || !sink_) return;
  std::vector<Json> event;
  event.push_back(saved->serialize());
  sink_->emit("settings:changed", std::move(event));
}

Json Programs::programs() {
  // When the settings cannot be loaded, the detected editors are still listed and "last" stays
  // empty.
  auto settings = settings_.load();
  const auto& found = detected();
  Json list = Json::array();
  for (const auto& d : found) list.push_back(detected_entry(d));
  std::string last;
  if (settings) {
    for (const auto& p : settings->editor_programs) {
      // A custom program with the path of a detected one would otherwise be listed twice.
      if (std::ranges::any_of(found, [&](const editors::Detected& d) { return d.path == p.path; })) continue;
      list.push_back(entry("custom:" + p.path, p.name, p.path, "custom",
                           !editors::resolve_program(p.path, env_).has_value()));
    }
    last = settings->ui.editor_last_program;
  }
  Json out = Json::object();
  out["programs"] = std::move(list);
  out["last"] = std::move(last);
  return out;
}

// Stores the path only when it is neither detected nor already in the settings, so adding the same
// path twice gives one record and the same entry.
std::expected<Json, ApiError> Programs::add_program(std::string_view raw) {
  const std::string path(orv_core::utf8::trim_white_space(raw));
  // The explicit length of 3 is needed because the text begins with a zero byte, which would
  // otherwise end it at once.
  if (path.empty() || path.front() != '/' || path.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos ||
      path.size() > kMaxProgramPath)
    return std::unexpected(message_error("be.api.edit.programPathInvalid"));
  if (!editors::resolve_program(path, env_)) return std::unexpected(message_error("be.api.edit.programNotFound"));
  if (editors::is_terminal_editor(path)) return std::unexpected(terminal_editor());
  for (const auto& d : detected()) {
    if (d.path == path) return detected_entry(d);
  }
  std::string name = std::filesystem::path(path).filename().native();
  // Only the shown name is shortened, by one suffix at most: "Editor.app" becomes "Editor", while
  // the path keeps the full file name.
  if (name.size() >= 4) {
    const std::string_view tail = std::string_view(name).substr(name.size() - 4);
    for (const auto cut : {".exe", ".cmd", ".bat", ".app"}) {
      if (inner::ascii_iequal(tail, cut)) {
        name.resize(name.size() - 4);
        break;
      }
    }
  }
  auto stored_name = [&](const AppSettings& s) -> std::optional<std::string> {
    for (const auto& p : s.editor_programs) {
      if (p.path == path) return p.name;
    }
    return std::nullopt;
  };
  auto answer = [&](const std::string& shown) { return entry("custom:" + path, shown, path, "custom", false); };

  auto current = settings_.load();
  if (!current) return std::unexpected(failed(current.error()));
  // This comes before the size check so that a full list still answers for a path it already
  // holds.
  if (auto known = stored_name(*current)) return answer(*known);
  if (current->editor_programs.size() >= kMaxCustomPrograms)
    return std::unexpected(message_error("be.api.edit.tooManyPrograms"));
  auto saved = settings_.update([&](const AppSettings& now) {
    Json doc = now.serialize();
    // Another writer may have added it, or filled the list, meanwhile.
    if (!stored_name(now) && now.editor_programs.size() < kMaxCustomPrograms) {
      Json program = Json::object();
      program["name"] = name;
      program["path"] = path;
      doc["editorPrograms"].push_back(std::move(program));
    }
    return doc;
  });
  if (!saved) return std::unexpected(failed(saved.error()));
  if (sink_) {
    std::vector<Json> event;
    event.push_back(saved->serialize());
    sink_->emit("settings:changed", std::move(event));
  }
  // The saved settings decide the answer. If another writer filled the list first, the path is
  // absent here and the limit error is returned; if another writer added the path, the name it
  // stored is the one shown.
  auto kept = stored_name(*saved);
  if (!kept) return std::unexpected(message_error("be.api.edit.tooManyPrograms"));
  return answer(*kept);
}

}  // namespace orv_api::edit
