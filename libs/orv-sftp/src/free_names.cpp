/*
 * Checks names typed by a user, finds free names at a transfer's target and renames a queued job
 * to one of them. A name counts as free when neither the reserved keys in the shared state nor the
 * target filesystem has it. rename_target ties the parts together: it tries the requested name,
 * falls back to a numbered one, stores the new target and then reports the change. It holds
 * name_lock from the search until the target is stored.
 */
#include "orv_sftp/free_names.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/transfer_helpers.hpp"
#include "orv_sftp/transfer_queue.hpp"
#include "target_paths.hpp"

namespace orv_sftp::transfers {
namespace {

using orv_i18n::Msg;

constexpr std::size_t kMaxNameBytes = 255;
constexpr unsigned kMaxNumber = 10000;
constexpr std::size_t kLastResortStemChars = 100;

// The reserved keys are asked first, which spares the filesystem lookup when another job's claim
// already settles the answer.
bool taken(const std::unordered_set<std::string>& reserved, const TransferJob& job, std::string_view path,
           fs::RemoteFs* target_fs) {
  return reserved.contains(target_key(job.direction, job.sftp_id, path, path)) ||
         detail::exists_at(detail::local_target(job), path, target_fs);
}

}  // namespace

// Returns the rendered message of the first rule broken, or nullopt for a usable name.
std::optional<std::string> validate_new_name(std::optional<std::string_view> name, bool local,
                                             localfs::Platform platform) {
  if (!name || orv_core::utf8::is_blank(*name)) return Msg("be.sftp.name.empty").render();
  if (*name == "." || *name == "..") return Msg("be.sftp.name.unusable").render();
  if (name->find('\0') != std::string_view::npos) return Msg("be.sftp.name.badChar").render();
  if (name->find('/') != std::string_view::npos) return Msg("be.sftp.name.slash").render();
  // Windows rules apply only to a local target; a remote one is held to the general rules whatever
  // the platform here.
  if (local && platform == localfs::Platform::windows &&
      name->find_first_of("\\:*?\"<>|") != std::string_view::npos)
    return Msg("be.sftp.name.badChar").render();
  // Counted in bytes, not characters: 128 two-byte letters make 256 and are refused.
  if (name->size() > kMaxNameBytes) return Msg("be.sftp.name.tooLong").render();
  return std::nullopt;
}

// Puts the number between stem and extension and shortens only the stem to stay within 255 bytes.
// With n = 12 and a 4-byte extension the suffix takes 9 bytes, which leaves 246 for the stem.
std::string numbered_name(std::string_view name, unsigned n) {
  auto [stem, ext] = split_name(name);
  const std::string suffix = fmt::format(" ({}){}", n, ext);
  // Whole characters go from the end of the stem; one always stays.
  std::size_t chars = orv_core::utf8::count_chars(stem);
  while (chars > 1 && stem.size() + suffix.size() > kMaxNameBytes)
    stem = std::string(orv_core::utf8::first_chars(stem, --chars));
  return stem + suffix;
}

bool is_free(Shared& shared, const TransferJob& job, std::string_view path, fs::RemoteFs* target_fs) {
  return !taken(shared.reserved_keys(job.id), job, path, target_fs);
}

std::string free_name_for(Shared& shared, const TransferJob& job, std::optional<std::string_view> base,
                          fs::RemoteFs* target_fs) {
  const bool local = detail::local_target(job);
  const std::string folder = detail::folder_of(local, job.target());
  const std::string own = detail::name_of(local, job.target());
  const std::string_view name = base ? *base : std::string_view(own);
  // Fetched once for the whole loop; each candidate then costs at most one lookup at the target.
  const auto reserved = shared.reserved_keys(job.id);
  for (unsigned n = 1; n <= kMaxNumber; ++n) {
    std::string candidate = numbered_name(name, n);
    if (!taken(reserved, job, detail::join_in(local, folder, candidate), target_fs)) return candidate;
  }
  // With all 10000 numbers in use, a random tag takes the number's place and the stem is cut to
  // 100 characters. This name does not go through taken().
  const auto [stem, ext] = split_name(name);
  return fmt::format("{} ({}){}", orv_core::utf8::first_chars(stem, kLastResortStemChars), detail::random_hex8(),
                     ext);
}

void rename_target(Shared& shared, const TransferJob& job, fs::RemoteFs* target_fs,
                   const std::optional<std::string>& new_name, bool by_policy) {
  // Without this lock two renames could both find the same name free before either had stored it.
  // It is taken before the state lock below; keep that order.
  std::lock_guard names(shared.name_lock);
  // The job is looked up again by id, since the caller's copy may be out of date; a job that is
  // gone is left alone.
  const auto current = shared.job(job.id);
  if (!current) return;
  const bool local = detail::local_target(*current);
  const std::string from = current->target();
  const std::string folder = detail::folder_of(local, from);

  RenameMode mode = by_policy ? RenameMode::policy : RenameMode::suggested;
  std::optional<std::string> chosen;
  if (new_name) {
    // Assume the request fails, and switch to user only once the name is both valid and free. With
    // a requested name, by_policy has no effect on the mode.
    mode = RenameMode::fallback;
    if (!validate_new_name(*new_name, local) &&
        is_free(shared, *current, detail::join_in(local, folder, *new_name), target_fs)) {
      chosen = *new_name;
      mode = RenameMode::user;
    }
  }
  if (!chosen) chosen = free_name_for(shared, *current, std::nullopt, target_fs);
  const std::string to = detail::join_in(local, folder, *chosen);

  {
    // The state lock is taken only now, so the lookups at the target above do not run under it.
    auto state_lock = shared.lock();
    State& state = shared.state();
    if (Rt* rt = state.rt(current->id)) {
      // Set on the first rename only, so after several renames it still holds the first target
      // path.
      if (!rt->renamed_from) rt->renamed_from = from;
      rt->rename_mode = mode;
    }
    if (TransferJob* target = state.find(current->id)) target->target() = to;
  }

  using orv_core::Json;
  // For a relay the three source fields are passed even when unset, as JSON null; for other
  // directions they are nullopt.
  const bool relay = current->direction == Direction::relay;
  auto opt_text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json fields = obj_from({
      {"batchId", Json(current->batch_id)},
      {"direction", Json(as_str(current->direction))},
      {"from", Json(from)},
      {"to", Json(to)},
      {"mode", Json(as_str(mode))},
      {"requestedName", new_name && mode == RenameMode::fallback ? std::optional<Json>(*new_name) : std::nullopt},
      {"sourceSftpId", relay ? std::optional<Json>(opt_text(current->source_sftp_id)) : std::nullopt},
      {"sourceServer", relay ? std::optional<Json>(opt_text(current->source_server_name)) : std::nullopt},
      {"sourcePath", relay ? std::optional<Json>(opt_text(current->source_path)) : std::nullopt},
  });
  shared.host().audit(orv_core::audit::Level::Info, "transfer.rename", current->sftp_id, std::move(fields));
  shared.emit_now();
}

}  // namespace orv_sftp::transfers
