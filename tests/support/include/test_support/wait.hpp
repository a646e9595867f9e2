// Waiting for a condition instead of sleeping a fixed time.
#pragma once

#include <chrono>
#include <functional>

namespace test_support {

// Polls `done` every few milliseconds until it holds or `limit` has passed;
// the last answer of `done`. Limits are generous: tests run on busy machines.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace test_support
