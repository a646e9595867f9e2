// From a configured agent source to its endpoints, and opening the first
// endpoint that answers.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "orv_core/utf8.hpp"
#include "orv_core/ascii.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/agent.hpp"

namespace orv_ssh::agent {
namespace {

// The prefix is nine characters long, and as_pipe asks for at least one more, so a path that holds
// only the prefix names no pipe.
constexpr std::string_view kPipePrefix = R"(\\.\pipe\)";

// Folds only A to Z, whatever the locale; other bytes, such as those of UTF-8 letters, must match
// exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Swaps characters one for one, so the length stays the same and the prefix can be compared at
// fixed positions.
std::string with_backslashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// A path written as a Windows named pipe, in either slash direction.
std::optional<std::string> as_pipe(std::string_view path) {
  std::string pipe = with_backslashes(path);
  // The size check comes first and leaves room for a name: "//./pipe/x" turns into ten characters
  // and passes, "//./pipe/" has nine and does not. The result has backslashes but keeps the letter
  // case it was written in.
  if (pipe.size() >= kPipePrefix.size() + 1 &&
      equals_ascii_nocase(std::string_view(pipe).substr(0, kPipePrefix.size()), kPipePrefix)) {
    return pipe;
  }
  return std::nullopt;
}

AgentFailure failure(AgentFailure::Kind kind, const char* key, const plan::AgentSource& source) {
  return AgentFailure{kind, orv_i18n::Msg(key).arg("source", source_name(source)).render()};
}

// A variable that is set but empty counts as unset, so callers see one form of "no value".
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// A connected Unix stream socket at `path`, or the errno of the failure.
std::expected<int, std::error_code> connect_unix(const std::string& path) {
  sockaddr_un addr{};
  // On Linux a socket address whose path starts with a zero byte lies in the abstract namespace,
  // so an empty path must not reach connect; it is reported as a missing file.
  if (path.empty()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  // Equal length is already too long, because the terminating zero copied below needs a byte of
  // its own.
  if (path.size() >= sizeof addr.sun_path) {
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // A signal that interrupts the call is no failure of the agent, so the connect is repeated.
  while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    // Taken before close, which may overwrite errno.
    const std::error_code err(errno, std::generic_category());
    ::close(fd);
    return std::unexpected(err);
  }
  return fd;
}

}  // namespace

std::string Target::label() const {
  switch (kind) {
    case Kind::EnvSocket:
      return "SSH_AUTH_SOCK";
    case Kind::Path:
      return where;
    case Kind::NamedPipe:
      // Compared without regard to case, since a configured pipe keeps the spelling it was given
      // and should still get the friendly name.
      if (equals_ascii_nocase(where, kOpensshPipe)) {
        return orv_i18n::Msg("be.ssh.agent.opensshWinName").render();
      }
      return where;
    case Kind::Pageant:
      return "Pageant";
  }
  return where;
}

std::string source_name(const plan::AgentSource& source) {
  // The path is named as configured, before the trimming and tilde expansion that resolve applies.
  if (const auto* path = std::get_if<plan::AgentPath>(&source.value)) return path->path;
  switch (std::get<plan::AgentSourceName>(source.value)) {
    case plan::AgentSourceName::Auto:
      return orv_i18n::Msg("be.ssh.agent.sourceAuto").render();
    case plan::AgentSourceName::Pageant:
      return "Pageant";
    case plan::AgentSourceName::OpensshWin:
      return orv_i18n::Msg("be.ssh.agent.opensshWinName").render();
    case plan::AgentSourceName::Env:
      return "SSH_AUTH_SOCK";
  }
  return {};
}

AgentFailure unsupported(const plan::AgentSource& source) {
  return failure(AgentFailure::Kind::Unsupported, "be.ssh.agent.unsupportedSource", source);
}

AgentFailure not_found(const plan::AgentSource& source) {
  return failure(AgentFailure::Kind::NotFound, "be.ssh.agent.notFound", source);
}

// Four codes mean that something is there but turned us away, and become Refused. The rest, such
// as a missing file, a path that is too long or the unsupported kind from connect_stream, become
// NotFound.
AgentFailure io_error(const plan::AgentSource& source, std::error_code failure_code) {
  const bool refused = failure_code == std::errc::permission_denied ||
                       failure_code == std::errc::operation_not_permitted ||
                       failure_code == std::errc::connection_refused ||
                       failure_code == std::errc::connection_reset;
  if (refused) return failure(AgentFailure::Kind::Refused, "be.ssh.agent.refused", source);
  return not_found(source);
}

// With home "/home/u", "~" gives "/home/u" and "~/a.sock" gives "/home/u/a.sock". "~bob/a.sock"
// stays as it is, since other users' homes are not looked up, and so does any path when there is
// no home.
std::string expand_tilde(std::string_view path, const std::optional<std::string>& home) {
  if (path.empty() || path.front() != '~' || !home) return std::string(path);
  if (path.size() == 1) return *home;
  if (path[1] != '/' && path[1] != '\\') return std::string(path);
  // All leading separators are skipped because joining a path that starts with a slash would
  // replace the home directory instead of extending it.
  const auto rest = path.find_first_not_of("/\\", 1);
  if (rest == std::string_view::npos) return *home;
  return (std::filesystem::path(*home) / std::filesystem::path(path.substr(rest))).string();
}

// Works from its arguments alone, without reading the environment or touching a socket. The order
// of the returned targets matters: connect_stream tries them from first to last.
std::expected<std::vector<Target>, AgentFailure> resolve(const plan::AgentSource& source, bool windows,
                                                         const std::optional<std::string>& socket,
                                                         const std::optional<std::string>& home) {
  using Kind = Target::Kind;
  using Name = plan::AgentSourceName;
  const auto* path = std::get_if<plan::AgentPath>(&source.value);
  if (windows) {
    if (path) {
      // With `windows` set, a path is accepted only as a named pipe; there is no fallback to a
      // socket file.
      if (auto pipe = as_pipe(path->path)) return std::vector<Target>{{Kind::NamedPipe, *pipe}};
      return std::unexpected(unsupported(source));
    }
    switch (std::get<Name>(source.value)) {
      case Name::Pageant:
        return std::vector<Target>{{Kind::Pageant, {}}};
      case Name::OpensshWin:
        return std::vector<Target>{{Kind::NamedPipe, std::string(kOpensshPipe)}};
      case Name::Auto:
        return std::vector<Target>{{Kind::NamedPipe, std::string(kOpensshPipe)}, {Kind::Pageant, {}}};
      case Name::Env:
        return std::unexpected(unsupported(source));
    }
    // Reached only when the enum holds a value outside its named ones.
    return std::unexpected(unsupported(source));
  }
  if (path) {
    // The reverse of the Windows rule: a pipe name is refused here rather than tried as a socket
    // file.
    if (as_pipe(path->path)) return std::unexpected(unsupported(source));
    // Trimming comes first because expand_tilde looks for the tilde in the first position only.
    return std::vector<Target>{{Kind::Path, expand_tilde(orv_core::ascii::trim(path->path), home)}};
  }
  switch (std::get<Name>(source.value)) {
    case Name::Auto:
    case Name::Env:
      // Auto and Env mean the same here. A missing socket is NotFound, not Unsupported, because
      // the source itself is valid on this platform.
      if (socket && !socket->empty()) return std::vector<Target>{{Kind::EnvSocket, *socket}};
      return std::unexpected(not_found(source));
    case Name::Pageant:
    case Name::OpensshWin:
      return std::unexpected(unsupported(source));
  }
  return std::unexpected(unsupported(source));
}

std::expected<std::vector<Target>, AgentFailure> resolve_here(const plan::AgentSource& source) {
  std::optional<std::string> socket = env_value("SSH_AUTH_SOCK");
  // A value that is not valid UTF-8 is treated as unset, so Auto and Env then end in NotFound.
  if (socket && !orv_core::utf8::is_valid(*socket)) socket.reset();
  // USERPROFILE is read only when HOME is absent. A HOME that is set but empty gives no home at
  // all, and tildes stay unexpanded.
  std::optional<std::string> home =
      std::getenv("HOME") != nullptr ? env_value("HOME") : env_value("USERPROFILE");
  return resolve(source, false, socket, home);
}

AgentStream& AgentStream::operator=(AgentStream&& other) noexcept {
  // Without this check a self-assignment would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    label_ = std::move(other.label_);
    fd_ = other.release();
  }
  return *this;
}

AgentStream::~AgentStream() {
  // A negative descriptor means the stream owns none.
  if (fd_ >= 0) ::close(fd_);
}

// Returns a stream for the first target that connects. When none does, the caller sees the failure
// of the last one tried.
std::expected<AgentStream, AgentFailure> connect_stream(const plan::AgentSource& source,
                                                        const std::vector<Target>& targets) {
  std::optional<AgentFailure> last;
  for (const Target& t : targets) {
    // This starting value stands for the kinds that connect_unix does not serve, so a pipe or
    // Pageant target counts as a failed try and the loop goes on.
    std::expected<int, std::error_code> fd =
        std::unexpected(std::make_error_code(std::errc::operation_not_supported));
    if (t.kind == Target::Kind::EnvSocket || t.kind == Target::Kind::Path) fd = connect_unix(t.where);
    if (fd) return AgentStream(t.label(), *fd);
    last = io_error(source, fd.error());
  }
  if (last) return std::unexpected(*std::move(last));
  // Reached only with an empty target list.
  return std::unexpected(not_found(source));
}

}  // namespace orv_ssh::agent
