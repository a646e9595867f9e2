// Carries a job's runnable targets to their ends: a plain run keeps at most
// `concurrency` servers going and starts the next as any ends; a rolling run
// goes wave by wave and stops once the failures of all waves so far exceed
// the limit (never after the last wave). Every server runs on a thread of
// its own, since connecting and executing block; its abort handle and its
// deadline both request the thread's stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "orv_api/batch/job.hpp"
#include "orv_api/runtime.hpp"
#include "orv_api/ssh/service.hpp"

namespace orv_api::batch {

// Connects and runs one server; reports running itself. Nothing when the
// stop token ended it before an ending was reached.
using ServerRun = std::function<std::optional<Ending>(std::size_t index, std::stop_token stop)>;

struct EngineWork {
  std::size_t index = 0;
  std::chrono::seconds timeout{60};
};

struct EngineParts {
  std::shared_ptr<Job> job;
  std::shared_ptr<ssh::TaskGroup> tasks;
  std::shared_ptr<Runtime> runtime;  // the deadlines
  ServerRun run;
  std::vector<EngineWork> works;  // in target order
  std::uint32_t concurrency = 1;
  std::optional<Rolling> rolling;
};

// The number of waves: count over size rounded up, a size of 0 counting as 1.
std::uint32_t wave_count(std::size_t runnable, std::uint32_t size);

// Starts the engine's own thread; returns at once.
void start_engine(EngineParts parts);

}  // namespace orv_api::batch
