#include "orv_sftp/compare/fs.hpp"

#include <cctype>
#include <chrono>

#include "orv_i18n/message.hpp"
#include "orv_ssh/session.hpp"

namespace orv_sftp::compare {
namespace {

constexpr std::size_t kDigestOutputLimit = 4096;
constexpr std::chrono::seconds kDigestTimeLimit{600};

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string ReadError::text() const {
  switch (kind) {
    case Kind::NotFound: return orv_i18n::Msg("be.sftp.errors.pathNotFound").render();
    case Kind::PermissionDenied: return orv_i18n::Msg("be.sftp.errors.permissionDenied").render();
    case Kind::NotFolder: return orv_i18n::Msg("be.sftp.errors.notFolder").render();
    case Kind::Other: break;
  }
  return message.empty() ? orv_i18n::Msg("be.sftp.errors.folderUnreadable").render() : message;
}

std::string normalize_remote_root(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (piece == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!piece.empty() && piece != ".") {
      kept.push_back(piece);
    }
    start = end + 1;
  }
  std::string out;
  for (auto piece : kept) {
    out += '/';
    out += piece;
  }
  return out.empty() ? std::string("/") : out;
}

// On POSIX "\" belongs to names, so both roots follow the same rule.
std::string resolve_local_root(std::string_view path) { return normalize_remote_root(path); }

bool has_drive_form(std::string_view path) {
  return path.size() >= 3 && path[0] == '/' && std::isalpha(static_cast<unsigned char>(path[1])) &&
         static_cast<unsigned char>(path[1]) < 0x80 && path[2] == ':' &&
         (path.size() == 3 || path[3] == '/' || path[3] == '\\');
}

std::string sha256_command(std::string_view path) {
  std::string out = "sha256sum -- '";
  for (char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::optional<std::string> parse_sha256sum(std::string_view output) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t begin = 0;
  while (begin < output.size() && space(output[begin])) ++begin;
  std::size_t end = begin;
  while (end < output.size() && !space(output[end])) ++end;
  std::string_view field = output.substr(begin, end - begin);
  while (!field.empty() && field.front() == '\\') field.remove_prefix(1);
  if (field.size() != 64) return std::nullopt;
  std::string digest;
  digest.reserve(64);
  for (char c : field) {
    if (!is_hex(c)) return std::nullopt;
    digest += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return digest;
}

std::optional<std::string> ExecSha256::sha256sum(std::string_view path) {
  // A Windows shell would not honour the quoting: such files are streamed.
  if (!ssh_ || ssh_->is_windows_host() || has_drive_form(path)) return std::nullopt;
  auto output = ssh_->exec_capture(sha256_command(path), kDigestOutputLimit, kDigestTimeLimit);
  if (!output) return std::nullopt;
  return parse_sha256sum(*output);
}

}  // namespace orv_sftp::compare
