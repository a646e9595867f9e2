// One server of a batch job: a connection that asks nobody (every question
// of the SSH engine is refused at once and the first one recorded), the
// command run once on an exec channel with capped output, and the row's
// ending made from whatever happened.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "orv_api/batch/job.hpp"
#include "orv_api/batch/unlock_gate.hpp"
#include "orv_api/ssh/secrets.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/failure.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::batch {

inline constexpr std::size_t kCaptureLimit = 1'048'576;

// The first host-key or password question of one attempt.
struct Refusal {
  enum class Kind { HostKey, Password } kind = Kind::HostKey;
  bool changed = false;  // host key: a different key was trusted before
  bool jump = false;     // the question was about a jump host
  std::optional<std::string> reason;  // password: the engine's reason word
};

// The ending of a connection attempt that failed.
Ending connect_ending(const orv_store::servers::ServerEntry& entry, const ssh::SecretPlan& plan,
                      const std::optional<Refusal>& refusal, const orv_ssh::failure::OpenError& error);
std::string exec_error_text(std::string_view text);
// The error of a row whose connection ended while its command ran.
std::string lost_connection_text(const ssh::Connection& conn);

struct ServerWork {
  orv_store::servers::ServerEntry entry;
  std::string command;
  std::optional<std::string> stdin_text;
  ssh::SecretPlan plan;
  bool pty = false;
};

struct RunCtx {
  std::string window;
  std::shared_ptr<Core> core;
  std::shared_ptr<ssh::ServiceState> ssh;
  std::shared_ptr<UnlockGates> gates = std::make_shared<UnlockGates>();
};

// Connects and runs; reports running on the job. Nothing when stopped.
std::optional<Ending> connect_and_run(Job& job, std::size_t index, const RunCtx& ctx, const ServerWork& work,
                                      std::stop_token stop);

}  // namespace orv_api::batch
