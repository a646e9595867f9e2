#include "orv_sftp/compare/fs.hpp"

#include <cctype>
#include <chrono>

#include "orv_core/shell_quote.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/session.hpp"

namespace orv_sftp::compare {
namespace {

// A command's paths stay well inside what an SSH server takes in one request.
constexpr std::size_t kCommandPathBytes = 32 * 1024;
// A line of sha256sum's output but the name: the escape mark, the digest,
// the two separators and the line feed.
constexpr std::size_t kDigestLineBytes = 68;
constexpr std::chrono::seconds kDigestTimeLimit{600};  // a file

std::optional<std::string> lower_hex(std::string_view field) {
  std::string digest;
  digest.reserve(field.size());
  for (const char c : field) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
    digest += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return digest;
}

// A name as GNU's sha256sum escapes it after a leading backslash.
std::optional<std::string> unescape(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      out += name[i];
      continue;
    }
    if (++i == name.size()) return std::nullopt;
    switch (name[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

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

std::vector<ReadResult<std::vector<RawEntry>>> CompareFs::readdir_each(std::span<const std::string> paths) {
  std::vector<ReadResult<std::vector<RawEntry>>> out;
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(readdir(path));
  return out;
}

std::vector<ReadResult<std::string>> CompareFs::sha256_each(std::span<const std::string> paths,
                                                          std::stop_token cancel) {
  std::vector<ReadResult<std::string>> out;
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(sha256(path, cancel));
  return out;
}

std::string sha256_command(std::span<const std::string_view> paths) {
  std::string out = "sha256sum --";
  for (const auto path : paths) {
    out += ' ';
    out += orv_core::shell_quote(path);
  }
  return out;
}

std::vector<std::optional<std::string>> parse_sha256sums(std::string_view output,
                                                         std::span<const std::string_view> paths) {
  std::vector<std::optional<std::string>> out(paths.size());
  std::size_t next = 0;  // the first path the tool has not answered yet
  while (!output.empty() && next < paths.size()) {
    const bool escaped = output.front() == '\\';
    const std::string_view line = output.substr(escaped ? 1 : 0);
    if (line.size() < 66 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) break;
    auto digest = lower_hex(line.substr(0, 64));
    if (!digest) break;
    const std::string_view rest = line.substr(66);
    std::size_t matched = paths.size();
    std::size_t name_end = 0;  // of the name in `rest`, before its line feed
    if (escaped) {
      name_end = rest.find('\n');
      const auto name = name_end == std::string_view::npos ? std::nullopt : unescape(rest.substr(0, name_end));
      if (!name) break;
      for (std::size_t j = next; j < paths.size() && matched == paths.size(); ++j) {
        if (paths[j] == *name) matched = j;
      }
    } else {
      // Unescaped, a name may hold a line feed of its own: each path is tried whole.
      for (std::size_t j = next; j < paths.size() && matched == paths.size(); ++j) {
        if (rest.size() > paths[j].size() && rest.starts_with(paths[j]) && rest[paths[j].size()] == '\n') {
          matched = j;
          name_end = paths[j].size();
        }
      }
    }
    if (matched == paths.size()) break;
    out[matched] = std::move(digest);
    next = matched + 1;
    output.remove_prefix(output.size() - rest.size() + name_end + 1);
  }
  return out;
}

std::vector<std::optional<std::string>> ExecSha256::sha256sums(std::span<const std::string> paths) {
  std::vector<std::optional<std::string>> out(paths.size());
  // A Windows shell would not honour the quoting: such files are streamed.
  if (!ssh_ || ssh_->is_windows_host()) return out;
  // The output is read as text, so a name that is not UTF-8 could not be
  // told from another in it: such files are streamed too.
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!has_drive_form(paths[i]) && orv_core::utf8::is_valid(paths[i])) asked.push_back(i);
  }
  for (std::size_t first = 0; first < asked.size();) {
    std::vector<std::string_view> part;
    std::size_t command_bytes = 0, output_bytes = 0;
    for (std::size_t k = first; k < asked.size() && part.size() < kFilesPerRemoteDigest; ++k) {
      const std::string& path = paths[asked[k]];
      if (!part.empty() && command_bytes + path.size() > kCommandPathBytes) break;
      part.push_back(path);
      command_bytes += path.size();
      output_bytes += kDigestLineBytes + 2 * path.size();  // every byte of a name may be escaped
    }
    const auto time_limit = kDigestTimeLimit * static_cast<std::int64_t>(part.size());
    if (auto output = ssh_->exec_capture(sha256_command(part), output_bytes, time_limit)) {
      auto digests = parse_sha256sums(*output, part);
      for (std::size_t k = 0; k < part.size(); ++k) out[asked[first + k]] = std::move(digests[k]);
    }
    first += part.size();
  }
  return out;
}

}  // namespace orv_sftp::compare
