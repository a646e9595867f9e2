/*
 * Puts write errors into words for the user and limits how often they are reported. A known errno
 * becomes a translated reason with its symbolic name, and other errors keep their own text, cut to
 * a fixed length. The notifier adds source, folder and time and passes the result to its callback,
 * at most once per interval for each source.
 */
#include "orv_rec/write_errors.hpp"

#include <cerrno>
#include <chrono>

#include "orv_i18n/message.hpp"
#include "orv_rec/names.hpp"

namespace orv_rec {

std::string IoError::display() const {
  if (code) return orv_i18n::param_text(code);
  return text;
}

}  // namespace orv_rec

namespace orv_rec::write_errors {
namespace {

struct Reason {
  std::string_view key;
  std::string_view code;
};

// The results point to static objects, so they stay valid. EPERM is reported as EACCES and ENFILE
// as EMFILE; an errno without an entry gives null.
const Reason* reason_of_errno(int err) {
  static constexpr Reason kFolderMissing{"folderMissing", "ENOENT"};
  static constexpr Reason kNoPermission{"noPermission", "EACCES"};
  static constexpr Reason kNotDir{"notDir", "ENOTDIR"};
  static constexpr Reason kIsDir{"isDir", "EISDIR"};
  static constexpr Reason kReadOnly{"readOnly", "EROFS"};
  static constexpr Reason kDiskFull{"diskFull", "ENOSPC"};
  static constexpr Reason kQuota{"quota", "EDQUOT"};
  static constexpr Reason kTooManyFiles{"tooManyFiles", "EMFILE"};
  switch (err) {
    case ENOENT: return &kFolderMissing;
    case EACCES:
    case EPERM: return &kNoPermission;
    case ENOTDIR: return &kNotDir;
    case EISDIR: return &kIsDir;
    case EROFS: return &kReadOnly;
    case ENOSPC: return &kDiskFull;
    case EDQUOT: return &kQuota;
    case EMFILE:
    case ENFILE: return &kTooManyFiles;
    default: return nullptr;
  }
}

}  // namespace

std::string_view as_str(WriteSource source) {
  switch (source) {
    case WriteSource::Audit: return "audit";
    case WriteSource::Syslog: return "syslog";
    case WriteSource::Recording: break;
  }
  // Reached for Recording and for a value outside the enum.
  return "recording";
}

orv_core::Json LogWriteError::to_json() const {
  orv_core::Json j = orv_core::Json::object();
  j["source"] = as_str(source);
  j["dir"] = dir;
  j["message"] = message;
  j["at"] = at;
  return j;
}

std::string write_error_reason(const IoError& error) {
  // Only in the system category is the value an errno; the same number means something else in
  // another one.
  if (error.code && error.code.category() == std::system_category()) {
    if (const Reason* r = reason_of_errno(error.code.value())) {
      const std::string key = std::string("be.rec.write.") + std::string(r->key);
      const std::string text = orv_i18n::Msg(key).render_in(orv_i18n::language());
      // A text equal to its key counts as no translation, and the error's own text is used. ENOSPC
      // looks up "be.rec.write.diskFull" and gets " (ENOSPC)" added.
      if (!text.empty() && text != key) return text + " (" + std::string(r->code) + ")";
    }
  }
  return reason_of_message(error.display());
}

std::string reason_of_message(std::string_view text) {
  // The limit counts UTF-16 units, and the ellipsis comes on top of the 300.
  if (names::utf16_len(text) <= 300) return std::string(text);
  return std::string(names::take_utf16(text, 300)) + "…";
}

std::int64_t epoch_ms_now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A system clock set before 1970 gives 0 rather than a negative time.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

WriteErrorNotifier::WriteErrorNotifier(Emit emit, std::int64_t min_interval_ms)
    : WriteErrorNotifier(std::move(emit), &epoch_ms_now, min_interval_ms) {}

WriteErrorNotifier::WriteErrorNotifier(Emit emit, Clock clock, std::int64_t min_interval_ms)
    : emit_(std::move(emit)), clock_(std::move(clock)), min_interval_ms_(min_interval_ms) {}

bool WriteErrorNotifier::notify_reason(WriteSource source, std::string_view dir,
                                       std::string_view reason) {
  const std::int64_t now = clock_();
  {
    std::lock_guard lock(mu_);
    const auto it = last_sent_.find(source);
    // Refused reports do not move the stored time. With an interval of 1000 and a report sent at
    // 5000, one at 5999 is refused and one at 6000 goes out.
    if (it != last_sent_.end() && now - it->second < min_interval_ms_) return false;
    last_sent_[source] = now;
  }
  // Called after the lock is released, so the callback may itself report an error.
  if (emit_) emit_(LogWriteError{source, std::string(dir), std::string(reason), now});
  return true;
}

bool WriteErrorNotifier::notify(WriteSource source, std::string_view dir, const IoError& error) {
  return notify_reason(source, dir, write_error_reason(error));
}

}  // namespace orv_rec::write_errors
