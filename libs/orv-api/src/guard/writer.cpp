/*
 * Edits the guard section of the stored settings through a caller's function, announces the saved
 * document, and returns the section as it was and as it is now. after_write takes such a pair,
 * audits the difference and signals the change.
 */
#include "orv_api/core.hpp"
#include "orv_api/guard/service.hpp"

namespace orv_api::guard {

std::expected<std::pair<std::optional<Json>, std::optional<Json>>, ApiError> GuardService::update_settings(
    const std::function<void(Json&)>& change) {
  // The store's own lock serialises this cycle with every other settings
  // write, the generic save included.
  std::optional<Json> before;
  auto saved = core_->settings.update([&](const orv_store::settings::AppSettings& current) {
    before = current.guard;
    Json document = current.serialize();
    // A missing or non-object section becomes an empty object for change to edit, while before
    // keeps the raw old value.
    Json section = before && before->is_object() ? *before : Json::object();
    change(section);
    document["guard"] = std::move(section);
    return document;
  });
  if (!saved) return std::unexpected(failed(saved.error()));
  std::vector<Json> event;
  event.push_back(saved->serialize());
  core_->sink->emit("settings:changed", std::move(event));
  return std::pair{std::move(before), saved->guard};
}

void GuardService::after_write(const std::optional<Json>& before, const std::optional<Json>& after) {
  audit_config_diff(before, after, true);
  emit_changed();
}

}  // namespace orv_api::guard
