// Content verification: rows that size and time call "same" are confirmed by
// SHA-256 digests of both files, a few pairs at a time, and rewritten to
// "same", "contentDiffers" or "unverified". Only statuses change.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_sftp/compare/core.hpp"
#include "orv_sftp/compare/walk.hpp"

namespace orv_sftp::compare {

inline constexpr std::uint64_t kDefaultHashMaxBytes = 104857600;   // 100 MiB
inline constexpr std::uint64_t kMaxHashMaxBytes = 1099511627776;  // 1 TiB

struct VerifySettings {
  std::uint64_t max_bytes = kDefaultHashMaxBytes;
  bool enabled = false;
};

// "verifyContent" (only the literal true enables it) and "hashMaxBytes" (a
// finite, non-negative number, truncated and capped) of the raw options.
VerifySettings parse_verify(const orv_core::Json& options);

// The side's path of a file's relative path; every "/"-piece joined on.
std::string side_path(const WalkSide& side, std::string_view rel);

using HashProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Blocks until every candidate has a verdict or, after a stop, until the
// digests in flight have ended (a local or streamed one at its next read, a
// server-side one when the server answers). Progress is
// called with (0, total) before the first digest and after each finished
// pair, from the digest threads; not at all when nothing is hashed.
std::expected<void, Cancelled> verify_content(std::vector<CompareItem>& rows, const WalkSide& left,
                                              const WalkSide& right, const VerifySettings& settings,
                                              std::stop_token cancel, const HashProgress& progress);

}  // namespace orv_sftp::compare
