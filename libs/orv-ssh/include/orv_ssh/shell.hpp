// The interactive terminal of an SSH session: a session channel with agent
// forwarding, a pseudo-terminal, environment variables and a login shell (or
// one command), whose output runs through the terminal flow control and whose
// acknowledgements, counted by the front end in UTF-16 units, go back to the
// flow as raw bytes through the acknowledgement ledger.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orv_core/encoding.hpp"
#include "orv_ssh/flow.hpp"
#include "orv_ssh/ledger.hpp"

namespace orv_ssh::session {
class SshConnection;
namespace detail {
class ChannelCore;
}
}  // namespace orv_ssh::session

namespace orv_ssh::shell {

struct ShellParams {
  std::string term = "xterm-256color";
  std::vector<std::pair<std::string, std::string>> env;  // requested in this order
  std::optional<std::string> command;                    // instead of the login shell
  orv_core::encoding::Encoding encoding = orv_core::encoding::utf8();
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  bool agent_forward = false;
  // How long the server has to answer each request while the channel opens.
  std::chrono::milliseconds reply_limit = std::chrono::seconds(30);
};

enum class AgentForwardOutcome : std::uint8_t { NotRequested = 0, Accepted = 1, Refused = 2 };

// One running interactive channel. Output: the caller's pump takes batches
// from flow(), decodes them with decoder() and reports each sent batch with
// mark_sent(); acknowledgements come back through ack().
class Shell {
 public:
  Shell(Shell&&) noexcept;
  Shell& operator=(Shell&&) noexcept;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell();  // close()

  // Names of the environment variables the server refused, in request order.
  const std::vector<std::string>& env_refused() const { return env_refused_; }
  const std::shared_ptr<flow::TerminalFlow>& flow() const { return flow_; }
  // The output decoder; lock decoder_mutex() around each use.
  orv_core::encoding::OutputDecoder& decoder() { return *decoder_; }
  std::mutex& decoder_mutex() { return *decoder_mu_; }

  // Queued to the channel; dropped once the channel can no longer take input.
  void write(std::string_view text);
  void resize(std::uint32_t cols, std::uint32_t rows);

  // One batch sent to the front end as `text` (UTF-8), decoded from `raw_bytes`.
  // Not recorded while detached; the caller releases empty texts with the
  // flow's on_ack itself.
  void mark_sent(std::string_view text, std::uint64_t raw_bytes);
  // Units acknowledged by the front end.
  void ack(std::uint64_t units);
  void set_detached();
  void reset_flow();
  bool is_stalled() const;
  void close();

 private:
  friend class orv_ssh::session::SshConnection;
  Shell(std::shared_ptr<session::detail::ChannelCore> core, orv_core::encoding::Encoding encoding,
        std::vector<std::string> env_refused, std::shared_ptr<flow::TerminalFlow> flow);

  // The channel, taken away by close() while request threads may write.
  std::shared_ptr<session::detail::ChannelCore> channel() const;

  std::unique_ptr<std::mutex> core_mu_;
  std::shared_ptr<session::detail::ChannelCore> core_;
  std::vector<std::string> env_refused_;
  std::shared_ptr<flow::TerminalFlow> flow_;
  orv_core::encoding::Encoding encoding_;
  std::unique_ptr<std::mutex> decoder_mu_;
  std::unique_ptr<orv_core::encoding::OutputDecoder> decoder_;
  std::unique_ptr<std::mutex> ledger_mu_;
  ledger::AckLedger ledger_;
};

}  // namespace orv_ssh::shell
