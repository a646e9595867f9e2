// An opened byte stream to a remote-desktop server becomes an active RDP
// session: security negotiation, TLS with the certificate put to the caller's
// check on every handshake, CredSSP (NTLM) when the server chose it, and the
// connection sequence. The protocol library stays behind this header.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "orv_rdp/audio.hpp"
#include "orv_rdp/error.hpp"
#include "orv_rdp/frame.hpp"
#include "orv_rdp/monitors.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vnc/io.hpp"

namespace orv_rdp::connect {

enum class SecurityMode : std::uint8_t { Negotiate = 0, NlaOnly = 1, TlsOnly = 2 };

enum class ScreenSpeed : std::uint8_t { Speed = 0, Balanced = 1, Quality = 2 };
// "speed" and "quality" exactly; anything else is Balanced.
ScreenSpeed parse_speed(std::optional<std::string_view> text);
std::uint32_t performance_flags(ScreenSpeed speed);

struct RdpOptions {
  std::string host;      // only the CredSSP target name
  std::string username;  // optionally "DOMAIN\user"
  std::string client_name;
  std::optional<std::string> domain;  // wins over the user's when not empty
  std::optional<monitors::MonitorLayout> monitors;
  std::uint32_t keyboard_layout = 0x409;
  std::uint32_t color_depth = 32;
  std::uint32_t scale = 100;
  std::uint16_t desktop_width = 1024;
  std::uint16_t desktop_height = 768;
  bool remotefx = true;
  bool clipboard = false;
  bool display_control = false;
  bool console = false;
  bool sound = false;
  SecurityMode security = SecurityMode::Negotiate;
  ScreenSpeed speed = ScreenSpeed::Balanced;
};

// (domain, user): split at the first backslash when it is neither the first
// nor the last character; a user principal name stays whole.
std::pair<std::optional<std::string>, std::string> split_user(std::string_view user);

struct MonitorsState {
  enum class Kind : std::uint8_t { NotRequested, Applied, NotHonoured };
  Kind kind = Kind::NotRequested;
  std::vector<frame::MonitorRect> monitors;  // Applied
};

struct Session;  // the protocol library's side, private to the engine

// An active session, handed to the session loop.
class Connected {
 public:
  explicit Connected(std::unique_ptr<Session> session);
  Connected(Connected&&) noexcept;
  Connected& operator=(Connected&&) noexcept;
  ~Connected();

  std::uint16_t width() const;
  std::uint16_t height() const;
  bool nla() const;
  bool unicode_input() const;
  const orv_vnc::negotiate::Fingerprint& fingerprint() const;
  const MonitorsState& monitors() const;
  // Present when the sound channel was attached.
  const std::optional<audio::AudioLink>& audio() const;

  Session& session() { return *session_; }

 private:
  std::unique_ptr<Session> session_;
};

using Connect = std::expected<Connected, RdpError>;

// Runs on a thread of its own while the caller's executor carries the bytes
// of `transport` and the certificate check. Cancelling the awaiting
// coroutine aborts the attempt. The password is wiped as soon as the library
// no longer needs it.
asio::awaitable<Connect> connect(orv_vnc::negotiate::IoBox transport, const RdpOptions& options,
                                 orv_vault::SecretBytes password, orv_vnc::negotiate::CertCheck& certs);

}  // namespace orv_rdp::connect
