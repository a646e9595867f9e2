// The back end's network runtime: a fixed set of worker threads running one
// I/O context, for network sessions, short jobs and periodic jobs. Handlers
// must return quickly: waits that can last (prompts, approvals) never run on
// these threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace asio {
class io_context;
}

namespace orv_api {

class Runtime {
  struct Private {};

 public:
  static constexpr std::size_t kWorkers = 4;

  // `workers` threads named `name`, running until shutdown().
  static std::expected<std::shared_ptr<Runtime>, std::error_code> start(std::size_t workers,
                                                                        std::string name);
  Runtime(Private, std::size_t workers);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops without waiting for running jobs.
  ~Runtime();

  // Ignored once shut down.
  void post(std::function<void()> job);
  // Runs `job` every `period`, the first time one period from now, until it
  // returns false or the runtime shuts down.
  void every(std::chrono::nanoseconds period, std::function<bool()> job);
  // Runs `job` once after `delay`, unless the runtime shuts down first.
  void after(std::chrono::nanoseconds delay, std::function<void()> job);

  // Cancels the periodic jobs, lets queued jobs finish for at most `grace`,
  // then stops the workers and waits for them. Idempotent.
  void shutdown(std::chrono::milliseconds grace);
  bool running() const;

  asio::io_context& io();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv_api
