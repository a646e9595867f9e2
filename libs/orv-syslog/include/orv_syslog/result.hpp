// The answer of a syslog connection test.
#pragma once

#include <cstdint>
#include <string>

#include "orv_core/json.hpp"

namespace orv_syslog {

// JSON: {"ok", "message", "target", "elapsedMs"}.
struct TestResult {
  bool ok = false;
  std::string message;  // what happened, in the interface language
  std::string target;
  std::int64_t elapsed_ms = 0;
};
orv_core::Json to_json(const TestResult& result);

}  // namespace orv_syslog
