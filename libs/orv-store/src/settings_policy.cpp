/*
 * Lays the values of a policy over the user's settings, section by section, and then enforces the
 * minimum retention. Each section goes through JSON and its own reader, so a section whose
 * overlaid form is refused stays as it was.
 */
#include "orv_store/settings_policy.hpp"

namespace orv_store::settings {
namespace {

// Replaces whole members at the top level; nested objects are not merged.
Json overlaid(Json section, const Json& values) {
  for (auto it = values.begin(); it != values.end(); ++it) section[it.key()] = it.value();
  return section;
}

// Lays `values` over a section that has a reader.
template <class Section>
void overlay_section(Section& section, const std::optional<Json>& values) {
  if (!values || !values->is_object()) return;
  if (auto read = Section::deserialize(overlaid(section.serialize(), *values))) {
    section = std::move(*read);
  }
}

}  // namespace

AppSettings apply_overlay(AppSettings settings, const PolicyOverlay& overlay) {
  overlay_section(settings.logging, overlay.logging);
  overlay_section(settings.recording, overlay.recording);
  overlay_section(settings.syslog, overlay.syslog);
  overlay_section(settings.updates, overlay.updates);
  if (overlay.terminal && overlay.terminal->is_object()) {
    if (auto read = terminal::TerminalSettings::from_json(
            overlaid(settings.terminal.to_json(), *overlay.terminal))) {
      settings.terminal = std::move(*read);
    }
  }
  overlay_section(settings.session, overlay.session);
  overlay_section(settings.ui, overlay.ui);
  if (const auto min = overlay.min_retention_days) {
    for (std::uint32_t* days :
         {&settings.logging.retention_days, &settings.recording.retention_days}) {
      // Runs after the overlays, so it also raises values they brought in. With a minimum of 30, 7
      // becomes 30, 90 stays, and 0 is left alone.
      if (*days != 0 && *days < *min) *days = *min;
    }
  }
  return settings;
}

}  // namespace orv_store::settings
