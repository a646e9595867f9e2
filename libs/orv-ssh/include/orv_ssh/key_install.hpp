// Installing a public key in the login user's authorized_keys over SFTP on
// a connection that is already open. The file is only ever appended to.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orv_ssh/session.hpp"
#include "orv_ssh/sftp.hpp"

namespace orv_ssh::keys::install {

enum class InstallOutcome : std::uint8_t {
  Added,    // the key line was appended
  Present,  // a line with the same key type and data was already there
};

// Shown whatever home folder the server reported.
inline constexpr std::string_view kDisplayPath = "~/.ssh/authorized_keys";

struct InstallResult {
  InstallOutcome outcome = InstallOutcome::Added;
  std::string path;  // kDisplayPath
};

struct InstallError {
  enum class Kind : std::uint8_t {
    WindowsServer,  // the home folder is a Windows drive path
    BadKey,         // not exactly one recognisable key line
    Sftp,           // the SFTP channel or a remote operation failed; `detail`
  };
  Kind kind = Kind::Sftp;
  std::string detail;

  // be.ssh.key.installWindowsServer, installBadKey or installSftp, rendered
  // in the current language.
  std::string message() const;
};

// The key type token and the key data token after it; tokens before the
// type (authorized_keys options) are skipped. None for blank and comment
// lines and lines without both tokens. The views point into `line`.
struct KeyTokens {
  std::string_view type;
  std::string_view data;
};
std::optional<KeyTokens> key_blob(std::string_view line);

// Whether a line of `file_text` carries the key type and data of `key_line`.
bool contains_key(std::string_view file_text, std::string_view key_line);

InstallError sftp_err(const sftp::ClientError& error);

// Installs `key_text` (one key line; surrounding white space is trimmed)
// for the session's user.
std::expected<InstallResult, InstallError> install_public_key(sftp::SftpClient& client,
                                                              std::string_view key_text);

// Opens an SFTP channel on `connection`, installs the key line and closes
// the channel again, whatever the install gave.
std::expected<InstallResult, InstallError> install_public(session::SshConnection& connection,
                                                          std::string_view key_line);

}  // namespace orv_ssh::keys::install
