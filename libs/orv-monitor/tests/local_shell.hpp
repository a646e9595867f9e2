// Runs a command line through /bin/sh on this machine and captures its
// standard output: the direct reading the remote one is compared with.
#pragma once

#include <cstdio>
#include <string>

namespace orv_monitor::testing {

inline std::string sh_output(const std::string& command_line, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command_line.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

}  // namespace orv_monitor::testing
