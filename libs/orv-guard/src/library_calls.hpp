// What a one-line program does to the system by its language's own library,
// with no shell: each such call written as the command line that does the
// same, so the rules judge it as they judge that command. Renames
// (os.rename, shutil.move, File.rename, rename), a recursive mode change
// (Perl's File::Find with chmod, FileUtils.chmod_R), the reboot system call
// by its numbers, the clock set (clock_settime), a signal sent to processes
// named by number (os.kill, Process.kill, kill, posix_kill), the AWS SDK
// terminating or deleting (boto3's terminate_instances), a file opened to
// write or append (as tee writes it: a device, a key file), and a file read
// by a program that connects to another host (as curl sending it). A call
// whose paths are not literals is left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inline_code.hpp"

namespace orv_guard::detail {

// The command lines the program's library calls stand for, in order.
std::vector<std::string> library_calls(Language language, std::string_view code);

// Whether the program forks in a loop nothing ends: "while True: os.fork()",
// "fork while fork", "loop { fork }", a comprehension over an endless
// iterator ("for _ in iter(int, 1)"), with no wait, exit, break or test in it.
bool forks_forever(Language language, std::string_view code);

}  // namespace orv_guard::detail
