/*
 * Decides what a transfer does when its target already exists. A choice remembered for the batch
 * comes first, then the batch's policy; only when neither settles it is the host asked, one
 * question at a time per batch. The JSON reply is parsed into a choice that may be stored on the
 * batch, so jobs waiting for their turn can use it without asking. Choices that depend on time or
 * size are resolved here to overwrite or skip.
 */
#include "orv_sftp/conflicts.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "orv_i18n/message.hpp"
#include "orv_sftp/backups.hpp"
#include "orv_sftp/entry.hpp"
#include "orv_sftp/free_names.hpp"
#include "orv_sftp/transfer_queue.hpp"
#include "orv_sftp/transfer_run.hpp"

namespace orv_sftp::transfers {
namespace {

using orv_core::Json;
using orv_i18n::Msg;

struct ChoiceText {
  std::string_view text;
  AnswerChoice choice;
  bool all;
};

// The "All" spellings only preset the flag that applyToRest would set. "newer", "different" and
// "backup" have no such spelling, so they reach the rest of the batch through applyToRest alone.
constexpr ChoiceText kChoices[] = {
    {"overwrite", AnswerChoice::overwrite, false}, {"overwriteAll", AnswerChoice::overwrite, true},
    {"skip", AnswerChoice::skip, false},           {"skipAll", AnswerChoice::skip, true},
    {"rename", AnswerChoice::rename, false},       {"renameAll", AnswerChoice::rename, true},
    {"newer", AnswerChoice::newer, false},         {"different", AnswerChoice::different, false},
    {"backup", AnswerChoice::backup, false},       {"cancel", AnswerChoice::cancel, false},
};

// The ask policy yields nothing, which is what sends decide on to the question.
std::optional<All> all_of(ConflictPolicy policy) {
  switch (policy) {
    case ConflictPolicy::overwrite: return All::overwrite;
    case ConflictPolicy::skip: return All::skip;
    case ConflictPolicy::rename: return All::rename;
    case ConflictPolicy::newer: return All::newer;
    case ConflictPolicy::different: return All::different;
    case ConflictPolicy::backup: return All::backup;
    case ConflictPolicy::ask: break;
  }
  return std::nullopt;
}

// Cancel decides nothing for the rest of the batch.
std::optional<All> all_of(AnswerChoice choice) {
  switch (choice) {
    case AnswerChoice::overwrite: return All::overwrite;
    case AnswerChoice::skip: return All::skip;
    case AnswerChoice::rename: return All::rename;
    case AnswerChoice::newer: return All::newer;
    case AnswerChoice::different: return All::different;
    case AnswerChoice::backup: return All::backup;
    case AnswerChoice::cancel: break;
  }
  return std::nullopt;
}

// Drops fractions so that times kept at different precision can match: 5000 and 5999 ms both give
// 5.
double whole_seconds(double ms) { return std::floor(ms / 1000); }

ConflictDecision of(ConflictDecision::Kind kind) { return ConflictDecision{kind, std::nullopt, std::nullopt, false}; }

ConflictDecision skip_because(const char* key) {
  return ConflictDecision{ConflictDecision::Kind::skip, Msg(key).render(), std::nullopt, false};
}

// Counts once per batch and keeps the result. The mutex is not held during the count, which looks
// up a target for every pending job; if two callers count at once, the first stored value wins and
// both return it. The minimum of 1 keeps a question's index from being clamped to 0.
std::uint64_t batch_total(Shared& shared, Batch& batch, const std::shared_ptr<fs::RemoteFs>& target_fs) {
  {
    std::lock_guard guard(batch.count_mutex);
    if (batch.conflict_count) return *batch.conflict_count;
  }
  const std::uint64_t counted = std::max<std::uint64_t>(1, count_conflicts(shared, batch.id, target_fs));
  std::lock_guard guard(batch.count_mutex);
  if (!batch.conflict_count) batch.conflict_count = counted;
  return *batch.conflict_count;
}

Json question(Shared& shared, const TransferJob& job, const TargetInfo& target, double source_mtime_ms,
              std::string suggested, std::uint64_t index, std::uint64_t total) {
  const auto backup_name = preview_backup_name(shared, job);
  Json q = Json::object();
  q["path"] = job.target();
  q["existing"] = {{"size", target.size}, {"mtime", ser_num(target.mtime)}};
  q["source"] = {{"size", job.size}, {"mtime", ser_num(source_mtime_ms)}};
  q["suggestedName"] = std::move(suggested);
  q["direction"] = as_str(job.direction);
  q["localPath"] = job.local_path;
  q["remotePath"] = job.remote_path;
  q["sourcePath"] = job.source_path ? Json(*job.source_path) : Json(nullptr);
  q["serverName"] = job.server_name;
  q["sftpId"] = job.sftp_id;
  q["index"] = index;
  q["total"] = total;
  q["backupName"] = backup_name ? Json(*backup_name) : Json(nullptr);
  return q;
}

}  // namespace

// Accepts a bare string or an object: "skipAll" gives skip with apply_to_rest set, as does
// {"choice": "skip", "applyToRest": true}. An unknown word or any other JSON type gives nothing,
// which decide treats like a cancel.
std::optional<ConflictAnswer> parse_answer(const Json& value) {
  const Json* choice = nullptr;
  ConflictAnswer answer;
  if (value.is_string()) {
    choice = &value;
  } else if (value.is_object()) {
    auto it = value.find("choice");
    // "answer" is looked up only when "choice" is absent; a "choice" that is not a string fails
    // the parse without trying it.
    if (it == value.end()) it = value.find("answer");
    if (it != value.end()) choice = &*it;
    auto rest = value.find("applyToRest");
    answer.apply_to_rest = rest != value.end() && rest->is_boolean() && rest->get<bool>();
    auto name = value.find("newName");
    if (name != value.end() && name->is_string()) answer.new_name = name->get<std::string>();
  }
  if (!choice || !choice->is_string()) return std::nullopt;
  const auto& text = choice->get_ref<const std::string&>();
  const auto* known = std::ranges::find(kChoices, std::string_view(text), &ChoiceText::text);
  if (known == std::end(kChoices)) return std::nullopt;
  answer.choice = known->choice;
  answer.apply_to_rest = answer.apply_to_rest || known->all;
  return answer;
}

// Turns a settled choice into a decision without asking anyone. The time and size tests apply only
// to targets that are files; for other kinds, newer and different mean overwrite.
ConflictDecision fixed_decision(All choice, const TransferJob& job, double source_mtime_ms, const TargetInfo& target) {
  using Kind = ConflictDecision::Kind;
  const bool file = target.kind == TargetInfo::Kind::file;
  switch (choice) {
    case All::overwrite: return of(Kind::overwrite);
    case All::skip: return of(Kind::skip);
    // No name is given here and the last field is true, whereas a rename answered for a single job
    // carries the name from the reply and false.
    case All::rename: return ConflictDecision{Kind::rename, std::nullopt, std::nullopt, true};
    case All::backup: return of(Kind::backup);
    case All::newer:
      // Equal seconds count as not newer: a source at 5900 ms and a target at 5100 ms both floor
      // to 5, so the job is skipped. The negated test also skips when a time is NaN.
      if (file && !(whole_seconds(source_mtime_ms) > whole_seconds(target.mtime)))
        return skip_because("be.sftp.transfer.skipNotNewer");
      return of(Kind::overwrite);
    case All::different:
      // Time and size must both match to skip; one byte of difference is enough to overwrite.
      if (file && whole_seconds(source_mtime_ms) == whole_seconds(target.mtime) && target.size == job.size)
        return skip_because("be.sftp.transfer.skipSame");
      return of(Kind::overwrite);
  }
  return of(Kind::overwrite);
}

std::uint64_t count_conflicts(Shared& shared, std::string_view batch_id,
                              const std::shared_ptr<fs::RemoteFs>& target_fs) {
  std::uint64_t count = 0;
  for (const auto& job : shared.pending_in_batch(batch_id))
    if (stat_target(target_fs, job).kind != TargetInfo::Kind::none) ++count;
  return count;
}

ConflictDecision decide(Shared& shared, const TransferJob& job, const TargetInfo& target, double source_mtime_ms,
                        std::stop_token stop, const std::shared_ptr<Batch>& batch,
                        const std::shared_ptr<fs::RemoteFs>& target_fs) {
  using Kind = ConflictDecision::Kind;
  // An answer given for the rest of the batch outranks the policy the batch started with.
  auto remembered = batch->all();
  if (!remembered) remembered = all_of(batch->policy);
  if (remembered) return fixed_decision(*remembered, job, source_mtime_ms, target);

  if (!batch->question_lock.lock(stop)) return of(Kind::cancel);
  // Takes over the lock gained above so that every return below releases it. It stays held until
  // the reply is handled, which keeps the batch's other undecided jobs waiting instead of asking
  // as well.
  std::unique_lock<StoppableLock> asking(batch->question_lock, std::adopt_lock);
  if (stop.stop_requested() || batch->cancelled) return of(Kind::cancel);
  // Another job's answer may have decided the rest of the batch meanwhile.
  if (auto choice = batch->all()) return fixed_decision(*choice, job, source_mtime_ms, target);

  std::string suggested;
  {
    // Held only while a free name is sought, not while the user is thinking.
    std::lock_guard names(shared.name_lock);
    suggested = free_name_for(shared, job, std::nullopt, target_fs.get());
  }
  const std::uint64_t total = batch_total(shared, *batch, target_fs);
  // Numbers questions from 1 and never beyond the total: with a total of 3, a fourth question is
  // still shown as 3 of 3.
  const std::uint64_t index = std::min(total, batch->question_counter.fetch_add(1) + 1);

  auto pending = shared.host().ask_conflict(
      question(shared, job, target, source_mtime_ms, std::move(suggested), index, total));
  // No pending question, or a wait that ends without a reply, becomes JSON null, which
  // parse_answer rejects.
  const Json reply = pending ? pending->wait(stop).value_or(nullptr) : Json(nullptr);

  const auto answer = parse_answer(reply);
  const auto chosen = answer ? all_of(answer->choice) : std::nullopt;
  if (!chosen) {
    // An explicit cancel and an unusable reply both cancel the whole batch. If this job was itself
    // stopped, only the job ends and the batch goes on.
    if (!stop.stop_requested()) shared.cancel_batch(batch->id);
    return of(Kind::cancel);
  }
  // Stored before the question lock is released, so the next waiting job finds it in its second
  // check. Only the choice is kept, not a typed name, so later renames go through fixed_decision.
  if (answer->apply_to_rest) batch->set_all(*chosen);
  if (*chosen == All::rename) return ConflictDecision{Kind::rename, std::nullopt, answer->new_name, false};
  return fixed_decision(*chosen, job, source_mtime_ms, target);
}

}  // namespace orv_sftp::transfers
