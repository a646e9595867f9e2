// The "policy" service: answers "policy:get" with what the administrator
// policy does now, writes the policy's start-up audit events, and runs the
// manager's watcher, whose every reload is audited and then handed to the
// core's reload callback. The front end learns of a reload through its poll.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/error.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_policy/model.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::policy {

using orv_core::Json;
using orv_policy::model::PolicyInfo;

struct AuditEvent {
  orv_core::audit::Level level = orv_core::audit::Level::Info;
  std::string name;
  Json detail;  // an object, members in their written order
};

// The event of one reload: "policy.applied" when a policy is in force
// without error, else "policy.error"; warn only with an error.
AuditEvent reload_event(const PolicyInfo& info);
// "policy.error" when there is an error, then "policy.applied" when a policy
// is in force; nothing on a machine without policy.
std::vector<AuditEvent> startup_events(const PolicyInfo& info);
// The detail of the warning that the former location was ignored.
Json legacy_conflict_detail(const std::filesystem::path& path, const std::filesystem::path& ignored);

class PolicyService {
 public:
  explicit PolicyService(std::shared_ptr<Core> core);

  // "policy:get" exactly; any other channel is not this service's.
  std::optional<Reply> call(std::string_view channel, const Args& args) const;

  // Starts the watcher; `on_reload` runs on its thread after every reload
  // has been audited, and anything it throws is dropped there.
  void start(std::function<void()> on_reload);
  // The start-up events of the policy in force and the former-location
  // warning.
  void announce() const;
  // For good: stops the watcher and starts none afterwards.
  void shutdown();

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace orv_api::policy
