#include "orv_ssh/shell.hpp"

#include "channel_open.hpp"
#include "loop.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/session.hpp"

namespace orv_ssh::shell {

using session::ChannelMsg;
using session::detail::ChannelCore;
using session::detail::Op;

namespace {

enum class Reply { Accepted, Refused };

// The answer to the request just sent; output that arrives meanwhile is kept.
std::expected<Reply, std::string> wait_reply_soft(ChannelCore& core, std::vector<std::string>& early,
                                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::optional<ChannelMsg> m = core.next(deadline, {});
    if (!m) {
      if (std::chrono::steady_clock::now() >= deadline) {
        orv_diag::warn("ssh.shell", "no reply to a channel request within 30 s");
        return std::unexpected(orv_i18n::Msg("be.ssh.shell.noReply").render());
      }
      orv_diag::warn("ssh.shell", "channel closed while waiting for a reply to a request");
      return std::unexpected(orv_i18n::Msg("be.ssh.connect.closedByServer").render());
    }
    switch (m->kind) {
      case ChannelMsg::Kind::Data:
      case ChannelMsg::Kind::ExtendedData:
        early.push_back(std::move(m->bytes));
        break;
      case ChannelMsg::Kind::Success:
        return Reply::Accepted;
      case ChannelMsg::Kind::Failure:
        return Reply::Refused;
      case ChannelMsg::Kind::Error:
        return std::unexpected(std::move(m->bytes));
      case ChannelMsg::Kind::Eof:
      case ChannelMsg::Kind::Close:
        orv_diag::warn("ssh.shell", "channel closed while waiting for a reply to a request");
        return std::unexpected(orv_i18n::Msg("be.ssh.connect.closedByServer").render());
      default:
        break;
    }
  }
}

std::expected<void, std::string> wait_reply(ChannelCore& core, std::vector<std::string>& early,
                                            std::chrono::milliseconds limit,
                                            std::string_view refused_key) {
  auto r = wait_reply_soft(core, early, limit);
  if (!r) return std::unexpected(r.error());
  if (*r == Reply::Refused) return std::unexpected(orv_i18n::Msg(refused_key).render());
  return {};
}

}  // namespace

Shell::Shell(std::shared_ptr<ChannelCore> core, orv_core::encoding::Encoding encoding,
             std::vector<std::string> env_refused, std::shared_ptr<flow::TerminalFlow> flow)
    : core_mu_(std::make_unique<std::mutex>()),
      core_(std::move(core)),
      env_refused_(std::move(env_refused)),
      flow_(std::move(flow)),
      encoding_(encoding),
      decoder_mu_(std::make_unique<std::mutex>()),
      decoder_(std::make_unique<orv_core::encoding::OutputDecoder>(encoding)),
      ledger_mu_(std::make_unique<std::mutex>()) {}

Shell::Shell(Shell&&) noexcept = default;

Shell& Shell::operator=(Shell&& other) noexcept {
  if (this != &other) {
    close();
    core_mu_ = std::move(other.core_mu_);
    core_ = std::move(other.core_);
    env_refused_ = std::move(other.env_refused_);
    flow_ = std::move(other.flow_);
    encoding_ = other.encoding_;
    decoder_mu_ = std::move(other.decoder_mu_);
    decoder_ = std::move(other.decoder_);
    ledger_mu_ = std::move(other.ledger_mu_);
    ledger_ = other.ledger_;
  }
  return *this;
}

Shell::~Shell() { close(); }

std::shared_ptr<ChannelCore> Shell::channel() const {
  if (!core_mu_) return nullptr;
  std::lock_guard lock(*core_mu_);
  return core_;
}

void Shell::write(std::string_view text) {
  const auto core = channel();
  if (!core) return;
  core->write(orv_core::encoding::encode_input(encoding_, text));
}

void Shell::resize(std::uint32_t cols, std::uint32_t rows) {
  const auto core = channel();
  if (!core || core->input_failed()) return;
  core->enqueue(Op{Op::Kind::WindowChange, {}, {}, cols, rows});
}

