// OpenSSH certificates (the one-line text of a "-cert.pub" file): decoding,
// their description, the warnings shown when one is attached to a key, and
// the check before one is offered at login. The authority's signature is not
// verified here; the server does that.
//
// Every refusal and warning is a catalogue message rendered in the current
// language. Nothing keeps state; all of it may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_ssh/cert_meta.hpp"

namespace orv_ssh::keys::cert {

// A longer certificate line is refused without being decoded.
inline constexpr std::size_t kMaxCertBytes = 65536;

// A validity bound of this value is no bound (OpenSSH's "forever").
inline constexpr std::uint64_t kNoBound = UINT64_MAX;
inline constexpr std::int64_t kNoEnd = INT64_MAX;

enum class CertKind : std::uint32_t { User = 1, Host = 2 };

struct CertOption {
  std::string name;
  std::string data;                 // the option's value bytes as carried
  std::optional<std::string> text;  // `data` when it holds exactly one string
};

struct Certificate {
  std::string type;         // "ssh-ed25519-cert-v01@openssh.com", ...
  std::string key_type;     // the certified key's algorithm, "ssh-ed25519", ...
  std::string public_blob;  // the certified key in plain public-key wire form
  std::uint64_t serial = 0;
  CertKind kind = CertKind::User;
  std::string key_id;
  std::vector<std::string> principals;  // as carried, in order
  std::uint64_t valid_after = 0;
  std::uint64_t valid_before = kNoBound;
  std::vector<CertOption> critical_options;
  std::vector<CertOption> extensions;
  std::string ca_blob;              // the signing authority's public key
  std::string signature_algorithm;  // "ssh-ed25519", "rsa-sha2-512", ...
  std::string comment;              // after the blob on the line, trimmed
  std::string blob;                 // the whole certificate as decoded
};

// The certificate on the first line that is neither blank nor a "#" comment
// (LF or CRLF line ends); later lines are not read. Refusals:
// "be.ssh.cert.empty", "be.ssh.cert.invalidFormat", "be.ssh.cert.notUser".
std::expected<Certificate, std::string> parse(std::string_view text);

meta::CertMeta meta(const Certificate& cert);

// "SHA256:" and the unpadded base64 of the SHA-256 of a public-key blob.
std::string fingerprint(std::string_view blob);

// Why the certificate cannot be used at `now`, or nothing.
std::optional<std::string> blocking_message(const Certificate& cert, std::int64_t now);

// At most two: one about time, then one when a non-empty `login` is not one
// of the principals (compared byte for byte).
std::vector<std::string> warnings(const Certificate& cert, std::optional<std::string_view> login,
                                  std::int64_t now);

struct LoginCert {
  Certificate cert;
  bool expires_soon = false;   // at most seven days left
  std::int64_t until = kNoEnd;  // end of validity
};

// The certificate in `text`, when it certifies `public_blob` (the loaded
// key's public key in wire form) and is valid at `now`; otherwise the
// refusal, "be.ssh.cert.keyMismatch" before any about time.
std::expected<LoginCert, std::string> for_login(std::string_view text, std::string_view public_blob,
                                                std::int64_t now);

// "2025-03-07 14:05 UTC": to the minute, seconds dropped; times before 1970
// work.
std::string format_time(std::int64_t secs);

// The system clock in whole seconds since 1970; 0 before 1970.
std::int64_t now_secs();

}  // namespace orv_ssh::keys::cert
