// Looking at this process's own threads.
#pragma once

#include <string>

namespace test_support {

// Threads of this process whose name is `name`. A thread started by a named
// thread carries that name until it renames itself, so callers poll.
int threads_named(const std::string& name);

}  // namespace test_support
