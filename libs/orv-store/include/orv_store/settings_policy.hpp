// How the administrator policy's values are laid over the settings. The
// policy subsystem owns the policy file and hands its values in as a
// PolicyOverlay; this module only knows how to apply them.
#pragma once

#include <cstdint>
#include <optional>

#include "orv_core/json.hpp"
#include "orv_store/settings_records.hpp"

namespace orv_store::settings {

// What the store asks of the policy: the complete settings with the policy's
// values in place. Called from any thread; never fails.
class SettingsPolicy {
 public:
  virtual ~SettingsPolicy() = default;
  virtual AppSettings apply(AppSettings settings) const = 0;
};

// The policy's values: per section an object whose members replace the
// members of that name, and a minimum retention for the audit log and the
// recordings.
struct PolicyOverlay {
  std::optional<Json> logging;
  std::optional<Json> recording;
  std::optional<Json> syslog;
  std::optional<Json> updates;
  std::optional<Json> terminal;
  std::optional<Json> session;
  std::optional<Json> ui;
  std::optional<std::uint32_t> min_retention_days;
};

// Each section with values is written out, overlaid member by member and read
// back; a section whose result cannot be read back (a value of the wrong type)
// stays as it was. Then retention days that are not 0 ("keep for ever") are
// raised to the minimum.
AppSettings apply_overlay(AppSettings settings, const PolicyOverlay& overlay);

}  // namespace orv_store::settings
