#include "orv_diag/setup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "fs_util.hpp"
#include "orv_core/utf8.hpp"
#include "orv_diag/conn.hpp"
#include "orv_diag/log.hpp"
#include "panic_hook.hpp"
#include "subscriber.hpp"
#include "unicode.hpp"

namespace orv_diag {

namespace {

// Process-lifetime state, deliberately never destroyed: detached threads may
// still log while static destructors run at exit.
struct State {
  std::mutex diag_mutex;
  std::shared_ptr<core::Diag> diag;
  std::mutex installed_mutex;
  std::shared_ptr<core::Diag> installed;
  std::mutex build_mutex;
  std::optional<BuildId> build;
};

State& state() {
  static State* s = new State;
  return *s;
}

// Only the current product prefix is read for the filter.
std::optional<std::string> env_filter() {
  const char* raw = std::getenv("VARNHELM_LOG");
  if (raw == nullptr) return std::nullopt;
  const std::string_view value(raw);
  if (!orv_core::utf8::is_valid(value) || orv_core::utf8::trim_white_space(value).empty()) return std::nullopt;
  return std::string(value);
}

// The log, built with `helper` when this call creates it; `created` tells.
std::shared_ptr<core::Diag> get_or_create(std::optional<std::string> helper, bool* created = nullptr) {
  State& s = state();
  std::lock_guard lock(s.diag_mutex);
  if (created != nullptr) *created = !s.diag;
  if (!s.diag) {
    core::Options options;
    options.env_filter = env_filter();
    options.echo_stderr = options.env_filter.has_value();
    options.helper = std::move(helper);
    s.diag = core::Diag::create(std::move(options));
    install(s.diag);
  }
  return s.diag;
}

// The fallback lives in a shared temporary folder when the user has no
// runtime folder: use it only when it is ours, and keep it owner-only.
std::error_code claim_private_dir(const std::filesystem::path& folder) {
  if (auto ec = core::make_private_dirs(folder)) return ec;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return {errno, std::system_category()};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::make_error_code(std::errc::permission_denied);
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

}  // namespace

void init_early() { (void)get_or_create(std::nullopt); }

void init_helper(const std::filesystem::path& base, std::string_view helper) {
  bool created = false;
  const auto diag = get_or_create(std::string(helper), &created);
  if (!created) diag->set_helper(std::string(helper));
  if (!diag->attach_dir(base / "diag")) diag->give_up();
}

std::expected<void, std::error_code> attach_dir(const std::filesystem::path& folder) {
  const auto diag = get_or_create(std::nullopt);
  auto attached = diag->attach_dir(folder);
  if (!attached) return attached;
  if (!diag->helper()) conn::attach(folder);
  return {};
}

std::filesystem::path temp_fallback_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    const std::filesystem::path dir(runtime);
    std::error_code ec;
    if (dir.is_absolute() && std::filesystem::is_directory(dir, ec)) return dir / "Varnhelm-diag";
  }
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec || tmp.empty()) tmp = "/tmp";
  return tmp / "Varnhelm-diag";
}

std::filesystem::path attach_temp_fallback() {
  const auto diag = get_or_create(std::nullopt);
  const std::filesystem::path folder = temp_fallback_dir();
  if (claim_private_dir(folder) || !diag->attach_dir(folder)) {
    diag->give_up();
  } else {
    conn::attach(folder);
  }
  return folder;
}

bool install(std::shared_ptr<core::Diag> diag) {
  if (!diag) return false;
  bool subscribed = false;
  {
    State& s = state();
    std::lock_guard lock(s.installed_mutex);
    if (detail::set_subscriber(diag.get())) {
      s.installed = diag;  // keeps the subscriber alive for good
      subscribed = true;
    }
  }
  detail::install_panic_hook(std::move(diag));
  return subscribed;
}

void set_build(BuildId id) {
  State& s = state();
  {
    std::lock_guard lock(s.build_mutex);
    if (s.build) return;
    s.build = id;
  }
  info("diag", "Varnhelm start",
       {{"version", program_version()},
        {"commit", id.commit},
        {"built", id.time},
        {"channel", id.channel},
        {"os", target_os()},
        {"arch", target_arch()}});
  if (const auto diag = instance()) detail::crash_context_changed(*diag);
}

BuildId build() {
  State& s = state();
  std::lock_guard lock(s.build_mutex);
  return s.build.value_or(BuildId{});
}

std::shared_ptr<core::Diag> instance() {
  State& s = state();
  std::lock_guard lock(s.diag_mutex);
  return s.diag;
}

std::optional<std::filesystem::path> dir() {
  const auto diag = instance();
  return diag ? diag->dir() : std::nullopt;
}

core::Status status() {
  const auto diag = instance();
  return diag ? diag->status() : core::Status{};
}

core::Status set_level(core::Level level) {
  const auto diag = instance();
  return diag ? diag->set_level(level) : core::Status{};
}

void flush() {
  if (const auto diag = instance()) diag->flush(kExitFlushLimit);
  conn::save();
}

bool previous_run_crashed() {
  const auto diag = instance();
  return diag && diag->previous_run_crashed();
}

void ack_previous_crash() {
  if (const auto diag = instance()) diag->ack_previous_crash();
}

}  // namespace orv_diag
