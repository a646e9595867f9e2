// The local SSH agent: where a configured source leads on this machine, the
// connection to the first endpoint that answers, the identities the agent
// holds, their login order, and the forwarding bridge that serves a
// connection's forwarded agent channels.
//
// Every failure is an AgentFailure whose message names the configured source
// (never the endpoint tried). Nothing here logs or audits; callers decide.
// All of it blocks the calling thread, never longer than the limits below.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_ssh/cert_meta.hpp"
#include "orv_ssh/plan.hpp"

namespace orv_ssh::agent {

// The Windows OpenSSH agent's named pipe.
inline constexpr std::string_view kOpensshPipe = R"(\\.\pipe\openssh-ssh-agent)";

// One agent endpoint.
struct Target {
  enum class Kind : std::uint8_t { EnvSocket, Path, NamedPipe, Pageant };
  Kind kind = Kind::Path;
  std::string where;  // the socket variable's value, the path or the pipe path; empty for Pageant

  // "SSH_AUTH_SOCK", the path, the OpenSSH agent's display name for its
  // pipe (any letter case), else the pipe path, or "Pageant".
  std::string label() const;
  bool operator==(const Target&) const = default;
};

struct AgentFailure {
  enum class Kind : std::uint8_t { NotFound, Refused, Unsupported };
  Kind kind = Kind::NotFound;
  std::string message;  // rendered in the current language
};

// "Automatic", "Pageant", the Windows OpenSSH agent's display name,
// "SSH_AUTH_SOCK", or a path source's text unchanged.
std::string source_name(const plan::AgentSource& source);

// be.ssh.agent.unsupportedSource, be.ssh.agent.notFound with the source's name.
AgentFailure unsupported(const plan::AgentSource& source);
AgentFailure not_found(const plan::AgentSource& source);
// Refused (be.ssh.agent.refused) for permission denied, connection refused
// and connection reset; not found for everything else.
AgentFailure io_error(const plan::AgentSource& source, std::error_code failure);

// "~" alone or "~" and separators: the home folder, the rest appended after
// the separators; any other path (also "~user") or no home: unchanged.
std::string expand_tilde(std::string_view path, const std::optional<std::string>& home);

// The endpoints of a source in the order they are tried. Pure: the platform,
// the SSH_AUTH_SOCK value and the home folder are given.
std::expected<std::vector<Target>, AgentFailure> resolve(const plan::AgentSource& source,
                                                         bool windows,
                                                         const std::optional<std::string>& socket,
                                                         const std::optional<std::string>& home);

// resolve for this machine: SSH_AUTH_SOCK when it is valid UTF-8, HOME (else
// USERPROFILE); empty values count as none.
std::expected<std::vector<Target>, AgentFailure> resolve_here(const plan::AgentSource& source);

// An open connection to an agent; closes its socket when it goes.
class AgentStream {
 public:
  AgentStream(std::string label, int fd) : label_(std::move(label)), fd_(fd) {}
  AgentStream(AgentStream&& other) noexcept : label_(std::move(other.label_)), fd_(other.release()) {}
  AgentStream& operator=(AgentStream&& other) noexcept;
  AgentStream(const AgentStream&) = delete;
  AgentStream& operator=(const AgentStream&) = delete;
  ~AgentStream();

  // The label of the endpoint that answered.
  const std::string& label() const { return label_; }
  int fd() const { return fd_; }
  // Hands the socket over; the stream no longer closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  std::string label_;
  int fd_ = -1;
};

// The first target that opens, tried in order; else the last target's
// failure (io_error), or not found for an empty list. Named pipes and Pageant
// do not exist on this system and fail as not found.
std::expected<AgentStream, AgentFailure> connect_stream(const plan::AgentSource& source,
                                                        const std::vector<Target>& targets);

// ---- Identities ----

// One identity as the agent holds it.
struct Identity {
  std::string blob;  // public key or certificate, wire form
  std::string comment;

