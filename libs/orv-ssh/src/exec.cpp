#include "orv_ssh/exec.hpp"

#include <array>

#include "channel_open.hpp"
#include "loop.hpp"
#include "orv_ssh/session.hpp"
#include "text.hpp"

namespace orv_ssh::exec {

std::string signal_label(std::string_view signal) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "ABRT", "ALRM", "FPE", "HUP", "ILL", "INT", "KILL", "PIPE", "QUIT", "SEGV", "TERM", "USR1"};
  for (auto name : kNames) {
    if (signal == name) return std::string(name);
  }
  return std::string(signal);
}

bool push_limited(std::string& buffer, std::string_view chunk, std::size_t limit) {
  const std::size_t room = buffer.size() >= limit ? 0 : limit - buffer.size();
  const std::size_t take = std::min(room, chunk.size());
  buffer.append(chunk.substr(0, take));
  return chunk.size() > room;
}

}  // namespace orv_ssh::exec

namespace orv_ssh::session {

using detail::Op;

std::expected<exec::ExecOutcome, std::string> SshConnection::exec_run(
    std::string_view command, std::optional<std::string_view> input, std::size_t limit, bool pty,
    std::stop_token stop) {
  auto opened = open_channel(stop);
  if (!opened) return std::unexpected(opened.error().text);
  Channel channel = std::move(*opened);
  // Whichever way the call ends, the lent input is no longer read after it.
  struct Withdraw {
    detail::ChannelCore& core;
    ~Withdraw() { core.withdraw_input(); }
  } withdraw{*channel.core_};

  if (pty) {
    channel.request_pty("xterm", 80, 24);
    for (bool decided = false; !decided;) {
      std::optional<ChannelMsg> m = channel.next({}, stop);
      if (!m) return std::unexpected(std::string(stop.stop_requested() ? "cancelled" : exec::kChannelClosed));
      switch (m->kind) {
        case ChannelMsg::Kind::Success:
          decided = true;
          break;
        case ChannelMsg::Kind::Failure:
          return std::unexpected(std::string(exec::kPtyRefused));
        case ChannelMsg::Kind::Error:
          return std::unexpected(std::move(m->bytes));
        case ChannelMsg::Kind::Close:
          return std::unexpected(std::string(exec::kChannelClosed));
        default:
          break;
      }
    }
  }

  channel.request_exec(std::string(command));
  // The owner thread sends the input as the channel's window allows while it
  // keeps reading, so a command that answers before it has read all of its
  // input cannot stall the call.
  if (input && !input->empty()) channel.core_->lend(*input);
  channel.send_eof();

  exec::ExecOutcome out;
  bool exec_answered = false;
  for (;;) {
    std::optional<ChannelMsg> m = channel.next({}, stop);
    if (!m) {
      if (stop.stop_requested()) return std::unexpected(std::string("cancelled"));
      break;
    }
    switch (m->kind) {
      case ChannelMsg::Kind::Data:
        if (exec::push_limited(out.stdout_bytes, m->bytes, limit)) out.stdout_truncated = true;
        break;
      case ChannelMsg::Kind::ExtendedData:
        if (m->ext == 1 && exec::push_limited(out.stderr_bytes, m->bytes, limit)) {
          out.stderr_truncated = true;
        }
        break;
      case ChannelMsg::Kind::ExitStatus:
        out.exit_code = m->status;
        break;
      case ChannelMsg::Kind::ExitSignal:
        out.signal = exec::signal_label(m->signal);
        break;
      case ChannelMsg::Kind::Failure:
        if (!exec_answered) return std::unexpected(std::string(exec::kExecRefused));
        break;
      case ChannelMsg::Kind::Success:
        exec_answered = true;
        break;
      case ChannelMsg::Kind::Error:
        return std::unexpected(std::move(m->bytes));
      case ChannelMsg::Kind::Close:
        if (channel.core_->input_failed()) return std::unexpected(channel.last_error());
        return out;
      case ChannelMsg::Kind::Eof:
        break;
    }
  }
  if (channel.core_->input_failed()) return std::unexpected(channel.last_error());
  return out;
}

std::expected<std::string, std::string> SshConnection::exec_capture(
    std::string_view command, std::size_t limit, std::chrono::milliseconds time_limit) {
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  auto result = [&]() -> std::expected<std::string, std::string> {
    auto opened = detail::open_core(loop_, Op{Op::Kind::OpenSession}, -1, deadline, {});
    if (!opened) {
      if (opened.error().text == exec::kTimeout) return std::unexpected(std::string(exec::kTimeout));
      return std::unexpected(std::string(exec::kExecRefused) + ": " + opened.error().text);
    }
    Channel channel(std::move(*opened));
    channel.request_exec(std::string(command));
    std::string kept;
    for (;;) {
      std::optional<ChannelMsg> m = channel.next(deadline, {});
      if (!m) {
        if (std::chrono::steady_clock::now() >= deadline) {
          return std::unexpected(std::string(exec::kTimeout));
        }
        break;
      }
      if (m->kind == ChannelMsg::Kind::Data) {
        if (kept.size() + m->bytes.size() > limit) {
          return std::unexpected(std::string(exec::kOutputTooLarge));
        }
        kept += m->bytes;
      } else if (m->kind == ChannelMsg::Kind::Eof || m->kind == ChannelMsg::Kind::Close) {
        break;
      } else if (m->kind == ChannelMsg::Kind::Failure) {
        return std::unexpected(std::string(exec::kExecRefused));
      } else if (m->kind == ChannelMsg::Kind::Error) {
        return std::unexpected(std::move(m->bytes));
      }
    }
    return orv_core::utf8::lossy(kept);
  }();
  if (!result && result.error().starts_with(exec::kExecRefused)) exec_refused_.store(true);
  return result;
}

std::expected<std::string, std::string> SshConnection::exec_query(
    std::string_view command, std::size_t limit, std::chrono::milliseconds time_limit) {
  std::lock_guard lock(query_mu_);
  if (is_windows_host()) return std::unexpected(std::string(exec::kWindowsHost));
  if (exec_refused()) return std::unexpected(std::string(exec::kExecRefused));
  return exec_capture(command, limit, time_limit);
}

std::expected<std::string, std::string> SshConnection::query_script(std::string_view command) {
  return exec_query(command, 16384, std::chrono::seconds(2));
}

std::expected<std::vector<facts::ShellProc>, std::string> SshConnection::shell_procs() {
  auto out = query_script(facts::cwd_command());
  if (!out) return std::unexpected(out.error());
  return facts::parse_shells(*out);
}

std::expected<std::string, std::string> SshConnection::run_cwd_script() {
  return query_script(facts::cwd_command());
}

std::expected<std::vector<facts::Foreground>, std::string> SshConnection::foreground_processes(
    bool all) {
  if (is_windows_host()) return std::unexpected(std::string(exec::kWindowsHost));
  auto out = exec_capture(facts::foreground_command(), 65536, std::chrono::seconds(1));
  if (!out) return std::unexpected(out.error());
  return facts::parse_foreground(*out, all);
}

}  // namespace orv_ssh::session
