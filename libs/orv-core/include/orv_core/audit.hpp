// How services report auditable actions without knowing how the audit log is
// stored. Services share one Audit object and call it; the audit log
// implements it and hands every event it has written to its AuditListeners.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orv_core/json.hpp"

namespace orv_core::audit {

// Ordered from lowest to highest. Debug events are written only when the audit
// log's level setting asks for detail.
enum class Level : std::uint8_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// "debug", "info", "warn" or "error": the level as written in an event.
std::string_view as_str(Level level);

// The common fields of one event; each present field becomes one member of the
// written event ("connId", "server", "user", "detail").
struct AuditFields {
  std::optional<std::string> conn_id{};  // connection or session the event belongs to
  std::optional<Json> server{};          // {"id", "name", "host", "port"}
  std::optional<Json> user{};            // {"username", "credential"}
  std::optional<Json> detail{};          // event-specific; the logger scrubs secrets from it

  AuditFields clone() const { return *this; }

  // Appends the present fields to `event` under their event keys, in the
  // order above. `event` must be an object.
  void add_to(Json& event) const;
};

// A field set with only the detail present.
AuditFields detail(Json value);

// The audit sink shared by all services. No operation fails or waits for disk
// or network: the implementation takes the event over and writes it later on
// its own thread. Safe to call from any thread.
class Audit {
 public:
  virtual ~Audit() = default;

  virtual void log(Level level, std::string_view event, AuditFields fields) = 0;
  virtual void info(std::string_view event, AuditFields fields) {
    log(Level::Info, event, std::move(fields));
  }
  virtual void warn(std::string_view event, AuditFields fields) {
    log(Level::Warn, event, std::move(fields));
  }
  virtual void error(std::string_view event, AuditFields fields) {
    log(Level::Error, event, std::move(fields));
  }
};

// Receives every event the audit logger has written, in registration order, on
// the audit writer's thread, after the line is on disk. `line` is the event's
// compact JSON text without the line feed. Must return quickly.
class AuditListener {
 public:
  virtual ~AuditListener() = default;

  virtual void on_event(const Json& event, std::string_view line) = 0;
};

}  // namespace orv_core::audit
