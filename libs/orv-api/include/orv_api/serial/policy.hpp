// The administrator's rules for serial terminals as the serial service asks
// for them: the policy's own record, read afresh from its source.
#pragma once

#include <functional>

#include "orv_policy/model.hpp"

namespace orv_api::serial {

using SerialPolicy = orv_policy::model::SerialPolicy;

// The effective serial rules of the loaded policy, read afresh on each call.
using SerialRules = std::function<SerialPolicy()>;

}  // namespace orv_api::serial
