// The tree walk of one comparison: both sides' folders listed at once by a
// few worker threads, merged folder by folder, subfolders queued breadth
// first, until the queue is empty, the row limit is reached or the run is
// cancelled. Folder failures become error records and never end the walk.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_sftp/compare/core.hpp"
#include "orv_sftp/compare/fs.hpp"

namespace orv_sftp::compare {

struct WalkSide {
  std::string root;  // already normalised
  std::shared_ptr<CompareFs> fs;
};

struct WalkHooks {
  std::stop_token cancel;
  std::function<void(std::uint64_t scanned)> on_scanned;  // optional; from worker threads
};

struct WalkError {
  std::string rel_path;
  std::string side;     // "left" or "right"
  std::string message;  // rendered
};
orv_core::Json to_json(const WalkError& error);  // {"relPath", "side", "message"}

struct WalkResult {
  std::vector<CompareItem> items;  // by sort_items
  std::vector<WalkError> errors;   // stably by locale_compare of relPath
  bool truncated = false;
};

struct Cancelled {};

// Blocks the caller until the walk ends; a stop requested meanwhile returns
// Cancelled at once (listings in progress run on and are discarded).
std::expected<WalkResult, Cancelled> walk_compare(const WalkSide& left, const WalkSide& right,
                                                  const CompareOptions& options, WalkHooks hooks);

// The digest workers for two sides: the smaller concurrency, at least 1.
unsigned worker_count(const CompareFs& left, const CompareFs& right);
// The walk's workers: the fewer folders at once of the two, at least 1.
unsigned walk_worker_count(const CompareFs& left, const CompareFs& right);

// The side's path of a relative path: the root itself for "", otherwise
// every "/"-piece joined on in turn.
std::string sub(const WalkSide& side, std::string_view rel);

// `text` as a JSON string literal with its quotes; non-ASCII kept as it is.
std::string js_quote(std::string_view text);

// "be.sftp.compare.cancelled" in the current language.
std::string cancelled_message();

}  // namespace orv_sftp::compare
