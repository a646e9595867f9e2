/*
 * Writes the settings records as JSON, reads some of them back and compares them. The flat
 * sections hand a table of keys and member pointers to the shared write, read and equal functions,
 * so a new member there needs only a row. VaultSettings and AppSettings hold nested records and
 * add their own code; AppSettings::serialize gathers the output of every section. Keys without a
 * member travel in extras, which are written last, and three getters of AppSettings read their
 * values straight from there.
 */
#include "orv_store/settings_records.hpp"

#include "settings_fields.hpp"

namespace orv_store::settings {
namespace {

using fields::Field;
using L = LoggingSettings;
using Rc = RecordingSettings;
using S = SyslogSettings;
using U = UpdateSettings;
using Ui = UiSettings;
using M = MonitorSettings;

// The array size is spelled out and must grow with the rows. A row with only a key and a member is
// required when read, unless the member is a std::optional.
const std::array<Field<L>, 8> kLogging{{
    {"enabled", &L::enabled},
    {"level", &L::level},
    {"retentionDays", &L::retention_days},
    {"dir", &L::dir},
    {"hashChain", &L::hash_chain},
    {"chainMode", &L::chain_mode},
    {"anchorEvery", &L::anchor_every},
    {"anchorDir", &L::anchor_dir},
}};

const std::array<Field<Rc>, 4> kRecording{{
    {"defaultOn", &Rc::default_on},
    {"includeInput", &Rc::include_input},
    {"dir", &Rc::dir},
    {"retentionDays", &Rc::retention_days},
}};

// The keys are the stored names and the members only their place in memory: renaming a member is
// harmless, while renaming a key sends the old one to extras and makes the new one missing.
const std::array<Field<S>, 10> kSyslog{{
    {"enabled", &S::enabled},
    {"host", &S::host},
    {"port", &S::port},
    {"protocol", &S::protocol},
    {"facility", &S::facility},
    {"tlsVerify", &S::tls_verify},
    {"caFile", &S::ca_file},
    {"clientCertFile", &S::client_cert_file},
    {"clientKeyFile", &S::client_key_file},
    {"clientKeyHasPassphrase", &S::client_key_has_passphrase},
}};

// feedUrl and applyMode are left out when empty, so they must not be required; otherwise a record
// with an empty feed_url could not be read back from its own output.
const std::array<Field<U>, 6> kUpdates{{
    {"enabled", &U::enabled},
    {"channel", &U::channel},
    {"checkIntervalHours", &U::check_interval_hours},
    {"autoDownload", &U::auto_download},
    {"feedUrl", &U::feed_url, false, true},
    {"applyMode", &U::apply_mode, false, true},
}};

// The rows marked false may be missing from the document and then keep the value of a
// default-constructed UiSettings. They are still written each time, unless they are absent
// optionals.
const std::array<Field<Ui>, 33> kUi{{
    {"density", &Ui::density},
    {"language", &Ui::language, false},
    {"zoom", &Ui::zoom, false},
    {"fontSize", &Ui::font_size, false},
    {"customTitleBar", &Ui::custom_title_bar},
    {"showProdBanner", &Ui::show_prod_banner},
    {"sidebarWidth", &Ui::sidebar_width},
    {"sidebarCollapsed", &Ui::sidebar_collapsed},
    {"sftpAutoOpen", &Ui::sftp_auto_open, false},
    {"sftpFollowCwd", &Ui::sftp_follow_cwd, false},
    {"sftpFollowPrompt", &Ui::sftp_follow_prompt, false},
    {"sftpRemoteCollapsed", &Ui::sftp_remote_collapsed, false},
    {"sftpLocalCollapsed", &Ui::sftp_local_collapsed, false},
    {"sftpSplit", &Ui::sftp_split, false},
    {"sftpLocalFirst", &Ui::sftp_local_first, false},
    {"sftpLocalPath", &Ui::sftp_local_path, false},
    {"doubleClickAction", &Ui::double_click_action, false},
    {"sftpLastDownloadDir", &Ui::sftp_last_download_dir, false},
    {"sftpDualSplit", &Ui::sftp_dual_split, false},
    {"splitRatio", &Ui::split_ratio, false},
    {"splitRatioV", &Ui::split_ratio_v, false},
    {"confirmCloseMany", &Ui::confirm_close_many, false},
    {"confirmCloseConnected", &Ui::confirm_close_connected, false},
    {"confirmCloseBusy", &Ui::confirm_close_busy, false},
    {"closeCheckRemote", &Ui::close_check_remote, false},
    {"workspaceStyle", &Ui::workspace_style, false},
    {"editorLastProgram", &Ui::editor_last_program, false},
    {"showVimEdit", &Ui::show_vim_edit, false},
    {"logGroupBy", &Ui::log_group_by, false},
    {"logSort", &Ui::log_sort, false},
    {"logDetailOpen", &Ui::log_detail_open, false},
    {"recGroupBy", &Ui::rec_group_by, false},
    {"recSort", &Ui::rec_sort, false},
}};

const std::array<Field<SessionSettings>, 1> kSession{{
    {"preventSleep", &SessionSettings::prevent_sleep},
}};

// Serves writing and comparison; reading a monitor section from a document goes through
// sanitize_monitor.
const std::array<Field<M>, 6> kMonitor{{
    {"enabled", &M::enabled},
    {"intervalSec", &M::interval_sec},
    {"diskIntervalSec", &M::disk_interval_sec},
    {"warnPercent", &M::warn_percent},
    {"dangerPercent", &M::danger_percent},
    {"showVirtualFs", &M::show_virtual_fs},
}};

const std::array<Field<AuthSettings>, 2> kAuth{{
    {"agentSource", &AuthSettings::agent_source},
    {"rememberPassphrase", &AuthSettings::remember_passphrase},
}};

// Holds only offer_save, because auto_lock is a record and Field has no alternative for that type.
// VaultSettings writes and compares auto_lock itself.
const std::array<Field<VaultSettings>, 1> kVaultOwn{{
    {"offerSave", &VaultSettings::offer_save},
}};

// Two absent values are equal, but an absent one differs from a present one even if that holds
// only defaults.
template <class T>
bool same_optional(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Past the first check both are present or both are absent, so testing a is enough before
  // reading both.
  return !a || *a == *b;
}

// Kept apart from same_optional so that JSON values are compared by json::same, as in equal_value,
// and not by their own operator.
bool same_optional_json(const std::optional<Json>& a, const std::optional<Json>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || orv_core::json::same(*a, *b);
}

// The result points into extras, so it is valid only while that object is neither changed nor
// destroyed. A key that holds something other than an object gives nullptr, as a missing one does.
const Json* top_object(const Json& extras, std::string_view key) {
  const auto it = extras.find(key);
  return it != extras.end() && it->is_object() ? &*it : nullptr;
}

// Accepts the nullptr that top_object may return, so the two can be chained without a check in
// between.
const Json* member_of(const Json* obj, std::string_view key) {
  if (!obj) return nullptr;
  const auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

}  // namespace

Json LoggingSettings::serialize() const { return fields::write(*this, kLogging); }
// The name passed on ends up in the error text: a retentionDays of -1 gives "invalid value of
// `retentionDays` in LoggingSettings".
std::expected<LoggingSettings, ReadError> LoggingSettings::deserialize(const Json& value) {
  return fields::read(value, kLogging, "LoggingSettings");
}
bool LoggingSettings::operator==(const LoggingSettings& o) const {
  return fields::equal(*this, o, kLogging);
}

// Has to contain every key that deserialize requires, because apply_overlay sends this output,
// with the policy's values laid over it, through deserialize again.
Json RecordingSettings::serialize() const { return fields::write(*this, kRecording); }
std::expected<RecordingSettings, ReadError> RecordingSettings::deserialize(const Json& value) {
  return fields::read(value, kRecording, "RecordingSettings");
}
bool RecordingSettings::operator==(const RecordingSettings& o) const {
  return fields::equal(*this, o, kRecording);
}

Json SyslogSettings::serialize() const { return fields::write(*this, kSyslog); }
std::expected<SyslogSettings, ReadError> SyslogSettings::deserialize(const Json& value) {
  return fields::read(value, kSyslog, "SyslogSettings");
}
bool SyslogSettings::operator==(const SyslogSettings& o) const {
  return fields::equal(*this, o, kSyslog);
}

Json UpdateSettings::serialize() const { return fields::write(*this, kUpdates); }
std::expected<UpdateSettings, ReadError> UpdateSettings::deserialize(const Json& value) {
  return fields::read(value, kUpdates, "UpdateSettings");
}
bool UpdateSettings::operator==(const UpdateSettings& o) const {
  return fields::equal(*this, o, kUpdates);
}

Json UiSettings::serialize() const { return fields::write(*this, kUi); }
// Checks types and integer ranges only. Whether a text is one of the accepted words is not tested
// here, so values that reach it through an overlay are kept as given.
std::expected<UiSettings, ReadError> UiSettings::deserialize(const Json& value) {
  return fields::read(value, kUi, "UiSettings");
}
bool UiSettings::operator==(const UiSettings& o) const { return fields::equal(*this, o, kUi); }

Json SessionSettings::serialize() const { return fields::write(*this, kSession); }
std::expected<SessionSettings, ReadError> SessionSettings::deserialize(const Json& value) {
  return fields::read(value, kSession, "SessionSettings");
}
// Takes in the extras too, so two records that differ only in an unknown key are not equal.
bool SessionSettings::operator==(const SessionSettings& o) const {
  return fields::equal(*this, o, kSession);
}

Json MonitorSettings::serialize() const { return fields::write(*this, kMonitor); }
bool MonitorSettings::operator==(const MonitorSettings& o) const {
  return fields::equal(*this, o, kMonitor);
}

Json AuthSettings::serialize() const { return fields::write(*this, kAuth); }
bool AuthSettings::operator==(const AuthSettings& o) const {
  return fields::equal(*this, o, kAuth);
}

// Writes only the members that are set; with none set the result is an empty object, not null.
Json AutoLockSettings::serialize() const {
  Json out = Json::object();
  if (idle_minutes) out["idleMinutes"] = *idle_minutes;
  if (on_os_lock) out["onOsLock"] = *on_os_lock;
  if (on_minimize) out["onMinimize"] = *on_minimize;
  return out;
}

Json VaultSettings::serialize() const {
  Json out = Json::object();
  out["offerSave"] = offer_save;
  // A present auto_lock without any member set is written as {}, which keeps it distinct from an
  // absent one.
  if (auto_lock) out["autoLock"] = auto_lock->serialize();
  for (auto it = extras.begin(); it != extras.end(); ++it) out[it.key()] = it.value();
  return out;
}

// The table covers offerSave and the extras; auto_lock has to be compared on top of that.
bool VaultSettings::operator==(const VaultSettings& o) const {
  return fields::equal(*this, o, kVaultOwn) && same_optional(auto_lock, o.auto_lock);
}

Json EditorProgram::serialize() const {
  Json out = Json::object();
  out["name"] = name;
  out["path"] = path;
  return out;
}

// Written by hand, so a new member must be added here and in operator==. It also belongs in the
// list of top-level keys used by sanitize_settings.
Json AppSettings::serialize() const {
  Json out = Json::object();
  out["themeId"] = theme_id;
  out["fontFamily"] = font_family;
  out["fontSize"] = font_size;
  out["logging"] = logging.serialize();
  out["recording"] = recording.serialize();
  out["syslog"] = syslog.serialize();
  out["transferConflictDefault"] = transfer_conflict_default;
  out["transferBackupPattern"] = transfer_backup_pattern;
  out["transferEditor"] = transfer_editor;
  out["transferEditorByExt"] = transfer_editor_by_ext;
  out["transferEditorNoExt"] = transfer_editor_no_ext;
  // Built as an array first, so that an empty list is written as [] and not as null.
  Json programs = Json::array();
  for (const auto& p : editor_programs) programs.push_back(p.serialize());
  out["editorPrograms"] = std::move(programs);
  out["updates"] = updates.serialize();
  out["ui"] = ui.serialize();
  out["terminal"] = terminal.to_json();
  out["vault"] = vault.serialize();
  out["session"] = session.serialize();
  out["compareHashMaxBytes"] = compare_hash_max_bytes;
  // The five sections from here on are optional, and an absent one leaves no key behind.
  if (monitor) out["monitor"] = monitor->serialize();
  if (auth) out["auth"] = auth->serialize();
  if (serial) out["serial"] = *serial;
  if (ai) out["ai"] = *ai;
  if (guard) out["guard"] = *guard;
  // Must not hold the key of a member written above, since the value in extras would replace it.
  for (auto it = extras.begin(); it != extras.end(); ++it) out[it.key()] = it.value();
  return out;
}

// JSON members go through json::same, the optional sections through the helpers above. A member
// left out of this chain could change without the two settings comparing as different.
bool AppSettings::operator==(const AppSettings& o) const {
  return theme_id == o.theme_id && font_family == o.font_family && font_size == o.font_size &&
         logging == o.logging && recording == o.recording && syslog == o.syslog &&
         transfer_conflict_default == o.transfer_conflict_default &&
         transfer_backup_pattern == o.transfer_backup_pattern &&
         transfer_editor == o.transfer_editor &&
         orv_core::json::same(transfer_editor_by_ext, o.transfer_editor_by_ext) &&
         transfer_editor_no_ext == o.transfer_editor_no_ext &&
         editor_programs == o.editor_programs && updates == o.updates && ui == o.ui &&
         terminal == o.terminal && vault == o.vault && session == o.session &&
         compare_hash_max_bytes == o.compare_hash_max_bytes && same_optional(monitor, o.monitor) &&
         same_optional(auth, o.auth) && same_optional_json(serial, o.serial) &&
         same_optional_json(ai, o.ai) && same_optional_json(guard, o.guard) &&
         orv_core::json::same(extras, o.extras);
}

// The diag section has no member of its own and is looked up in extras. Only "debug" and "trace"
// are passed on; a missing section, a value that is no text or another word such as "warn" gives
// "info".
std::string AppSettings::diag_level() const {
  const Json* level = member_of(top_object(extras, "diag"), "level");
  if (level && level->is_string()) {
    const auto& s = level->get_ref<const std::string&>();
    if (s == "debug" || s == "trace") return s;
  }
  return "info";
}

// On unless the document says otherwise: a missing section, a missing key or a value that is no
// boolean gives true.
bool AppSettings::tunnels_reconnect() const {
  const Json* v = member_of(top_object(extras, "tunnels"), "reconnect");
  return v && v->is_boolean() ? v->get<bool>() : true;
}

// The opposite default: only a real boolean true turns it on, so the text "true" leaves it off.
bool AppSettings::ssh_proxy_command_enabled() const {
  const Json* v = member_of(top_object(extras, "ssh"), "proxyCommand");
  return v && v->is_boolean() ? v->get<bool>() : false;
}

}  // namespace orv_store::settings
