// The installer mode: a copy of the program, started with "--apply-update"
// and the plan, that waits for the application to end, replaces the
// installed version, starts the new one and waits for its healthy start,
// rolling everything back when any step after the first change fails. Also
// the preparation the application does before it hands over.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "orv_core/unique_fd.hpp"
#include "orv_update/apply/error.hpp"
#include "orv_update/apply/ops.hpp"
#include "orv_update/apply/plan.hpp"

namespace orv_update::apply {

enum class Outcome { Updated, RolledBack, NotApplied };
std::string_view outcome_name(Outcome outcome);
int exit_code(Outcome outcome);  // 0, 1, 3

inline constexpr std::uint64_t kSnapshotFileLimit = 33554432;  // 32 MiB

// The installer mode's entry: 2 for a plan that cannot be read, else the
// outcome's exit code.
int run_helper(const std::filesystem::path& plan_path);
Outcome run_helper_with(const ApplyPlan& plan, Ops& ops);
std::expected<void, UpdateError> wait_healthy(const std::filesystem::path& result, Running& running,
                                              std::uint64_t health_secs, Ops& ops);

struct PreparedHelper {
  std::filesystem::path program;
  std::vector<std::string> args;  // "--apply-update", the plan's path
  std::filesystem::path plan_path;
  orv_core::UniqueFd lock;  // "app.lock", locked; keep it open until the process ends
};

// In the application: a fresh work folder with the helper copy, "lang",
// "plan.json" and the locked "app.lock".
std::expected<PreparedHelper, UpdateError> prepare(const ApplyPlan& plan, const std::filesystem::path& program);

}  // namespace orv_update::apply
