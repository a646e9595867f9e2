// What a job does when its target already exists: the batch's policy or a
// remembered answer decides at once; "ask" puts one question at a time per
// batch to the user through the host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "orv_core/json.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_job.hpp"

namespace orv_sftp::transfers {

class Shared;

// What is at a job's target path.
struct TargetInfo {
  enum class Kind : std::uint8_t { none, file, folder };
  Kind kind = Kind::none;
  std::uint64_t size = 0;
  double mtime = 0;  // ms since 1970
  std::uint32_t mode = 0;
};

struct ConflictDecision {
  enum class Kind : std::uint8_t { overwrite, skip, rename, backup, cancel };
  Kind kind = Kind::cancel;
  std::optional<std::string> reason;    // skip: why, rendered
  std::optional<std::string> new_name;  // rename: the user's name
  bool by_policy = false;               // rename: the name is to be chosen freely
};

enum class AnswerChoice : std::uint8_t { overwrite, backup, newer, different, skip, rename, cancel };

struct ConflictAnswer {
  AnswerChoice choice = AnswerChoice::cancel;
  bool apply_to_rest = false;
  std::optional<std::string> new_name;
};

// A choice text, or {"choice" | "answer": text, "applyToRest": true,
// "newName": text}; none for anything else.
std::optional<ConflictAnswer> parse_answer(const orv_core::Json& value);

// The decision of a choice without asking; "newer" and "different" compare
// times in whole seconds.
ConflictDecision fixed_decision(All choice, const TransferJob& job, double source_mtime_ms, const TargetInfo& target);

// The batch's queued and running jobs whose target exists.
std::uint64_t count_conflicts(Shared& shared, std::string_view batch_id,
                              const std::shared_ptr<fs::RemoteFs>& target_fs);

// The decision for a job whose target exists. May wait for the batch's
// question lock and for the user; cancelling `stop` ends either wait with
// cancel. An unusable answer or "cancel" cancels the whole batch.
ConflictDecision decide(Shared& shared, const TransferJob& job, const TargetInfo& target, double source_mtime_ms,
                        std::stop_token stop, const std::shared_ptr<Batch>& batch,
                        const std::shared_ptr<fs::RemoteFs>& target_fs);

}  // namespace orv_sftp::transfers
