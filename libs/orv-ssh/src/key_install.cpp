#include "orv_ssh/key_install.hpp"

#include <chrono>
#include <vector>

#include "orv_core/ascii.hpp"
#include "orv_i18n/message.hpp"
#include "text.hpp"

namespace orv_ssh::keys::install {
namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";
// Bounds the channel's opening; the SFTP session's idle limit bounds the rest.
constexpr std::chrono::milliseconds kOpenLimit = std::chrono::seconds(120);

bool names_key_type(std::string_view t) {
  return (t.size() >= 4 && t.starts_with("ssh-")) ||
         (t.size() >= 11 && t.starts_with("ecdsa-sha2-")) ||
         (t.size() >= 7 && t.starts_with("sk-ssh-")) ||
         (t.size() >= 9 && t.starts_with("sk-ecdsa-"));
}

bool is_drive_home(std::string_view home) {
  return home.size() >= 3 && home[0] == '/' &&
         ((home[1] >= 'a' && home[1] <= 'z') || (home[1] >= 'A' && home[1] <= 'Z')) &&
         home[2] == ':';
}

InstallError err(InstallError::Kind kind) { return InstallError{kind, {}}; }

// Whether `path` exists: a "no such file" answer means no, any other failure
// ends the install.
std::expected<bool, InstallError> exists(sftp::SftpClient& client, const std::string& path) {
  auto st = client.stat(path);
  if (st) return true;
  if (st.error().is(sftp::Status::NoSuchFile)) return false;
  return std::unexpected(sftp_err(st.error()));
}

std::expected<std::string, InstallError> read_all(sftp::SftpClient& client, const std::string& path) {
  auto reader = client.open_read(path);
  if (!reader) return std::unexpected(sftp_err(reader.error()));
  std::string bytes;
  for (;;) {
    auto chunk = reader->read();
    if (!chunk) return std::unexpected(sftp_err(chunk.error()));
    if (chunk->empty()) break;
    bytes += *chunk;
  }
  if (auto closed = reader->close(); !closed) return std::unexpected(sftp_err(closed.error()));
  return bytes;
}

sftp::Attrs mode(std::uint32_t permissions) {
  sftp::Attrs a;
  a.permissions = permissions;
  return a;
}

}  // namespace

std::string InstallError::message() const {
  switch (kind) {
    case Kind::WindowsServer:
      return orv_i18n::Msg("be.ssh.key.installWindowsServer").render();
    case Kind::BadKey:
      return orv_i18n::Msg("be.ssh.key.installBadKey").render();
    case Kind::Sftp:
      return orv_i18n::Msg("be.ssh.key.installSftp").arg("detail", detail).render();
  }
  return detail;
}

std::optional<KeyTokens> key_blob(std::string_view line) {
  line = orv_core::ascii::trim(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  std::optional<std::string_view> type;
  while (!line.empty()) {
    const auto end = line.find_first_of(kSpace);
    const std::string_view token = line.substr(0, end);
    if (type) return KeyTokens{*type, token};
    if (names_key_type(token)) type = token;
    if (end == std::string_view::npos) break;
    line = orv_core::ascii::trim(line.substr(end));
  }
  return std::nullopt;
}

bool contains_key(std::string_view file_text, std::string_view key_line) {
  const auto key = key_blob(key_line);
  if (!key) return false;
  while (true) {
    const auto lf = file_text.find('\n');
    std::string_view line = file_text.substr(0, lf);
    if (line.ends_with('\r') && lf != std::string_view::npos) line.remove_suffix(1);
    if (const auto found = key_blob(line); found && found->type == key->type && found->data == key->data) {
      return true;
    }
    if (lf == std::string_view::npos) return false;
    file_text.remove_prefix(lf + 1);
  }
}

InstallError sftp_err(const sftp::ClientError& error) {
  return InstallError{InstallError::Kind::Sftp, error.display()};
}

std::expected<InstallResult, InstallError> install_public_key(sftp::SftpClient& client,
                                                              std::string_view key_text) {
  const std::string_view key_line = orv_core::ascii::trim(key_text);
  if (key_line.find_first_of("\r\n") != std::string_view::npos) {
    return std::unexpected(err(InstallError::Kind::BadKey));
  }
  if (!key_blob(key_line)) return std::unexpected(err(InstallError::Kind::BadKey));

  auto home = client.realpath(".");
  if (!home) return std::unexpected(sftp_err(home.error()));
  if (is_drive_home(*home)) return std::unexpected(err(InstallError::Kind::WindowsServer));
  std::string base = *home;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string folder = base + "/.ssh";
  const std::string file = folder + "/authorized_keys";

  auto folder_exists = exists(client, folder);
  if (!folder_exists) return std::unexpected(folder_exists.error());
  if (!*folder_exists) {
    if (auto made = client.mkdir(folder); !made) return std::unexpected(sftp_err(made.error()));
    if (auto set = client.setstat(folder, mode(0700)); !set) {
      return std::unexpected(sftp_err(set.error()));
    }
  }

  auto file_exists = exists(client, file);
  if (!file_exists) return std::unexpected(file_exists.error());
  std::string existing;
  if (*file_exists) {
    auto bytes = read_all(client, file);
    if (!bytes) return std::unexpected(bytes.error());
    existing = orv_core::utf8::lossy(*bytes);
  }

  InstallOutcome outcome = InstallOutcome::Present;
  if (!contains_key(existing, key_line)) {
    std::string bytes;
    if (!existing.empty() && existing.back() != '\n') bytes += '\n';
    bytes += key_line;
    bytes += '\n';
    auto writer = client.create_write(file, sftp::kWrite | sftp::kAppend | sftp::kCreat, {});
    if (!writer) return std::unexpected(sftp_err(writer.error()));
    if (auto w = writer->write(bytes); !w) return std::unexpected(sftp_err(w.error()));
    if (auto c = writer->close(); !c) return std::unexpected(sftp_err(c.error()));
    outcome = InstallOutcome::Added;
  }
  if (auto set = client.setstat(file, mode(0600)); !set) return std::unexpected(sftp_err(set.error()));
  return InstallResult{outcome, std::string(kDisplayPath)};
}

std::expected<InstallResult, InstallError> install_public(session::SshConnection& connection,
                                                          std::string_view key_line) {
  auto stream = connection.open_subsystem("sftp", kOpenLimit);
  if (!stream) {
    return std::unexpected(InstallError{
        InstallError::Kind::Sftp, sftp::SftpError{sftp::SftpError::Kind::Ssh, stream.error().text}.display()});
  }
  auto client = sftp::SftpClient::open(std::move(*stream));
  if (!client) {
    return std::unexpected(InstallError{
        InstallError::Kind::Sftp,
        sftp::SftpError{sftp::SftpError::Kind::Sftp, client.error().display()}.display()});
  }
  auto result = install_public_key(*client, key_line);
  client->close_session();
  return result;
}

}  // namespace orv_ssh::keys::install
