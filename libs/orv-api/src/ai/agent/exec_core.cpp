#include "orv_api/ai/agent/exec_core.hpp"

#include <algorithm>
#include <condition_variable>
#include <expected>
#include <mutex>

#include "orv_api/ai/agent/cmdgen.hpp"
#include "orv_core/utf8.hpp"
#include "orv_ssh/session.hpp"

namespace orv_api::ai::agent::exec_core {
namespace {

using Clock = std::chrono::steady_clock;
using orv_ssh::session::ChannelMsg;

constexpr std::string_view kTimeoutMarker = "varnhelm-timeout-yes";

struct Ended {
  orv_ssh::exec::ExecOutcome outcome;
  bool cancelled = false;
};

// One attempt on a fresh channel; the error is the SSH layer's text.
std::expected<Ended, std::string> attempt(orv_ssh::session::SshConnection& connection, std::string_view command,
                                          std::chrono::seconds limit, std::stop_token stop, const Sink& sink,
                                          const std::function<void()>& idle, bool& timed_out) {
  auto opened = connection.open_channel(stop);
  if (!opened) return std::unexpected(opened.error().text);
  orv_ssh::session::Channel channel = std::move(*opened);
  channel.request_exec(std::string(command));
  channel.send_eof();

  Ended ended;
  auto& out = ended.outcome;
  bool exec_answered = false;
  const auto deadline = Clock::now() + limit;
  std::optional<Clock::time_point> grace;
  // Due kIdleTick after the last output the sink took, while no more came.
  auto tick = Clock::time_point::max();
  auto took_output = [&] {
    if (idle) tick = Clock::now() + kIdleTick;
  };
  for (;;) {
    const auto wait = std::min(tick, deadline);
    std::optional<ChannelMsg> m = grace ? channel.next(*grace, {}) : channel.next(wait, stop);
    if (!m) {
      const auto now = Clock::now();
      if (grace) {
        // The command ignored the signal: its channel goes, the outcome so far stays.
        if (now >= *grace) channel.close();
        return ended;
      }
      const bool late = now >= deadline;
      if (!late && !stop.stop_requested()) {
        if (now < tick) return ended;  // the channel's messages ended
        tick = Clock::time_point::max();
        idle();
        continue;
      }
      if (late) timed_out = true;
      ended.cancelled = true;
      channel.signal("TERM");
      grace = now + kGrace;
      continue;
    }
    switch (m->kind) {
      case ChannelMsg::Kind::Data:
        sink(false, m->bytes);
        took_output();
        if (orv_ssh::exec::push_limited(out.stdout_bytes, m->bytes, kCapture)) out.stdout_truncated = true;
        break;
      case ChannelMsg::Kind::ExtendedData:
        if (m->ext != 1) break;
        sink(true, m->bytes);
        took_output();
        if (orv_ssh::exec::push_limited(out.stderr_bytes, m->bytes, kCapture)) out.stderr_truncated = true;
        break;
      case ChannelMsg::Kind::ExitStatus:
        out.exit_code = m->status;
        break;
      case ChannelMsg::Kind::ExitSignal:
        out.signal = orv_ssh::exec::signal_label(m->signal);
        break;
      case ChannelMsg::Kind::Success:
        exec_answered = true;
        break;
      case ChannelMsg::Kind::Failure:
        if (!exec_answered) return std::unexpected(std::string(orv_ssh::exec::kExecRefused));
        break;
      case ChannelMsg::Kind::Error:
        return std::unexpected(std::move(m->bytes));
      case ChannelMsg::Kind::Close:
        return ended;
      case ChannelMsg::Kind::Eof:
        break;
    }
  }
}

// A failure that ends the call at once, if it is one.
std::optional<RemoteRunResult> final_failure(orv_ssh::session::SshConnection& connection, const std::string& error) {
  RemoteRunResult r;
  if (error.find(orv_ssh::exec::kExecRefused) != std::string::npos && error.find("open") == std::string::npos) {
    r.failure_code = "execRefused";
    r.failure_text = "This server does not allow command execution channels.";
    return r;
  }
  if (connection.is_closed()) {
    r.failure_code = "connectionLost";
    r.failure_text = "The connection was lost.";
    return r;
  }
  return std::nullopt;
}

RemoteRunResult busy(const std::string& error) {
  RemoteRunResult r;
  r.failure_code = "channelBusy";
  r.failure_text = "The server did not open a command channel (" + std::string(orv_core::utf8::first_chars(error, 80)) + ").";
  return r;
}

}  // namespace

RemoteRunResult run_remote(orv_ssh::session::SshConnection& connection, std::string_view command,
                           std::chrono::seconds limit, std::stop_token stop, const Sink& sink,
                           const std::function<void()>& after_attempt, const std::function<bool()>& stop_query,
                           const std::function<void()>& idle) {
  bool timed_out = false;
  auto finish = [&](RemoteRunResult r) {
    r.timed_out = timed_out;
    return r;
  };
  auto ran = [&](Ended e) {
    RemoteRunResult r;
    r.outcome = std::move(e.outcome);
    r.cancelled = e.cancelled;
    return finish(std::move(r));
  };

  auto first = attempt(connection, command, limit, stop, sink, idle, timed_out);
  after_attempt();
  if (first) return ran(std::move(*first));
  if (auto failed = final_failure(connection, first.error())) return finish(std::move(*failed));
  // A caller that is stopping gets no second start of the command.
  if (stop_query()) return finish(busy(first.error()));
  {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, kRetryPause, [] { return false; });
  }
  if (stop_query()) return finish(busy(first.error()));

  auto second = attempt(connection, command, limit, stop, sink, idle, timed_out);
  after_attempt();
  if (second) return ran(std::move(*second));
  if (auto failed = final_failure(connection, second.error())) return finish(std::move(*failed));
  return finish(busy(second.error()));
}

CommandLine command_line(std::string_view command, const std::optional<std::string>& script, bool has_timeout,
                         std::uint64_t timeout_sec) {
  CommandLine out;
  if (!has_timeout) {
    out.sent = script ? "sh -c " + cmdgen::sq(*script) : std::string(command);
    out.local_limit = std::chrono::seconds(timeout_sec);
    return out;
  }
  const std::string inner = script ? "sh -c " + cmdgen::sq(*script) : "\"${SHELL:-/bin/sh}\" -c " + cmdgen::sq(command);
  // `timeout` puts the command in a process group of its own, out of reach of
  // the terminate signal a stop sends to the session's group; run as the
  // session's own process it passes that signal on to the command.
  out.sent = "exec timeout -k " + std::to_string(kKillAfterSec) + " " + std::to_string(timeout_sec) + " " + inner;
  out.wrapped = true;
  out.local_limit = std::chrono::seconds(timeout_sec + kWrapperSlackSec);
  return out;
}

bool remote_timeout(bool wrapped, const orv_ssh::exec::ExecOutcome& outcome, std::uint64_t timeout_sec,
                    std::uint64_t duration_ms) {
  const bool ended = (outcome.exit_code && (*outcome.exit_code == 124 || *outcome.exit_code == 137)) ||
                     (!outcome.exit_code && outcome.signal == "KILL");
  return wrapped && ended && timeout_sec * 1000 <= duration_ms + 500;
}

bool probe_timeout(orv_ssh::session::SshConnection& connection) {
  const auto answer = connection.exec_query("command -v timeout >/dev/null 2>&1 && echo " + std::string(kTimeoutMarker),
                                            256, std::chrono::seconds(5));
  return answer && orv_core::utf8::trim_white_space(*answer) == kTimeoutMarker;
}

}  // namespace orv_api::ai::agent::exec_core
