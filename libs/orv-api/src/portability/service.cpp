// The service object: the channel dispatcher, the policy refusal, the pending
// previews and the change events after an import or undo.
#include "orv_api/portability/service.hpp"

#include "orv_core/json.hpp"
#include "orv_store/portability/sources/discover.hpp"
#include "orv_store/settings_sanitize.hpp"
#include "portability/common.hpp"

namespace orv_api::portability {

namespace discover = orv_store::portability::sources::discover;

namespace {

// Walks whichever sections the backup holds and passes their JSON values to scrub in place. Absent
// optional sections are skipped. Of a vault account only the optional external object is handled
// here.
void scrub_data(BackupData& data) {
  using orv_core::json::scrub;
  if (data.settings) scrub(*data.settings);
  if (data.servers) {
    for (Json& g : data.servers->groups) scrub(g);
    for (Json& s : data.servers->servers) scrub(s);
  }
  // The array holds pointers to three optionals, so *list is the optional and **list the vector
  // inside it. The test has to come before the second dereference.
  for (auto* list : {&data.themes, &data.bookmarks, &data.batch_sets}) {
    if (*list) {
      for (Json& v : **list) scrub(v);
    }
  }
  if (data.known_hosts) scrub(*data.known_hosts);
  if (data.vault) {
    for (Json& p : data.vault->external_pm) scrub(p);
    for (auto& a : data.vault->accounts) {
      if (a.external) scrub(*a.external);
    }
  }
}

}  // namespace

// Because the destructor does the scrubbing, discard and prune only have to erase an entry from
// pending_.
Stored::~Stored() { scrub_data(data); }

PortabilityService::PortabilityService(std::shared_ptr<Core> core, SteadyClock clock)
    : core_(std::move(core)), clock_(std::move(clock)) {}

// An empty optional means the channel is not answered here, which differs from an error reply held
// inside the optional. An unknown name that starts with "backup:" also ends up empty.
std::optional<Reply> PortabilityService::call(std::string_view channel, const Args& args) {
  if (!channel.starts_with("backup:")) return std::nullopt;
  if (channel == "backup:scan") {
    prune();
    return scan();
  }
  if (channel == "backup:list") {
    prune();
    Json out = Json::array();
    for (const auto& info : list()) out.push_back(view::to_json(info));
    return out;
  }
  if (channel == "backup:preview") {
    auto source = view::read_import_source(args.at(0));
    if (!source) return std::unexpected(ApiError::bad_args(channel, source.error()));
    // A second argument that is not a string leaves the password unset and is not reported as a
    // bad argument.
    std::optional<orv_vault::SecretString> password;
    if (args.at(1).is_string()) password.emplace(args.at(1).get_ref<const std::string&>());
    return preview(*source, std::move(password));
  }
  if (channel == "backup:apply") {
    if (!args.at(0).is_string()) return std::unexpected(args.bad(0, tr("be.api.args.string")));
    auto request = view::read_apply_request(args.at(1));
    if (!request) return std::unexpected(ApiError::bad_args(channel, request.error()));
    auto result = apply(args.at(0).get_ref<const std::string&>(), std::move(*request));
    if (!result) return std::unexpected(std::move(result.error()));
    return view::to_json(*result);
  }
  if (channel == "backup:discard") {
    // Anything but a string becomes an empty id. The reply is null whether or not an entry
    // matched.
    discard(args.at(0).is_string() ? std::string_view(args.at(0).get_ref<const std::string&>()) : "");
    prune();
    return Json(nullptr);
  }
  if (channel == "backup:undoLast") {
    prune();
    // The policy is asked before undo_last, so a refusal leaves the data files and snapshots
    // untouched.
    if (!flags(*core_).settings_import) return std::unexpected(blocked());
    auto undone = undo_last();
    if (!undone) return std::unexpected(std::move(undone.error()));
    return view::to_json(*undone);
  }
  return std::nullopt;
}

Reply PortabilityService::scan() {
  if (!flags(*core_).import_from_other_tools) return std::unexpected(blocked());
  return to_json(discover::scan(discover::ScanEnv::from_process()));
}

ApiError PortabilityService::blocked() const {
  auto info = core_->policy->info();
  if (info.message && !info.message->empty()) return ApiError::failed(*info.message);
  return keyed("be.api.portability.blocked");
}

// Settings are announced only if they could be loaded both before and after the change. A Settings
// section in the list forces the event even when both copies are equal, while other imports need a
// real difference. The "backup:applied" event goes out in either case.
void PortabilityService::after_change(const std::optional<AppSettings>& before,
                                      const std::vector<view::BackupSection>& sections) {
  auto loaded = core_->settings.load();
  if (before && loaded) {
    const bool changed = has_section(sections, view::BackupSection::Settings) || !(*loaded == *before);
    if (changed) {
      core_->sink->emit("settings:changed", {loaded->serialize()});
      // Taken only after emit returns, so the sink never runs under change_mu_. A second change
      // replaces a pair that nobody has taken yet.
      std::lock_guard lock(change_mu_);
      change_ = std::pair(*before, *loaded);
    }
  }
  core_->sink->emit("backup:applied", {section_names(sections)});
}

// Hands the pair over once: the exchange empties change_, so a second call gets nothing until
// after_change stores a new pair.
std::optional<std::pair<AppSettings, AppSettings>> PortabilityService::take_settings_change() {
  std::lock_guard lock(change_mu_);
  return std::exchange(change_, std::nullopt);
}

void PortabilityService::import_failed(view::ImportSourceKind kind, std::string_view reason) const {
  audit(*core_, orv_core::audit::Level::Warn, "import.failed",
        Json{{"source", std::string(view::name(kind))}, {"reason", std::string(reason)}});
}

// The caller must hold pending_mu_, as prune does. An entry goes as soon as its age equals
// kPreviewLife, and one created later than the current clock reading stays.
void PortabilityService::prune_locked() {
  const auto now = clock_();
  std::erase_if(pending_, [now](const Stored& s) { return now >= s.created && now - s.created >= kPreviewLife; });
}

void PortabilityService::prune() {
  std::lock_guard lock(pending_mu_);
  prune_locked();
}

void PortabilityService::discard(std::string_view id) {
  std::lock_guard lock(pending_mu_);
  std::erase_if(pending_, [id](const Stored& s) { return s.id == id; });
}

// Does not prune first, so expired previews still count until the next prune.
std::size_t PortabilityService::pending_count() {
  std::lock_guard lock(pending_mu_);
  return pending_.size();
}

// A trailing slash leaves filename() empty, so the parent is asked: "/a/b/" gives "b". The root,
// "." and ".." have no usable name and give an empty string.
std::string file_name_of(const std::filesystem::path& path) {
  auto name = path.filename();
  if (name.empty()) name = path.parent_path().filename();
  const std::string text = name.string();
  if (text == ".." || text == "." || text == "/") return "";
  return text;
}

}  // namespace orv_api::portability
