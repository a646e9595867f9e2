/*
 * Reduces stored AI settings to {"blocked": true}, or to nothing unless "blocked" is a real true;
 * a text "true" does not count.
 */
#include "orv_store/ai.hpp"

#include "record.hpp"

namespace orv_store::ai {

std::optional<orv_core::Json> sanitize_server_ai(const orv_core::Json* value) {
  const orv_core::Json* blocked = value ? record::member(*value, "blocked") : nullptr;
  if (!blocked || !blocked->is_boolean() || !blocked->get<bool>()) return std::nullopt;
  orv_core::Json out = orv_core::Json::object();
  out["blocked"] = true;
  return out;
}

}  // namespace orv_store::ai
