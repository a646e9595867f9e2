// The four ways the installer mode replaces the installed version. Each keeps
// the old version (backup copies, or the old bundle moved aside), records
// every change in the Undo, and stops at its first error.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "orv_update/apply/error.hpp"
#include "orv_update/apply/ops.hpp"
#include "orv_update/apply/plan.hpp"

namespace orv_update::apply {

struct Undo {
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> restores;  // (backup, installed)
  std::vector<std::filesystem::path> created;
  std::vector<std::filesystem::path> discard;                                       // removed after a healthy start
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> appimage;  // (backup, AppImage)
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> swap;      // (old folder, install folder)

  void commit() const;
};

std::expected<void, UpdateError> apply_nsis(const ApplyPlan& plan, Ops& ops, Undo& undo);
std::expected<void, UpdateError> apply_portable(const ApplyPlan& plan, Undo& undo);
std::expected<void, UpdateError> apply_appimage(const ApplyPlan& plan, Undo& undo);
std::expected<void, UpdateError> apply_macapp(const ApplyPlan& plan, Undo& undo);

}  // namespace orv_update::apply
