// The start folder and start-up commands of a server, typed into a new
// terminal once its shell has shown its first output, as if by the user.
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "orv_api/core.hpp"
#include "orv_api/ssh/service.hpp"

namespace orv_api::ssh {

namespace {

constexpr std::chrono::seconds kFirstOutputLimit{10};
constexpr std::chrono::milliseconds kLineGap{30};
constexpr std::chrono::milliseconds kPollSlice{50};

// Waits for the signal (sent, or its sender gone) until the limit passes;
// false when stopped.
bool wait_signal(const std::shared_future<void>& signal, Clock::duration limit, std::stop_token stop) {
  const auto deadline = Clock::now() + limit;
  while (!stop.stop_requested()) {
    if (!signal.valid()) return true;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    const auto slice = std::min<Clock::duration>(left, kPollSlice);
    if (signal.wait_for(slice) == std::future_status::ready) return true;
  }
  return false;
}

}  // namespace

void ServiceState::start_startup(std::vector<std::string> lines, orv_store::terminal::StartupPlan plan,
                                 std::shared_future<void> first_output, std::string id,
                                 std::shared_ptr<Session> session, std::shared_ptr<Shell> shell) {
  auto self = shared_from_this();
  tasks.spawn([self, lines = std::move(lines), plan = std::move(plan), first_output = std::move(first_output),
               id = std::move(id), session = std::move(session), shell = std::move(shell)](std::stop_token stop) {
    if (!wait_signal(first_output, kFirstOutputLimit, stop)) return;
    if (!sleep_for(stop, std::chrono::milliseconds(plan.delay_ms))) return;
    if (!self->session(id)) return;

    // A duplicate's own folder line alone is no start-up of the server's.
    if (!plan.commands.empty() || plan.start_dir) {
      Json detail = Json::object();
      detail["count"] = plan.commands.size();
      detail["startDir"] = plan.start_dir ? Json(*plan.start_dir) : Json(nullptr);
      self->core()->audit->info("ssh.startup", {.conn_id = id,
                                                .server = session->server_ref,
                                                .user = session->user_ref,
                                                .detail = std::move(detail)});
    }
    for (const std::string& line : lines) {
      shell->write(line + "\r");
      if (!sleep_for(stop, kLineGap)) return;
    }
  });
}

}  // namespace orv_api::ssh
