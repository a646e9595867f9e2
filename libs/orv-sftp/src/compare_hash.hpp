// The digest stream shared by both compare sides.
#pragma once

#include <stop_token>
#include <string>

#include "orv_sftp/compare/fs.hpp"
#include "orv_sftp/diff.hpp"

namespace orv_sftp::compare::detail {

inline constexpr std::size_t kHashBuffer = 131072;

inline ReadError cancelled_read() { return ReadError{"cancelled", ReadError::Kind::Other}; }

// `read()` gives the next bytes (empty at the end; valid until the next
// call) or a ReadError; the stop is asked before every read.
template <class Read>
ReadResult<std::string> hash_stream(Read&& read, const std::stop_token& cancel) {
  diff::Sha256 hash;
  for (;;) {
    if (cancel.stop_requested()) return std::unexpected(cancelled_read());
    ReadResult<std::string_view> got = read();
    if (!got) return std::unexpected(std::move(got.error()));
    if (got->empty()) break;
    hash.update(*got);
  }
  return hash.finish_hex();
}

}  // namespace orv_sftp::compare::detail
