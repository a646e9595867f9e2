// The guard's audit records: the one way events reach the audit sink, the
// hit list and the command fields that several events share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_guard/model.hpp"
#include "orv_policy/guard.hpp"

namespace orv_api::guard::audit {

using orv_core::Json;

// "terminal", "paste", "batch", "aiInsert", "agent" or "mcp".
std::string_view source_name(orv_guard::model::Source source);

// {"ruleId", "severity", "source", "action", "line"?} per hit.
Json hits_json(const std::vector<orv_guard::model::Hit>& hits);

// "commandSha256", then "command" as the policy's auditCommandText says:
// nothing for "hash", the line for "full", else the line masked to 200.
void command_fields(const orv_policy::guard::GuardPolicy& policy, std::string_view command,
                    const orv_guard::model::Digest& digest, Json& fields);

// Lines counted on "\n"; a final line break starts none.
std::size_t line_count(std::string_view command);

void audit(orv_core::audit::Audit& sink, orv_core::audit::Level level, std::string_view event,
           const std::optional<std::string>& session_id, std::optional<Json> server, Json fields);

}  // namespace orv_api::guard::audit
