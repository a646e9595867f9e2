// Cleaners of the service sections of the settings: audit log, recordings,
// syslog forwarding, updates, sleep prevention, server monitor, vault with
// its automatic locking, and SSH authentication. Each turns any JSON value
// into its record, never fails, and keeps the section's unknown members
// (except `autoLock`, which keeps none). nullptr is an absent member.
#pragma once

#include <optional>

#include "orv_core/json.hpp"
#include "orv_store/settings_records.hpp"

namespace orv_store::settings {

LoggingSettings sanitize_logging(const Json* value);
RecordingSettings sanitize_recording(const Json* value);
SyslogSettings sanitize_syslog(const Json* value);
UpdateSettings sanitize_updates(const Json* value);
SessionSettings sanitize_session(const Json* value);
VaultSettings sanitize_vault(const Json* value);

// Absent unless the value is an object.
std::optional<MonitorSettings> sanitize_monitor(const Json* value);
std::optional<AuthSettings> sanitize_auth(const Json* value);

// Absent unless the value is an object holding at least one usable member.
std::optional<AutoLockSettings> sanitize_auto_lock(const Json* value);

}  // namespace orv_store::settings
