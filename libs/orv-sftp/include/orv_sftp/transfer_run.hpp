// The run of one transfer job (run_inner and remove_partial are declared with
// the queue): the look at the target, the copy loop with its pause gate, and
// the local mode and time pieces of downloads and uploads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/unique_fd.hpp"
#include "orv_sftp/conflicts.hpp"
#include "orv_sftp/partial_name.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_job.hpp"
#include "orv_sftp/transfer_queue.hpp"

namespace orv_sftp::transfers {

// Every copy is written under partial_of(target) and takes its target's
// name only once whole.
using orv_sftp::kPartialSuffix;
inline constexpr std::size_t kCopyBuffer = 256 * 1024;
// Downloads and uploads planned at this size or more go over several
// sessions at once: one channel's flow-control window bounds a single stream.
inline constexpr std::uint64_t kSpreadFrom = 64ull << 20;
inline constexpr std::size_t kSpreadLanes = 4;
// An upload's sessions are held to the window each server grants: OpenSSH's
// 2 MiB, half of what a download session of ours grants it, so twice the
// lanes keep as many bytes in flight going up as coming down. A server that
// allows fewer sessions gets as many lanes as it opens.
inline constexpr std::size_t kUploadLanes = 8;

// What is at the job's target: "remotePath" through `fs` for an upload or
// relay, "localPath" for a download (`fs` unused). Any error gives none.
TargetInfo stat_target(const std::shared_ptr<fs::RemoteFs>& fs, const TransferJob& job);

struct CopyResult {
  enum class Kind : std::uint8_t { done, cancelled, failed };
  Kind kind = Kind::done;
  std::string error;  // failed only; rendered
  // Failed writing or closing the target rather than reading the source.
  bool writing = false;
};

// Copies chunks until the reader's end, then closes the writer. Waits at the
// pause gate between a read and its write; counts each written chunk on the
// queue. A failed close sets the job's "transferred" back to 0.
CopyResult copy_stream(Shared& shared, std::string_view job_id, fs::Reader& reader, fs::Writer& writer,
                       std::stop_token stop, PauseGate& gate);

// At most `lanes` ranges covering a file of `size` in whole MiB shares; the
// last reaches past any size, for a file that grew.
std::vector<fs::RemoteFs::Range> spread_ranges(std::uint64_t size, std::size_t lanes);

// Writes each reader's bytes at its range's offset in `fd`, all ranges at
// once, then closes `fd`; waits at the pause gate and counts bytes as
// copy_stream does. `uneven` when a range ended early while a later one had
// bytes: the file changed under the reads and what was written is not it.
CopyResult copy_ranges(Shared& shared, std::string_view job_id, std::vector<std::unique_ptr<fs::Reader>>& readers,
                       const std::vector<fs::RemoteFs::Range>& ranges, orv_core::UniqueFd fd, std::stop_token stop,
                       PauseGate& gate, bool& uneven);

// Writes the ranges of the local file `fd` through one writer each, all at
// once; a range whose end lies past the file's stops at its end. Closes
// every writer but the first, then the first, once all ranges have landed
// (its times go with that close). Waits at the pause gate and counts bytes
// as copy_stream does. Fails when the file changed under the reads.
CopyResult upload_ranges(Shared& shared, std::string_view job_id, int fd, const std::vector<fs::Writer*>& writers,
                         const std::vector<fs::RemoteFs::Range>& ranges, std::stop_token stop, PauseGate& gate);

// Sets both times of a local file to `ms` after 1970 (not followed through
// a link); nothing for a negative or non-finite value. Errors are ignored.
void set_local_mtime(const std::string& path, double ms);

// Deletes a partial file that a failed run kept (a download's locally, an
// upload's or relay's through `target_fs`); refuses any path without the
// partial suffix. True when the file is gone.
bool remove_kept_partial(Direction direction, const std::string& path, fs::RemoteFs* target_fs);

// The permission bits of a local file, or none.
std::optional<std::uint32_t> local_file_mode(const std::string& path);

}  // namespace orv_sftp::transfers
