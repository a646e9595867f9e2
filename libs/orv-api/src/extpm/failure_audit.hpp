// How the audit records a failed password-manager call.
#pragma once

#include "orv_api/extpm/service.hpp"

namespace orv_api::extpm {

// The error's code, and for a plain failure its message too (what the tool
// said, with the secrets it was given masked), so the log tells what went
// wrong and not only that something did.
inline void record_failure(Json& detail, const ExtPmError& error) {
  detail["error"] = std::string(error.code_name());
  if (error.code() == ExtPmError::Code::Failed) detail["message"] = error.message();
}

}  // namespace orv_api::extpm
