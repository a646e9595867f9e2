// The SFTP service's construction, its channel table and the decoding rules
// every channel's arguments follow.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "orv_api/core.hpp"
#include "orv_api/diff_backup.hpp"
#include "orv_api/sftp/service.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::sftp {

namespace {

// Must be kept in step with Inner::dispatch. A name missing here never reaches dispatch through
// call(), and a name listed here without a branch there is answered as not implemented.
constexpr std::array<std::string_view, 40> kChannels{
    "sftp:open",           "sftp:openShared",       "sftp:close",           "sftp:home",
    "sftp:list",           "sftp:freeSpace",        "sftp:mkdir",           "sftp:rename",
    "sftp:remove",         "sftp:chmod",            "sftp:chown",           "sftp:chmodEach",
    "sftp:chownEach",      "sftp:idNames",          "local:home",           "local:roots",
    "local:list",          "local:mkdir",           "local:rename",         "local:remove",
    "diff:read",           "diff:write",            "diff:backups",         "diff:restore",
    "diff:backupsUsage",   "diff:backupsClear",     "transfers:enqueue",    "transfers:list",
    "transfers:cancel",    "transfers:cancelBatch", "transfers:cancelMany", "transfers:remove",
    "transfers:clear",     "transfers:retry",       "transfers:pause",      "transfers:resume",
    "transfers:history",   "transfers:historyClear", "transfers:historyRetry", "transfers:conflictAnswer",
};

bool is_channel(std::string_view channel) {
  return std::find(kChannels.begin(), kChannels.end(), channel) != kChannels.end();
}

ApiError bad_mode() { return ApiError::failed(orv_i18n::Msg("be.api.sftp.badMode").render()); }

// A JSON number that is a whole value in [0, 4096).
std::optional<std::uint32_t> mode_bits(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  // Tested before the signed case because is_number_integer() is also true for unsigned values,
  // and a very large one would not fit the signed type. The upper bound admits 4095, which is
  // octal 07777.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    return v < 4096 ? std::optional(static_cast<std::uint32_t>(v)) : std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= 0 && v < 4096 ? std::optional(static_cast<std::uint32_t>(v)) : std::nullopt;
  }
  const double v = value.get<double>();
  // Whole values written as floating point are accepted: 493.0 gives 493 (octal 0755), while 493.5
  // and 4096.0 are refused. The negated range test also refuses NaN, and it comes before the cast,
  // which is undefined for values out of range.
  if (!(v >= 0 && v < 4096) || std::trunc(v) != v) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

bool js_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// ---- Argument decoding ---------------------------------------------------------

std::string text_arg(const Args& args, std::size_t i) {
  const Json& v = args.at(i);
  // A value of another type reads as an empty string, so callers cannot tell it from an empty
  // text; opt_text_arg keeps the two apart.
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> opt_text_arg(const Args& args, std::size_t i) {
  const Json& v = args.at(i);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

bool flag_arg(const Args& args, std::size_t i) {
  const Json& v = args.at(i);
  // Only a JSON true counts. The number 1 and the string "true" are both false, unlike in
  // JavaScript.
  return v.is_boolean() && v.get<bool>();
}

double num_arg(const Args& args, std::size_t i) {
  const Json& v = args.at(i);
  // NaN marks a value that is not a number, since 0 would be indistinguishable from a real
  // argument.
  return v.is_number() ? v.get<double>() : kNaN;
}

// All or nothing: the first item that is not a string fails the whole list. An empty array is
// valid and gives an empty vector.
std::expected<std::vector<std::string>, ApiError> strs(const Json& value) {
  const auto bad = [] { return ApiError::failed(orv_i18n::Msg("be.api.error.badRequest").render()); };
  if (!value.is_array()) return std::unexpected(bad());
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return std::unexpected(bad());
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Follows JavaScript's number conversion for common values, except that null means "keep" and
// gives nullopt. True is 1, " 12 " is 12, and text that is not a decimal number is NaN, as are
// arrays and objects. NaN is still a value, so callers must not take it for "keep".
std::optional<double> js_num_or_keep(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return kNaN;
  std::string_view text = value.get_ref<const std::string&>();
  while (!text.empty() && js_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && js_space(text.back())) text.remove_suffix(1);
  // Empty or blank text counts as 0, as it does in JavaScript, and so is not the same as null.
  if (text.empty()) return 0.0;
  // Decimal notation only: no "inf", "nan" or hexadecimal.
  if (text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return kNaN;
  // The sign is taken off by hand because std::from_chars does not accept a leading plus.
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Without this test a second minus would get through: from_chars would read the rest of "--5" as
  // -5, and the negation would make it 5.
  if (text.empty() || text.front() == '+' || text.front() == '-') return kNaN;
  double parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::general);
  // The number must use up the whole text. "1-2" passes the character test, but parsing stops
  // after the 1, so it is NaN. "1e999" is out of range for a double and ends up as NaN too.
  if (ec != std::errc() || end != text.data() + text.size()) return kNaN;
  return negative ? -parsed : parsed;
}

// Needs both set and clear, each a valid mode; the other members are optional.
// {"set":73,"clear":0,"scope":"files"} gives set 73 (octal 0111), clear 0, the Files scope and
// both flags false. Every failure returns the same message.
std::expected<orv_sftp::remote::ModeChange, ApiError> parse_chmod_spec(const Json& value) {
  if (!value.is_object()) return std::unexpected(bad_mode());
  orv_sftp::remote::ModeChange change;
  auto set = value.find("set");
  auto clear = value.find("clear");
  if (set == value.end() || clear == value.end()) return std::unexpected(bad_mode());
  auto set_bits = mode_bits(*set);
  auto clear_bits = mode_bits(*clear);
  if (!set_bits || !clear_bits) return std::unexpected(bad_mode());
  change.set = *set_bits;
  change.clear = *clear_bits;
  // A flag that is absent or not a boolean is false, so a malformed one never widens the change.
  const auto flag = [&](std::string_view key) {
    auto it = value.find(key);
    return it != value.end() && it->is_boolean() && it->get<bool>();
  };
  change.recursive = flag("recursive");
  change.strip_file_exec = flag("stripFileExec");
  // A missing scope, or one that is not a string, leaves the default of ModeChange in place; a
  // string that is not one of the three names fails the request.
  if (auto scope = value.find("scope"); scope != value.end() && scope->is_string()) {
    const auto& text = scope->get_ref<const std::string&>();
    if (text == "all") {
      change.scope = orv_sftp::remote::ModeScope::All;
    } else if (text == "dirs") {
      change.scope = orv_sftp::remote::ModeScope::Dirs;
    } else if (text == "files") {
      change.scope = orv_sftp::remote::ModeScope::Files;
    } else {
      return std::unexpected(bad_mode());
    }
  }
  return change;
}

// ---- Construction ----------------------------------------------------------------

namespace {

// What an earlier run left unfinished is found at the start: a download's
// partial file counts its bytes, or the record forgets a file that is gone.
orv_sftp::history::TransferHistory opened_history(const std::filesystem::path& path) {
  auto history = orv_sftp::history::TransferHistory::open_with_max(path, Inner::kHistoryMax);
  history.check_local_partials();
  return history;
}

}  // namespace

// The members depend on each other: history needs the scheduler, host needs conns and history, and
// queue needs host and the scheduler. C++ initialises members in the order the class declares
// them, whatever this list says, so the declarations must keep that order.
Inner::Inner(std::shared_ptr<Core> core_, std::shared_ptr<ssh::SshService> ssh_)
    : core(std::move(core_)),
      ssh(std::move(ssh_)),
      scheduler(std::make_shared<RuntimeScheduler>(core->runtime)),
      history(std::make_shared<HistoryStore>(opened_history(core->data_dir / "transfer-history.json"), scheduler)),
      host(std::make_shared<Host>(core, conns, history)),
      queue(host, kJobLimit, kThrottle, scheduler),
      backups(std::make_shared<diff_backup::DiffBackups>(core->data_dir)) {}

Inner::~Inner() = default;

SftpService::SftpService(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh)
    : inner_(std::make_shared<Inner>(std::move(core), std::move(ssh))) {}

// Destroying the service runs the whole shutdown, so it blocks until the service's threads have
// been joined.
SftpService::~SftpService() { close_all("app-exit"); }

// ---- Requests ----------------------------------------------------------------------

std::optional<Reply> SftpService::call(std::string_view window, std::string_view channel, const Args& args) {
  // An empty optional means the channel is not one of this service's, which lets the caller tell
  // it from a request that was handled and failed.
  if (!is_channel(channel)) return std::nullopt;
  return inner_->dispatch(window, channel, args);
}

// Arguments are taken by position, and each handler decodes its own. The branches compare the full
// name and exclude each other, so their order does not affect the result.
Reply Inner::dispatch(std::string_view window, std::string_view channel, const Args& args) {
  // Remote file channels.
  if (channel == "sftp:open") {
    auto id = open(window, text_arg(args, 0));
    if (!id) return std::unexpected(std::move(id.error()));
    return Json(std::move(*id));
  }
  if (channel == "sftp:openShared") {
    auto id = attach(window, text_arg(args, 0));
    if (!id) return std::unexpected(std::move(id.error()));
    return Json(std::move(*id));
  }
  if (channel == "sftp:close") {
    // Closing answers null whatever the id was. The reason separates a close asked for by the
    // front end from the one the destructor makes with "app-exit".
    close_with(text_arg(args, 0), "user");
    return Json(nullptr);
  }
  if (channel == "sftp:home") return sftp_home(args);
  if (channel == "sftp:list") return sftp_list(args);
  if (channel == "sftp:freeSpace") return sftp_free_space(args);
  if (channel == "sftp:mkdir") return sftp_mkdir(args);
  if (channel == "sftp:rename") return sftp_rename(args);
  if (channel == "sftp:remove") return sftp_remove(args);
  if (channel == "sftp:chmod") return sftp_chmod(args);
  if (channel == "sftp:chown") return sftp_chown(args);
  if (channel == "sftp:chmodEach") return sftp_chmod_each(args);
  if (channel == "sftp:chownEach") return sftp_chown_each(args);
  if (channel == "sftp:idNames") return sftp_id_names(args);
  // Local file channels.
  if (channel == "local:home") return local_home(args);
  if (channel == "local:roots") return local_roots(args);
  if (channel == "local:list") return local_list(args);
  if (channel == "local:mkdir") return local_mkdir(args);
  if (channel == "local:rename") return local_rename(args);
  if (channel == "local:remove") return local_remove(args);
  // Edited files and their kept copies.
  if (channel == "diff:read") return diff_read(args.at(0));
  if (channel == "diff:write") return diff_write(args.at(0), args.at(1), args.at(2));
  if (channel == "diff:backups") return diff_backups(args.at(0));
  if (channel == "diff:restore") return diff_restore(args.at(0), args.at(1), args.at(2));
  if (channel == "diff:backupsUsage") return diff_backups_usage();
  if (channel == "diff:backupsClear") return diff_backups_clear();
  // The transfer queue and its history.
  if (channel == "transfers:enqueue") return transfers_enqueue(args);
  if (channel == "transfers:list") return transfers_list(args);
  if (channel == "transfers:cancel") return transfers_cancel(args);
  if (channel == "transfers:cancelBatch") return transfers_cancel_batch(args);
  if (channel == "transfers:cancelMany") return transfers_cancel_many(args);
  if (channel == "transfers:remove") return transfers_remove(args);
  if (channel == "transfers:clear") return transfers_clear(args);
  if (channel == "transfers:retry") return transfers_retry(args);
  if (channel == "transfers:pause") return transfers_pause(args);
  if (channel == "transfers:resume") return transfers_resume(args);
  if (channel == "transfers:history") return transfers_history(args);
  if (channel == "transfers:historyClear") return transfers_history_clear(args);
  if (channel == "transfers:historyRetry") return history_retry(args);
  if (channel == "transfers:conflictAnswer") return transfers_conflict_answer(args);
  // Through call() this is reached only by a name that is in kChannels but has no branch above.
  return std::unexpected(ApiError::not_implemented(channel));
}

// ---- Shutdown ----------------------------------------------------------------------

void SftpService::close_all(std::string_view reason) {
  for (const auto& id : inner_->conns->ids()) inner_->close_with(id, reason);
  inner_->history->close();
  // Questions end, then the jobs that waited on them, then the service's
  // own threads.
  inner_->host->shutdown();
  // The conflict questions have no time-out, so a job waiting on one can finish only after the
  // host's shutdown has answered it. Joining before that could wait forever.
  inner_->scheduler->join();
  // The watchers that connected() starts are among these tasks. They look at their stop request
  // between waits of 250 ms, so this step can take a moment for a live connection.
  inner_->tasks.stop_and_join();
}

}  // namespace orv_api::sftp
