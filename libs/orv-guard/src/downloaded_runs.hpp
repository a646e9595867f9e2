// Code run as it is downloaded, by other ways than a pipe into a shell: a
// shell (or "." and source of /dev/stdin) reading a here-string or a
// process substitution whose command downloads, and an interpreter's
// one-line program that evaluates what it fetches (Python's exec of
// urlopen, Perl's eval of LWP's get or of curl's output, Ruby's eval of
// URI.open, Node's eval of what https.get gives, PHP's eval of
// file_get_contents or an include of an address).
#pragma once

#include "orv_guard/normalize.hpp"

namespace orv_guard::builtin::detail {

// A shell that reads its commands from its input: no script named (or -s,
// or /dev/stdin), and no -c; "." and source given /dev/stdin.
bool shell_reads_input(const normalize::Cmd& cmd);

// The command's input redirection reads a substitution that runs a
// downloader (curl, wget, fetch).
bool input_downloaded(const normalize::Cmd& cmd);

// An interpreter's one-line program that runs code it downloads.
bool runs_downloaded_code(const normalize::Cmd& cmd);

}  // namespace orv_guard::builtin::detail