void Shell::mark_sent(std::string_view text, std::uint64_t raw_bytes) {
  if (flow_->is_detached()) return;
  std::lock_guard lock(*ledger_mu_);
  ledger_.sent(ledger::utf16_units(text), raw_bytes);
}

void Shell::ack(std::uint64_t units) {
  std::uint64_t bytes = 0;
  {
    std::lock_guard lock(*ledger_mu_);
    bytes = ledger_.acked(units);
  }
  if (bytes != 0) flow_->on_ack(bytes);
}

void Shell::set_detached() {
  flow_->set_detached(true);
  std::lock_guard lock(*ledger_mu_);
  ledger_.clear();
}

void Shell::reset_flow() {
  {
    std::lock_guard lock(*ledger_mu_);
    ledger_.clear();
  }
  flow_->reset();
}

bool Shell::is_stalled() const { return flow_->is_paused(); }

void Shell::close() {
  if (flow_) flow_->close();
  if (!core_mu_) return;  // moved from
  std::shared_ptr<ChannelCore> core;
  {
    std::lock_guard lock(*core_mu_);
    core = std::move(core_);
  }
  if (core) core->enqueue(Op{Op::Kind::Close});
}

}  // namespace orv_ssh::shell

namespace orv_ssh::session {

using detail::ChannelCore;
using detail::Op;

std::expected<std::pair<shell::Shell, shell::AgentForwardOutcome>, std::string>
SshConnection::open_shell(const shell::ShellParams& params) {
  auto opened = detail::open_core(loop_, Op{Op::Kind::OpenSession}, -1, std::nullopt, {});
  if (!opened) return std::unexpected(opened.error().text);
  std::shared_ptr<ChannelCore> core = std::move(*opened);
  // Released on every failure path below.
  struct Closer {
    std::shared_ptr<ChannelCore>& core;
    bool armed = true;
    ~Closer() {
      if (armed && core) core->enqueue(Op{Op::Kind::Close});
    }
  } closer{core};

  std::vector<std::string> early;
  auto outcome = shell::AgentForwardOutcome::NotRequested;
  if (params.agent_forward && parts_.agent) {
    parts_.agent->arm();
    core->enqueue(Op{Op::Kind::AuthAgent});
    auto r = shell::wait_reply_soft(*core, early, params.reply_limit);
    if (!r) return std::unexpected(r.error());
    outcome = *r == shell::Reply::Accepted ? shell::AgentForwardOutcome::Accepted
                                           : shell::AgentForwardOutcome::Refused;
  }
  core->enqueue(Op{Op::Kind::Pty, params.term, {}, params.cols, params.rows});
  if (auto r = shell::wait_reply(*core, early, params.reply_limit, "be.ssh.shell.ptyRefused"); !r) {
    return std::unexpected(r.error());
  }
  std::vector<std::string> env_refused;
  for (const auto& [name, value] : params.env) {
    core->enqueue(Op{Op::Kind::Env, name, value});
    auto r = shell::wait_reply_soft(*core, early, params.reply_limit);
    if (!r) return std::unexpected(r.error());
    if (*r == shell::Reply::Refused) env_refused.push_back(name);
  }
  if (params.command) {
    core->enqueue(Op{Op::Kind::Exec, *params.command});
    if (auto r = shell::wait_reply(*core, early, params.reply_limit, "be.ssh.shell.execRefused"); !r) {
      return std::unexpected(r.error());
    }
  } else {
    core->enqueue(Op{Op::Kind::Shell});
    if (auto r = shell::wait_reply(*core, early, params.reply_limit, "be.ssh.shell.startRefused"); !r) {
      return std::unexpected(r.error());
    }
  }
  auto flow = std::make_shared<flow::TerminalFlow>(flow::kMaxBatch, flow::kWindow, flow::kResume,
                                                   flow::kFlushInterval);
  if (!core->attach_flow(flow, std::move(early))) {
    return std::unexpected(orv_i18n::Msg("be.ssh.connect.closedByServer").render());
  }
  closer.armed = false;
  return std::pair{shell::Shell(core, params.encoding, std::move(env_refused), flow), outcome};
}

}  // namespace orv_ssh::session
