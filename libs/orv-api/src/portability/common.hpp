// Small helpers the parts of the import and export service share.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/core.hpp"
#include "orv_api/error.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "orv_policy/model.hpp"
#include "orv_store/portability/merge.hpp"
#include "orv_store/portability/view.hpp"

namespace orv_api::portability {

using orv_core::Json;
namespace view = orv_store::portability::view;

inline std::string tr(std::string_view key) { return orv_i18n::Msg(key).render(); }

inline ApiError keyed(std::string_view key) { return ApiError::failed(tr(key)); }

inline orv_policy::model::PortabilityFlags flags(const Core& core) { return core.policy->info().areas.portability; }

inline bool has_section(const std::vector<view::BackupSection>& sections, view::BackupSection s) {
  return std::find(sections.begin(), sections.end(), s) != sections.end();
}

inline Json section_names(const std::vector<view::BackupSection>& sections) {
  Json out = Json::array();
  for (auto s : sections) out.push_back(std::string(view::name(s)));
  return out;
}

inline void audit(const Core& core, orv_core::audit::Level level, std::string_view event, Json detail) {
  core.audit->log(level, event, orv_core::audit::detail(std::move(detail)));
}

// The analysis target's probes and flags for a source of `kind`.
void add_probes(const std::shared_ptr<Core>& core, orv_store::portability::merge::Target& target,
                view::ImportSourceKind kind);

}  // namespace orv_api::portability
