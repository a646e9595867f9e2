// The one gate every server record passes before it enters the catalogue: it
// decides the protocol, refuses a record that breaks a hard rule, and builds a
// fresh record of the 32 known members, in a fixed order, with cleaned values.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_store/error.hpp"
#include "orv_store/servers/records.hpp"

namespace orv_store::servers {

// The members the validator can produce, in output order.
inline constexpr std::array<std::string_view, 32> kKnownServerKeys{"id",
                                                                   "name",
                                                                   "host",
                                                                   "port",
                                                                   "groupId",
                                                                   "order",
                                                                   "username",
                                                                   "authMethod",
                                                                   "savePassword",
                                                                   "notes",
                                                                   "aiNotes",
                                                                   "recording",
                                                                   "recordingInput",
                                                                   "environment",
                                                                   "tags",
                                                                   "favorite",
                                                                   "lastConnectedAt",
                                                                   "terminal",
                                                                   "ai",
                                                                   "guard",
                                                                   "monitor",
                                                                   "authSteps",
                                                                   "agentSource",
                                                                   "agentForward",
                                                                   "proxyCommand",
                                                                   "forwards",
                                                                   "protocol",
                                                                   "via",
                                                                   "serial",
                                                                   "local",
                                                                   "vnc",
                                                                   "rdp"};

inline constexpr std::array<std::string_view, 5> kKnownGroupKeys{"id", "name", "parentId", "order",
                                                                 "aiNotes"};

// `previous_last_connected` is the stored record's "lastConnectedAt" (when
// truthy) so that a save never moves it backwards.
std::expected<ServerEntry, error::Error> validate_server_with(const Json& record,
                                                              const Json* previous_last_connected);
std::expected<ServerEntry, error::Error> validate_server(const Json& record);

// Field cleaners, also used by the settings and import code.
std::optional<std::vector<std::string>> sanitize_tags(const Json* value);
std::optional<std::vector<std::string>> sanitize_auth_steps(const Json* value);
std::optional<Json> sanitize_agent_source(const Json* value);
std::optional<Json> sanitize_via(const Json* value);
std::optional<Json> sanitize_monitor_override(const Json* value);

// Copies the stored record's members that are not in `known` (nor `extra`
// when `skip_extra`) into `out`: in place for an existing key, appended
// otherwise, in the stored order.
void carry_unknown(const Json& stored, Json& out, std::span<const std::string_view> known,
                   std::string_view extra, bool skip_extra);

}  // namespace orv_store::servers
