/*
 * Finds the name of the current Kubernetes context by scanning kubeconfig files for a
 * current-context line, without parsing the YAML. The environment gives the list of paths, the
 * head of each file is read in turn, and the first file that yields a name wins. A file that
 * cannot be read, is not regular or is not UTF-8 is passed over.
 */
#include "orv_api/guard/kubectx.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orv_core/ascii.hpp"
#include "orv_core/envvar.hpp"
#include "orv_core/paths.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::guard::kubectx {

namespace {

// A value that is not UTF-8 counts as unset, so a HOME of that kind makes the caller fall back to
// USERPROFILE.
std::optional<std::string> env_text(const char* name) {
  auto value = orv_core::envvar::process_env(name);
  if (!value || !orv_core::utf8::is_valid(*value)) return std::nullopt;
  return value;
}

// At most kMaxRead bytes of a regular file. Opened without blocking, so a
// FIFO with no writer cannot hold the check up; anything but a regular file
// is not read at all.
std::optional<std::string> read_head(const std::filesystem::path& path) {
  orv_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st{};
  // Checks the open descriptor and not the path, so the file tested is the very file read even if
  // the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out(kMaxRead, '\0');
  std::size_t got = 0;
  // One read may return less than asked for, so it goes on until the buffer is full or the file
  // ends. An interrupted read is tried again.
  while (got < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace

std::optional<std::string> current_context_from_env() {
  const auto kubeconfig = env_text("KUBECONFIG");
  auto home = env_text("HOME");
  if (!home) home = env_text("USERPROFILE");
  return read_current_context(config_paths(kubeconfig, home));
}

// A KUBECONFIG that is not blank replaces the home default altogether, even if it holds nothing
// but separators. Empty parts are skipped: "/a::/b" gives /a and /b.
std::vector<std::filesystem::path> config_paths(const std::optional<std::string>& kubeconfig,
                                                const std::optional<std::string>& home) {
  std::vector<std::filesystem::path> out;
  if (kubeconfig && !orv_core::ascii::is_blank(*kubeconfig)) {
    for (auto& part : orv_core::paths::split_list(*kubeconfig, ':')) {
      if (part.empty()) continue;
      out.emplace_back(std::move(part));
      if (out.size() == kMaxPaths) break;
    }
    return out;
  }
  if (home && !home->empty()) out.push_back(std::filesystem::path(*home) / ".kube" / "config");
  return out;
}

std::optional<std::string> read_current_context(const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    auto text = read_head(path);
    if (!text || !orv_core::utf8::is_valid(*text)) continue;
    if (auto name = parse_current_context(*text)) return name;
  }
  return std::nullopt;
}

// The key must start the line, so an indented one does not match. The first match decides: an
// empty value gives nullopt for this text without looking further.
std::optional<std::string> parse_current_context(std::string_view text) {
  constexpr std::string_view kKey = "current-context:";
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(kKey)) continue;
    std::string_view value = orv_core::ascii::trim(line.substr(kKey.size()));
    std::string_view name;
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      const char quote = value.front();
      value.remove_prefix(1);
      // Without a closing quote, find gives npos and the rest of the line is taken.
      name = value.substr(0, value.find(quote));
    } else {
      // A # starts a comment only after a space: "dev #x" gives dev, while "dev#x" is kept whole.
      name = orv_core::ascii::trim(value.substr(0, value.find(" #")));
    }
    if (name.empty()) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

}  // namespace orv_api::guard::kubectx