  // The blob names an OpenSSH certificate type.
  bool is_certificate() const;
  bool operator==(const Identity&) const = default;
};

// One identity as sent to the front end.
struct IdentityInfo {
  std::string type;                    // of the certificate's key for certificates
  std::optional<std::uint32_t> bits;   // RSA and ECDSA only
  std::string fingerprint;             // "SHA256:...", of the certificate's key for certificates
  std::optional<std::string> comment;  // none when empty
  std::optional<keys::meta::CertMeta> cert;

  bool operator==(const IdentityInfo&) const = default;
};

// {"type", "bits"?, "fingerprint", "comment"?, "cert"?} in that order.
orv_core::Json to_json(const IdentityInfo& info);

IdentityInfo identity_info(const Identity& identity);

// Certificates first, then plain keys, each group in the agent's order: the
// order in which logins offer them.
std::vector<Identity> order_identities(std::vector<Identity> identities);

// How long the agent may take to answer the identities request.
inline constexpr std::chrono::milliseconds kAnswerLimit{8000};

struct Listing {
  std::string label;  // of the endpoint that answered
  std::vector<IdentityInfo> identities;
};

// Opens the agent as connect_stream does and lists its identities. A silent
// agent fails as refused with be.ssh.agent.noResponse, one that fails the
// request with be.ssh.agent.noKeyList; an empty list is a success.
std::expected<Listing, AgentFailure> list_identities(const plan::AgentSource& source,
                                                     const std::vector<Target>& targets,
                                                     std::chrono::milliseconds limit = kAnswerLimit);

// ---- Forwarding ----

// Counts the signature requests (type 13) in the agent-protocol frames that
// pass one way, whatever the read boundaries.
class FrameCounter {
 public:
  // Scans the bytes; the total count so far.
  std::uint64_t feed(std::string_view bytes);
  std::uint64_t count() const { return count_; }

 private:
  unsigned header_fill_ = 0;
  std::uint64_t count_ = 0;
  std::array<std::uint8_t, 4> header_{};
  std::uint32_t remaining_ = 0;
  bool at_type_ = false;
};

// The forwarded agent channels of one connection. Closed until a session that
// forwards arms it; then serves up to 16 channels at a time, each relayed to
// its own connection to the local agent, and counts what passed. Shared
// between the connection's owner thread and the terminal service: lock-free.
class AgentBridge {
 public:
  static constexpr std::uint64_t kMaxLive = 16;

  struct Report {
    std::uint64_t channels = 0;
    std::uint64_t sign_requests = 0;
    bool operator==(const Report&) const = default;
  };

  AgentBridge(plan::AgentSource source, std::vector<Target> targets)
      : source_(std::move(source)), targets_(std::move(targets)) {}

  const plan::AgentSource& source() const { return source_; }
  const std::vector<Target>& targets() const { return targets_; }

  // Enables forwarding; the previous state.
  bool arm() { return armed_.exchange(true); }
  bool is_armed() const { return armed_.load(); }
  // The counts once, and only after arming; none otherwise.
  std::optional<Report> take_report();

  // A forwarded channel the server opens: the local agent's stream for it, or
  // none (not armed, 16 live, agent unreachable). An accepted channel counts
  // as live until channel_ended.
  std::optional<AgentStream> accept_channel();
  void channel_ended() { live_.fetch_sub(1); }
  // Bytes going from the server to the agent on one channel: scanned with
  // that channel's counter, its new signature requests added.
  void server_bytes(FrameCounter& counter, std::string_view bytes);

  std::uint64_t live() const { return live_.load(); }
  std::uint64_t channels() const { return channels_.load(); }
  std::uint64_t sign_requests() const { return sign_requests_.load(); }

 private:
  plan::AgentSource source_;
  std::vector<Target> targets_;
  std::atomic<std::uint64_t> live_{0};
  std::atomic<std::uint64_t> channels_{0};
  std::atomic<std::uint64_t> sign_requests_{0};
  std::atomic<bool> armed_{false};
  std::atomic<bool> reported_{false};
};

}  // namespace orv_ssh::agent
