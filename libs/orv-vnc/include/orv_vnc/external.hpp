// External desktop viewer programs: where each is installed, the exact
// command line, standard input and private files it is started with, the
// start itself and a watcher thread per started viewer that removes what the
// start left behind. No secret ever goes on a command line: command lines of
// other users' processes are readable by everyone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orv_vault/secret.hpp"

namespace orv_vnc::external {

// The numeric value is the fixed order.
enum class Viewer : std::uint8_t { Tigervnc = 0, Freerdp = 1, Mstsc = 2, MacScreenSharing = 3 };

// "tigervnc", "freerdp", "mstsc", "macScreenSharing".
std::string_view id_of(Viewer viewer);
std::optional<Viewer> viewer_of(std::string_view id);
// The viewers a server of this protocol may use, in offering order; none for
// a protocol other than "vnc" and "rdp".
std::span<const Viewer> viewers_for(std::string_view protocol);

enum class HostOs : std::uint8_t { Linux, Windows, MacOs };

struct SearchRow {
  std::span<const std::string_view> names;  // looked up on the search path
  std::span<const std::string_view> paths;  // fixed install paths, tried next
};
SearchRow search_list(HostOs os, Viewer viewer);

using Lookup = std::function<std::optional<std::filesystem::path>(std::string_view name)>;
using Exists = std::function<bool(const std::filesystem::path& path)>;

// The first name `lookup` resolves; only when none does, the first fixed path
// that `exists`.
std::optional<std::filesystem::path> find(HostOs os, Viewer viewer, const Lookup& lookup, const Exists& exists);

struct Account {
  std::string user;
  std::optional<std::string> domain;
};
// "domain\user" at the first backslash; a text without one, or whose first
// backslash is its first or last character, is the user alone.
Account split_account(std::string_view account);

std::string termsrv_target(std::string_view host);

struct Size {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

struct Target {
  std::string host;
  std::optional<std::string> username;
  std::optional<std::string> domain;
  std::optional<Size> size;
  std::uint16_t port = 0;
  bool fullscreen = false;
  bool view_only = false;
};

// A private file written just before the start; its path replaces the
// placeholder args[arg_index].
struct TempFile {
  orv_vault::SecretBytes bytes;
  std::string name;
  std::size_t arg_index = 0;
};

struct Launch {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program itself
  std::vector<TempFile> files;
  std::optional<orv_vault::SecretBytes> stdin_bytes;
};

Launch mstsc(const std::filesystem::path& program, const Target& target);
// A password (even an empty one) goes to standard input after
// "/from-stdin:force".
Launch freerdp(const std::filesystem::path& program, const Target& target,
               const orv_vault::SecretString* password);
// The obfuscated password after "-passwd": a private file "vnc.pass" with
// `via_file`, else "/dev/stdin" with the 8 bytes on standard input.
Launch tigervnc(bool via_file, const std::filesystem::path& program, const Target& target,
                const orv_vault::SecretString* password);
Launch mac_screen_sharing(const std::filesystem::path& program, const Target& target);

// Writes `bytes` as `name` (mode 0600, never over an existing file or
// through a link) inside a fresh folder (mode 0700) below `base`, which is
// created with mode 0700 when missing.
std::expected<std::filesystem::path, std::error_code> write_private(const std::filesystem::path& base,
                                                                   std::string_view name,
                                                                   std::span<const std::uint8_t> bytes);
// Removes the file, then its folder when empty; errors are ignored.
void remove_private(const std::filesystem::path& file);

struct Spawned {
  pid_t pid = 0;  // not reaped yet: watch() does that
  std::vector<std::filesystem::path> files;
};

// Writes the private files into `base`, starts the program (no shell,
// standard output and error on /dev/null, standard input a pipe when the
// launch has input) and writes the input. The launch's secrets are wiped
// either way.
std::expected<Spawned, std::error_code> spawn(Launch launch, const std::filesystem::path& base);

// Starts a detached thread that polls the viewer every 100 ms, removes its
// private files once `keep` has passed or the viewer has ended, reaps it and
// then runs `on_exit`.
void watch(Spawned spawned, std::chrono::milliseconds keep, std::function<void()> on_exit);

// The credential store of the remote-desktop client; this platform has none,
// so both answer ENOTSUP.
namespace cred {
std::expected<void, int> write(std::string_view target, std::string_view user,
                               const orv_vault::SecretString& password);
std::expected<void, int> remove(std::string_view target);
}  // namespace cred

}  // namespace orv_vnc::external
