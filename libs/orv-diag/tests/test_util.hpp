// Shared helpers of the diagnostic log tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/scratch.hpp"
#include "test_support/threads.hpp"
#include "test_support/wait.hpp"

namespace orv_diag::test_util {

using TempDir = test_support::ScratchDir;
using test_support::eventually;
using test_support::read_file;
using test_support::read_lines;
using test_support::threads_named;
using test_support::write_file;

}  // namespace orv_diag::test_util
