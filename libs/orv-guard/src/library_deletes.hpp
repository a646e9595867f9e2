// Recursive deletes an interpreter's program makes through its language's
// library (shutil.rmtree, FileUtils.rm_rf, fs.rmSync with recursive,
// File::Path's remove_tree), each read as the rm line that does the same, so
// that the path it names is judged as rm's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inline_code.hpp"

namespace orv_guard::detail {

// The rm lines of the deletes whose path the program writes out.
std::vector<std::string> library_deletes(Language language, std::string_view code);

}  // namespace orv_guard::detail
