// The one-line POSIX shell scripts run on a monitored server, byte for byte:
// they are the wire format between us and the remote shell. Each sets the C
// locale first and marks its output sections with "@@name" lines.
#pragma once

#include <string>
#include <string_view>

namespace orv_monitor::script {

// One single-quoted shell word: it's -> 'it'\''s'.
std::string sh_quote(std::string_view text);

// "sh -c " + sh_quote(script): the command line of an exec request.
std::string sh_command(std::string_view script);

// Processor, memory, load, uptime and network counters (210 bytes).
const std::string& fast_script();

// Mount table and df of the local mount points (595 bytes).
const std::string& disk_script();

// One statfs of `path`, ending with an "@@rc=<status>" line.
std::string mount_script(std::string_view path);

}  // namespace orv_monitor::script
