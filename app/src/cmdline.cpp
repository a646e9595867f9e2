#include "cmdline.hpp"

#include <cstdlib>
#include <mutex>

#include "orv_update/apply/helper.hpp"

namespace varnhelm {

namespace {

constexpr const char* kUpdateResult = "VARNHELM_UPDATE_RESULT";

std::mutex g_mu;
std::optional<std::filesystem::path> g_update_result;

}  // namespace

void take_update_result() {
  const char* value = std::getenv(kUpdateResult);
  if (!value) return;
  std::filesystem::path path(value);
  ::unsetenv(kUpdateResult);
  std::lock_guard lock(g_mu);
  g_update_result = std::move(path);
}

std::optional<std::filesystem::path> update_result() {
  std::lock_guard lock(g_mu);
  return g_update_result;
}

std::optional<int> apply_update_from_args(std::span<const std::string_view> args) {
  if (args.empty() || args[0] != "--apply-update") return std::nullopt;
  if (args.size() < 2) return 2;
  return orv_update::apply::run_helper(std::filesystem::path(std::string(args[1])));
}

}  // namespace varnhelm
