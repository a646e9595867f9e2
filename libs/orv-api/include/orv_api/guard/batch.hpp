// Batch screening: every target of a batch run checked, the verdicts summed
// into one decision with one ticket for the whole list, bound to a digest of
// the list that does not depend on its order.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_guard/model.hpp"

namespace orv_api::guard::batch {

using orv_core::Json;

struct BatchItem {
  std::string server_id;
  std::string command;  // as it will be sent to that server
};

struct BatchGuardDecision {
  std::string check_id;
  std::vector<std::string> blocked_server_ids;
  orv_guard::model::RuleSetId rule_set;
  std::vector<orv_guard::model::Verdict> verdicts;
  std::optional<std::string> typed_target;  // the item count, for typeName
  std::map<std::string, std::size_t> counts;  // all five action names
  std::size_t unset_grade_count = 0;
  std::uint64_t expires_at = 0;
  bool needs_human = false;
  orv_guard::model::Action worst = orv_guard::model::Action::Allow;

  Json summary_json() const;
  // `index` must be below verdicts.size().
  Json target_json(std::size_t index) const;
  Json audit_json() const;
};

// SHA-256 over the (server id, command) pairs in ascending order, each as
// "id\0command\n".
orv_guard::model::Digest batch_digest(const std::vector<BatchItem>& items);

}  // namespace orv_api::guard::batch
