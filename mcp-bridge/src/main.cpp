// varnhelm-mcp: the console bridge between an AI command-line tool and the
// running program. It links nothing of the main program.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "dlog.hpp"
#include "orv_core/core_dumps.hpp"
#include "orv_core/envvar.hpp"
#include "varnhelm_version.hpp"

int main(int argc, char** argv) {
  // A closed socket or output is an error value, never a signal.
  std::signal(SIGPIPE, SIG_IGN);
  const vmcp::EnvLookup env = vmcp::process_env();
  // The pairing secret also passes through ordinary memory (JSON lines): no
  // core file unless a developer asked for one. Only the core limit, not the
  // undumpable flag, which would hide this process's image from the
  // program's check of its peer.
  std::string core_limit_error;
  if (!orv_core::envvar::development_overrides([&](const std::string& name) { return env(name); })) {
    if (auto set = orv_core::core_dumps::forbid_core_files(); !set) core_limit_error = set.error().message();
  }
  if (auto dir = vmcp::log_data_dir(env)) {
    struct stat st{};
    if (::stat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) vmcp::dlog::init(*dir);
  }
  vmcp::dlog::info("varnhelm-mcp started version=" VARNHELM_VERSION);
  if (!core_limit_error.empty()) vmcp::dlog::warn("could not forbid core files error=" + core_limit_error);
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int code = vmcp::real_main(words, env);
  vmcp::dlog::info("varnhelm-mcp finished code=" + std::to_string(code));
  std::fflush(stderr);
  // The reader threads may still be blocked; nothing is left to tear down.
  ::_exit(code);
}
