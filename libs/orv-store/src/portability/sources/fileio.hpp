// Opening files of a source: only regular files are read, opened without
// blocking so that a FIFO in their place never stalls the reading.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace orv_store::portability::sources::fileio {

struct ReadFailure {
  enum class Step { Open, NotRegular, Read };
  Step step;
  std::error_code error;  // Open and Read
};

// At most `limit` bytes from the start of the file.
std::expected<std::string, ReadFailure> read_prefix(const std::filesystem::path& path,
                                                    std::size_t limit);

}  // namespace orv_store::portability::sources::fileio
