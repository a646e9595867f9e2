// Runs a password manager's command-line tool for one provider operation: the
// program file checked against its pin before every start, an environment
// cleared and refilled from a fixed allow-list, secrets only in environment
// values or on standard input (never on the command line), caps on what is
// read, one time limit for the whole run, and every buffer that can hold a
// secret wiped. The child runs in a process group of its own, and a run that
// times out or is abandoned kills that whole group and reaps the child.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/wiped_json.hpp"
#include "orv_extpm/types.hpp"
#include "orv_vault/secret.hpp"

namespace orv_extpm::runner {

using orv_vault::SecretBytes;
using orv_vault::SecretString;
using types::CliStamp;
using types::ExtPmError;

inline constexpr std::size_t kStdoutMax = 8 * 1024 * 1024;
inline constexpr std::size_t kStderrMax = 64 * 1024;

// Every time limit is multiplied by this percentage and divided by 100; a
// value above 4,294,967,295 counts as 100. Read once per run.
extern std::atomic<std::uint64_t> timeout_scale_percent;
std::chrono::nanoseconds scaled(std::chrono::nanoseconds limit);

// The stamp of an absolute program path, links followed: noCli when nothing
// is there, unsafeCli for a relative path, anything but a regular file, or
// metadata that cannot be read.
std::expected<CliStamp, ExtPmError> check_cli(const std::filesystem::path& program);

// How one profile's tool is started. The pin is the stamp given (from the
// profiles file) or the one the first verify() saw; besides it the spec keeps
// the device, inode and change time of its first check, so a file put back
// with the same size and an old time still counts as changed.
class CliSpec {
 public:
  explicit CliSpec(std::filesystem::path program, std::optional<CliStamp> pinned = std::nullopt);
  CliSpec(const CliSpec&) = delete;
  CliSpec& operator=(const CliSpec&) = delete;

  const std::filesystem::path& program() const { return program_; }
  std::optional<CliStamp> pinned() const;
  std::expected<void, ExtPmError> verify() const;
  // True for a ".bat" or ".cmd" file name, in any letter case.
  bool is_cmd_script() const;

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t ctime_ns = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  std::filesystem::path program_;
  mutable std::mutex mu_;
  mutable std::optional<CliStamp> pin_;
  mutable std::optional<Identity> identity_;
};

// One variable added to the child's environment; the value is wiped with it.
struct EnvPair {
  std::string name;
  SecretString value;
};
using Env = std::vector<EnvPair>;

struct RunOutput {
  SecretBytes out;  // standard output, at most kStdoutMax bytes
  SecretBytes err;  // what was kept of standard error, at most kStderrMax bytes
  std::optional<int> code;  // none when the child died by a signal
  std::optional<int> signal;  // the signal that ended the child
  std::string program;  // the program's file name
  std::string said;  // standard error as tool_message::cleaned makes it fit to show

  bool ok() const { return code == 0; }
  types::ProgramExit exit() const { return {code, signal, std::nullopt, program, said}; }
  // Standard output as text, invalid UTF-8 replaced, trailing white space cut.
  SecretString stdout_text() const;
  // Whether standard error, ASCII letters lower-cased, holds any needle
  // (written in lower case by the caller).
  bool stderr_has(std::initializer_list<std::string_view> needles) const;
};

struct Invocation {
  const CliSpec& spec;
  const std::vector<std::string>& args;
  Env env;
  const SecretBytes* stdin_secret = nullptr;
  std::chrono::nanoseconds time_limit{};
  std::filesystem::path cwd;
};

// A run on the caller's thread. Any exit code is a RunOutput; a stop request
// kills the child and answers cancelled.
std::expected<RunOutput, ExtPmError> run_inner(Invocation inv, std::stop_token stop = {});

// Standard input is /dev/null.
std::expected<RunOutput, ExtPmError> run(const CliSpec& spec, const std::vector<std::string>& args,
                                         Env env, std::chrono::nanoseconds limit,
                                         const std::filesystem::path& cwd, std::stop_token stop = {});

// The secret is written to standard input, which is then closed.
std::expected<RunOutput, ExtPmError> run_with_stdin(const CliSpec& spec,
                                                    const std::vector<std::string>& args, Env env,
                                                    std::chrono::nanoseconds limit,
                                                    const std::filesystem::path& cwd,
                                                    const SecretBytes& input,
                                                    std::stop_token stop = {});

// 1 to 128 bytes of ASCII letters, digits, "-" and "_".
bool is_safe_id(std::string_view id);
// Letters and digits of any script, space, "-", ".", "@" and "_".
bool query_allowed_for_cmd(std::string_view query);
bool version_at_least(std::string_view version, std::uint32_t major, std::uint32_t minor,
                      std::uint32_t patch);
std::uint64_t now_ms();

// An optional secret member of tool output: absent or null gives none, a
// string gives the secret, anything else does not read.
std::expected<std::optional<SecretString>, types::DecodeError> de_secret(
    const orv_core::wiped::Value* value);

// The folder with its missing parents, owned by this user, mode 0700; a link,
// another user's folder or any failure is failed "dataDir".
std::expected<void, ExtPmError> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace orv_extpm::runner
