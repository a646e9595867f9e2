// Choosing a profile's program: the request checked and a start folder
// proposed, the desktop's file dialog in between, the choice pinned.
#include "orv_api/core.hpp"
#include "orv_api/extpm/service.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::extpm {

namespace {
constexpr std::string_view kChannel = "extpm:chooseCli";
}

std::expected<ChooseCli, ApiError> choose_cli_start(Core& core, const Json& arg) {
  // The type is tested first because get_ref on a value that is not a string would throw.
  if (!arg.is_string() || !orv_extpm::types::is_valid_profile_id(arg.get_ref<const std::string&>()))
    return std::unexpected(ApiError::bad_args(kChannel, orv_i18n::Msg("be.api.extpm.badArgs").render()));
  const auto profile = core.extpm_profile(arg.get_ref<const std::string&>());
  if (!profile) return std::unexpected(ext_err(ExtPmError(ExtPmError::Code::NotFound)));
  const auto rules = core.policy->external_pm();
  // A path fixed by policy for this provider blocks the choice just as a forbidden provider does,
  // so no dialog is offered for it.
  if (rules.cli_paths.contains(std::string(orv_extpm::types::name(profile->provider))) ||
      !core.extpm_profile_allowed(profile->provider))
    return std::unexpected(ext_err(ExtPmError(ExtPmError::Code::PolicyBlocked)));
  ChooseCli out{profile->id, std::nullopt};
  // The first detected program with a parent folder sets the start folder; a bare name is passed
  // over, and without a match the folder stays unset.
  for (const auto& candidate : orv_extpm::manager::ExtPmManager::detect_cli(profile->provider)) {
    if (candidate.has_parent_path()) {
      out.start_folder = candidate.parent_path();
      break;
    }
  }
  return out;
}

// No path means that nothing was chosen, which is a null answer and not an error. The profile is
// looked up again because it may have been removed since the start step.
Reply choose_cli_finish(Core& core, std::string_view profile_id, const std::optional<std::filesystem::path>& path) {
  if (!path) return Json(nullptr);
  const auto profile = core.extpm_profile(profile_id);
  if (!profile) return std::unexpected(ext_err(ExtPmError(ExtPmError::Code::NotFound)));
  if (auto pinned = core.extpm->set_cli_path(profile->id, *path); !pinned)
    return std::unexpected(ext_err(pinned.error()));
  core.audit->info("vault.external.profile",
                   orv_core::audit::detail(Json{{"action", "cli"},
                                                {"profileId", profile->id},
                                                {"provider", orv_extpm::types::name(profile->provider)}}));
  const auto status = core.extpm->status(profile->id);
  core.extpm_changed();
  // The choice is already pinned here, so a status that cannot be serialized gives null instead of
  // an error.
  try {
    return status.serialize();
  } catch (const std::exception&) {
    return Json(nullptr);
  }
}

// Runs the checks first so that a bad request gets its own error; a valid one fails with the
// message that there is no file dialog.
Reply choose_cli_hook(Core& core, const Json& arg) {
  if (auto started = choose_cli_start(core, arg); !started) return std::unexpected(started.error());
  return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.extpm.noFileDialog").render()));
}

}  // namespace orv_api::extpm
