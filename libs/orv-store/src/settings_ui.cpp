/*
 * Builds the interface settings from their JSON section, replacing each unusable value by a
 * default or leaving an optional one unset. Members of the older file panel are still read, but
 * only to work out the sidebar width and whether the SFTP view opens by itself. Small helpers
 * above check zoom, font size and sort order; the shared value functions do paths, widths and
 * ratios. Whatever has an unlisted key is passed on in `extras`.
 */
#include "orv_store/settings_ui.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "orv_store/settings_languages.hpp"
#include "orv_store/settings_values.hpp"
#include "settings_read.hpp"

namespace orv_store::settings {
namespace {

using read::bool_or;
using read::field;
using read::word_or;

// The filePanel names have no field of their own in the result. Listing them keeps them out of
// `extras`, so that the old members are not carried along.
constexpr std::array<std::string_view, 37> kUiKeys{
    "density", "language", "zoom", "fontSize", "customTitleBar", "showProdBanner", "sidebarWidth",
    "sidebarCollapsed", "filePanel", "filePanelWidth", "filePanelCollapsed", "filePanelFollow",
    "sftpAutoOpen", "sftpFollowCwd", "sftpFollowPrompt", "sftpRemoteCollapsed",
    "sftpLocalCollapsed", "sftpSplit", "sftpLocalFirst", "sftpLocalPath", "doubleClickAction",
    "sftpLastDownloadDir", "sftpDualSplit", "splitRatio", "splitRatioV", "confirmCloseMany",
    "confirmCloseConnected", "confirmCloseBusy", "closeCheckRemote", "workspaceStyle",
    "editorLastProgram", "showVimEdit", "logGroupBy", "logSort", "logDetailOpen", "recGroupBy",
    "recSort"};

constexpr std::array<double, 8> kZoomSteps{80, 90, 100, 110, 125, 150, 175, 200};

std::optional<std::uint32_t> zoom(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  // Rounded first, then matched exactly: 109.6 counts as 110, but 105 is no step and gives nothing
  // rather than the nearest one. Whole numbers of this size are exact in a double, so comparing
  // with == works.
  const double z = round_half_up(*orv_core::json::as_double(*v));
  if (std::ranges::find(kZoomSteps, z) == kZoomSteps.end()) return std::nullopt;
  return static_cast<std::uint32_t>(z);
}

std::optional<std::uint32_t> font_size(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  // Any number gives a size: 9 becomes 12, 14.5 becomes 15 and 40 becomes 16. Only a missing or
  // non-numeric value leaves it unset.
  return static_cast<std::uint32_t>(
      round_half_up(std::clamp(*orv_core::json::as_double(*v), 12.0, 16.0)));
}

// "field:direction" with a listed field and "asc" or "desc".
template <std::size_t N>
std::string sort_spec(const Json* v, const std::array<std::string_view, N>& fields,
                      std::string fallback) {
  if (!v || !v->is_string()) return fallback;
  const std::string_view s = v->get_ref<const std::string&>();
  // Split at the first colon, so "time:asc:x" has the direction "asc:x" and falls back. Case
  // matters as well: "Time:asc" is not a listed field.
  const auto colon = s.find(':');
  if (colon == std::string_view::npos) return fallback;
  const std::string_view name = s.substr(0, colon);
  const std::string_view dir = s.substr(colon + 1);
  if ((dir != "asc" && dir != "desc") || std::ranges::find(fields, name) == fields.end()) {
    return fallback;
  }
  return std::string(s);
}

constexpr std::array<std::string_view, 5> kLogSortFields{"time", "user", "level", "event",
                                                         "server"};
// Each list has its own fields: "level:asc" is valid for logs, but gives the fallback for
// recordings.
constexpr std::array<std::string_view, 6> kRecSortFields{"started", "duration", "bytes",
                                                         "input",   "server",   "user"};

}  // namespace

UiSettings sanitize_ui(const Json* value) {
  const Json& in = read::object_or_empty(value);
  UiSettings out;
  out.density = word_or(in, "density", {"normal", "comfortable", "compact"}, "normal");
  // Only an absent member takes the default language directly. One of the wrong type goes through
  // `valid_language` as empty text.
  if (const Json* lang = field(in, "language")) {
    out.language = valid_language(lang->is_string() ? lang->get_ref<const std::string&>() : "");
  } else {
    out.language = default_language();
  }
  out.zoom = zoom(field(in, "zoom"));
  out.font_size = font_size(field(in, "fontSize"));
  out.custom_title_bar = bool_or(in, "customTitleBar", false);
  out.show_prod_banner = bool_or(in, "showProdBanner", true);

  out.sidebar_width = clamp_width(field(in, "sidebarWidth"), 480, 260);
  // The wider of the two old columns wins. A panel of 600 passes its own limit of 640, is cut to
  // the sidebar's 480, and then replaces a sidebar of 300. A panel width that is not a number
  // counts as 300, which is still wider than the sidebar's default of 260.
  if (const Json* old_width = field(in, "filePanelWidth")) {
    const std::uint32_t w = std::min<std::uint32_t>(clamp_width(old_width, 640, 300), 480);
    out.sidebar_width = std::max(out.sidebar_width, w);
  }
  out.sidebar_collapsed = bool_or(in, "sidebarCollapsed", false);

  bool auto_open = true;
  // An absent filePanel is an empty optional, which does not equal false, so the collapsed state
  // is asked next. A panel that is switched on but collapsed therefore gives false.
  if (read::opt_bool(in, "filePanel") == false) {
    auto_open = false;
  } else if (auto collapsed = read::opt_bool(in, "filePanelCollapsed")) {
    auto_open = !*collapsed;
  }
  // The derived value is only the fallback; a stored sftpAutoOpen overrides it.
  out.sftp_auto_open = bool_or(in, "sftpAutoOpen", auto_open);

  out.sftp_follow_cwd = bool_or(in, "sftpFollowCwd", true);
  // Kept as three states, so that "never chosen" can be told from false.
  out.sftp_follow_prompt = read::opt_bool(in, "sftpFollowPrompt");
  out.sftp_remote_collapsed = bool_or(in, "sftpRemoteCollapsed", false);
  out.sftp_local_collapsed = bool_or(in, "sftpLocalCollapsed", true);
  out.sftp_split = ratio_or(field(in, "sftpSplit"), 0.6);
  out.sftp_local_first = bool_or(in, "sftpLocalFirst", false);
  // Taken as written, with no trimming and no demand for an absolute path, unlike the download
  // folder below. The limit is in bytes, and a longer path is dropped whole.
  if (const Json* p = field(in, "sftpLocalPath");
      p && p->is_string() && p->get_ref<const std::string&>().size() <= 1024) {
    out.sftp_local_path = p->get<std::string>();
  }
  out.double_click_action =
      word_or(in, "doubleClickAction", {"ask", "open", "transfer"}, default_double_click());
  out.sftp_last_download_dir = abs_path(field(in, "sftpLastDownloadDir"));
  out.sftp_dual_split = ratio_or(field(in, "sftpDualSplit"), 0.5);
  out.split_ratio = ratio_or(field(in, "splitRatio"), 0.5);
  out.split_ratio_v = ratio_or(field(in, "splitRatioV"), 0.5);
  out.confirm_close_many = bool_or(in, "confirmCloseMany", true);
  out.confirm_close_connected = bool_or(in, "confirmCloseConnected", true);
  out.confirm_close_busy = bool_or(in, "confirmCloseBusy", true);
  out.close_check_remote = bool_or(in, "closeCheckRemote", true);
  out.workspace_style =
      word_or(in, "workspaceStyle", {"card", "simple"}, default_workspace_style());
  out.editor_last_program = program_path(field(in, "editorLastProgram"));
  out.show_vim_edit = bool_or(in, "showVimEdit", false);
  out.log_group_by = word_or(in, "logGroupBy", {"none", "server"}, default_log_group_by());
  out.log_sort = sort_spec(field(in, "logSort"), kLogSortFields, default_log_sort());
  out.log_detail_open = bool_or(in, "logDetailOpen", true);
  // Shares its default with the log list, so changing `default_log_group_by` affects both.
  out.rec_group_by = word_or(in, "recGroupBy", {"none", "server"}, default_log_group_by());
  out.rec_sort = sort_spec(field(in, "recSort"), kRecSortFields, default_rec_sort());
  out.extras = extras(in, kUiKeys);
  return out;
}

}  // namespace orv_store::settings
