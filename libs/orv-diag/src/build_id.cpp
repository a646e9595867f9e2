/*
 * Supplies the facts fixed when the program is compiled: the build's identity, the version, and
 * the system and processor it is built for. Values the build does not pass fall back to the
 * defaults below, and BuildId::to_json() gives the identity its JSON form.
 */
#include "orv_diag/build_id.hpp"

#include "varnhelm_version.hpp"

// The build passes these to this file alone, so that a new revision or build
// time recompiles nothing else.
#ifndef VARNHELM_BUILD_COMMIT
#define VARNHELM_BUILD_COMMIT "unknown"
#endif
#ifndef VARNHELM_BUILD_TIME
#define VARNHELM_BUILD_TIME "unknown"
#endif
#ifndef VARNHELM_BUILD_CHANNEL
#define VARNHELM_BUILD_CHANNEL "dev"
#endif

namespace orv_diag {

orv_core::Json BuildId::to_json() const {
  orv_core::Json out = orv_core::Json::object();
  out["commit"] = commit;
  out["time"] = time;
  out["channel"] = channel;
  return out;
}

BuildId compiled_build_id() {
  BuildId id;
  // These checks decide whether a macro's value replaces the default that BuildId itself sets; a
  // member whose check fails keeps that default.
  if (std::string_view(VARNHELM_BUILD_COMMIT) != "") id.commit = VARNHELM_BUILD_COMMIT;
  if (std::string_view(VARNHELM_BUILD_TIME) != "") id.time = VARNHELM_BUILD_TIME;
  if (std::string_view(VARNHELM_BUILD_CHANNEL) != "") id.channel = VARNHELM_BUILD_CHANNEL;
  return id;
}

std::string_view program_version() { return VARNHELM_VERSION; }

std::string_view target_os() { return "linux"; }

std::string_view target_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  // A 32-bit RISC-V target fails the width test and reports "unknown".
  return "riscv64";
#else
  return "unknown";
#endif
}

}  // namespace orv_diag
