/*
 * Names a log level as text and copies audit fields into a JSON event: a field that is not set
 * adds no key, and one that is set replaces the value already under its key.
 */
#include "orv_core/audit.hpp"

namespace orv_core::audit {

std::string_view as_str(Level level) {
  switch (level) {
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warn:
      return "warn";
    case Level::Error:
      return "error";
  }
  return "info";
}

void AuditFields::add_to(Json& event) const {
  if (conn_id) event["connId"] = *conn_id;
  if (server) event["server"] = *server;
  if (user) event["user"] = *user;
  if (detail) event["detail"] = *detail;
}

AuditFields detail(Json value) {
  AuditFields fields;
  fields.detail = std::move(value);
  return fields;
}

}  // namespace orv_core::audit
