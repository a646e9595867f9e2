// The two files the update's processes hand over in the work folder:
// "plan.json", written by the application for the installer mode, and
// "result.json", written by the installer mode and confirmed by the new
// version at its start.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace orv_update::apply {

enum class ApplyKind { Nsis, Portable, AppImage, MacApp };
std::string_view kind_name(ApplyKind kind);          // "nsis", "portable", "appimage", "macapp"
std::string_view kind_log_name(ApplyKind kind);      // "Nsis", "Portable", "Appimage", "MacApp"
std::string_view kind_method_label(ApplyKind kind);  // "silent-nsis", ...
std::optional<ApplyKind> kind_of(std::string_view name);

struct ApplyPlan {
  std::uint32_t schema = 1;
  ApplyKind kind = ApplyKind::AppImage;
  std::string from_version;
  std::string to_version;
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::string sha256;
  std::filesystem::path target;
  std::filesystem::path exe;
  std::optional<std::filesystem::path> data_dir;
  std::filesystem::path work_dir;
  std::vector<std::string> args;
  std::uint64_t health_secs = 60;
  std::uint64_t wait_secs = 30;

  std::filesystem::path result_path() const { return work_dir / "result.json"; }
};

// Pretty-printed, members in field order, "dataDir" left out when unset.
std::string plan_text(const ApplyPlan& plan);
// Unknown keys are ignored; a repeated key, a missing or mistyped member or
// an unknown kind make the plan unreadable.
std::optional<ApplyPlan> parse_plan(std::string_view text);

enum class ResultState { Launched, Ok, RolledBack, Failed };
std::string_view state_name(ResultState state);

struct ApplyResult {
  ResultState state = ResultState::Failed;
  ApplyKind kind = ApplyKind::AppImage;
  std::string from;
  std::string to;
  std::optional<std::string> stage;
  std::optional<std::string> error;
};

// Replaces the file in one rename, so a reader never sees half of it.
std::expected<void, std::error_code> write_result(const std::filesystem::path& path, const ApplyResult& result);
std::optional<ApplyResult> read_result(const std::filesystem::path& path);

struct Applied {
  std::string from, to;
  ApplyKind kind;
};
struct Failed {
  std::string from, to, stage, error;
  ApplyKind kind;
};
using StartReport = std::variant<Applied, Failed>;

// Read at the start of a version the installer mode started: confirms a
// healthy start of the version the result names ("launched" becomes "ok")
// and reports a failed update once more at every start.
std::optional<StartReport> on_start(const std::filesystem::path& result_path, std::string_view running_version);

}  // namespace orv_update::apply
