/*
 * Turns the result of a connection test into a JSON object with camel-case keys.
 */
#include "orv_syslog/result.hpp"

namespace orv_syslog {

orv_core::Json to_json(const TestResult& r) {
  orv_core::Json j = orv_core::Json::object();
  j["ok"] = r.ok;
  j["message"] = r.message;
  j["target"] = r.target;
  j["elapsedMs"] = r.elapsed_ms;
  return j;
}

}  // namespace orv_syslog
