// The error of the remote file operations, and its construction from an SFTP
// client error: a catalogue message in the interface language.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orv_ssh/sftp.hpp"

namespace orv_sftp::names {

struct OpError {
  std::string message;              // rendered, shown as it is
  std::optional<std::string> code;  // only "permission_denied"

  static OpError make(std::string message) { return OpError{std::move(message), std::nullopt}; }
};

inline constexpr std::string_view kPermissionDenied = "permission_denied";

// The text of a session's end on a reply that broke the protocol, and of
// names that would leave their folder.
inline constexpr std::string_view kBadMessage = "Bad message";

// A reply the server should never have sent: it broke the protocol (the
// session has ended on it) or answered with the wrong type.
bool is_malformed_reply(const orv_ssh::sftp::ClientError& error);

// The message for a failed request, followed by ": " and `path` when that is
// not empty; the code only for the permission-denied status. Writes one line
// to the diagnostic log.
OpError sftp_error(const orv_ssh::sftp::ClientError& error, std::string_view path = {});

// "The SFTP connection is not ready or was lost."
std::string not_ready();

}  // namespace orv_sftp::names
