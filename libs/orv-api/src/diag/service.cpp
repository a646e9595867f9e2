/*
 * Answers the "diag:" channels and writes the diagnostic bundle. The free functions at the end
 * find the one DiagService that belongs to a Core and pass the call to it. Screen reports go
 * through ReportState::admit, which limits, de-duplicates and demotes them before anything is
 * logged. Preview and export both flush the log and then build their input with sources() and
 * options(), so they work from the same material. Notes and report state each have their own mutex
 * in the service.
 */
#include "orv_api/diag_service.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "orv_api/core.hpp"
#include "orv_core/envvar.hpp"
#include "orv_core/utf8.hpp"
#include "orv_diag/build_id.hpp"
#include "orv_diag/log.hpp"
#include "orv_diag/setup.hpp"
#include "orv_diag/sysinfo.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::diag {

namespace {

using namespace std::chrono_literals;
using Clock = ReportState::Clock;

constexpr std::string_view kRenderer = "renderer";
constexpr std::string_view kDiagTarget = "diag";

constexpr std::chrono::seconds kWindow = 60s;
constexpr std::chrono::seconds kBoundaryEcho = 2s;
constexpr std::uint64_t kWindowLimit = 100;
// A threshold for pruning the map of recent messages, not a hard cap on its size.
constexpr std::size_t kRecentLimit = 500;
// Two reports of one kind whose messages agree in their first 300 characters count as the same
// report.
constexpr std::size_t kKeyChars = 300;

constexpr std::array<std::string_view, 5> kChannels{"diag:status", "diag:setLevel", "diag:report",
                                                    "diag:preview", "diag:ackCrash"};
constexpr std::array<std::string_view, 4> kKinds{"error", "console", "boundary", "rejection"};

// Whether `then` lies less than `span` before `now`; a `then` after `now`
// (the clock went backwards) counts as recent too.
bool within(Clock::time_point then, Clock::time_point now, Clock::duration span) {
  return now < then || now - then < span;
}

// The signed-in user: the first of USER, USERNAME and LOGNAME that is set, not
// empty and valid UTF-8.
std::string os_user_name() {
  for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
    auto value = orv_core::envvar::process_env(name);
    if (value && !value->empty() && orv_core::utf8::is_valid(*value)) return *value;
  }
  return {};
}

// A missing member and one that is not a string both give empty text, so optional fields never
// make a report fail.
std::string text_member(const Json& object, std::string_view name, std::size_t limit) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return cut(it->get_ref<const std::string&>(), limit);
}

std::optional<orv_diag::core::Level> level_named(std::string_view name) {
  if (name == "info") return orv_diag::core::Level::Info;
  if (name == "debug") return orv_diag::core::Level::Debug;
  if (name == "trace") return orv_diag::core::Level::Trace;
  return std::nullopt;
}

Json entries_json(const std::vector<orv_diag::export_::Entry>& entries) {
  Json out = Json::array();
  for (const auto& entry : entries) out.push_back(entry.to_json());
  return out;
}

}  // namespace

// Cuts by characters, not bytes, so a UTF-8 sequence is not split. The ellipsis comes on top of
// the limit: cut("abcdef", 3) gives "abc" plus the ellipsis, four characters in all.
std::string cut(std::string_view text, std::size_t limit) {
  const std::string_view head = orv_core::utf8::first_chars(text, limit);
  if (head.size() == text.size()) return std::string(text);
  std::string out(head);
  out += "\u2026";
  return out;
}

// ---- Reports -------------------------------------------------------------------

ReportState::Verdict ReportState::admit(std::string_view kind, std::string_view message,
                                        Clock::time_point now) {
  // The refusing paths below return this verdict without setting accepted.
  Verdict verdict;
  // The window is fixed, not sliding: it starts with the first report after the previous one ran
  // out. With 100 reports accepted by second 20, one at second 30 is suppressed, and the first at
  // second 60 or later opens a new window and carries dropped = 1.
  if (window_start_ && within(*window_start_, now, kWindow)) {
    if (count_ >= kWindowLimit) {
      // The limit is tested before the duplicate check, so in a full window repeats are counted as
      // suppressed too.
      ++suppressed_;
      return verdict;
    }
  } else {
    if (suppressed_ > 0) {
      // Handed over once and then reset. The report carrying this number may itself be refused as
      // a repeat further down, so the caller has to look at dropped before accepted.
      verdict.dropped = suppressed_;
      suppressed_ = 0;
    }
    window_start_ = now;
    count_ = 0;
  }

  // The key joins kind and shortened message, so the same text sent under two kinds is not a
  // repeat.
  std::string key(kind);
  key += '\n';
  key += cut(message, kKeyChars);
  // A repeat does not refresh the stored time. A message sent every second therefore passes again
  // 60 seconds after it was last accepted, instead of staying silent for as long as it keeps
  // coming.
  if (auto it = recent_.find(key); it != recent_.end() && within(it->second, now, kWindow)) {
    return verdict;
  }
  recent_.insert_or_assign(std::move(key), now);
  if (recent_.size() > kRecentLimit) {
    // Removes only entries too old to mark a repeat; younger ones stay even when the map remains
    // above the threshold.
    std::erase_if(recent_, [&](const auto& item) { return !within(item.second, now, kWindow); });
  }
  ++count_;

  // A console report within two seconds of a boundary report is taken as its echo when it contains
  // the boundary's text or the fixed phrase. An empty boundary text is ruled out first, because
  // searching for an empty string succeeds in every message.
  if (kind == "console" && last_boundary_ && within(last_boundary_->second, now, kBoundaryEcho)) {
    const std::string& boundary = last_boundary_->first;
    verdict.demoted = (!boundary.empty() && message.find(boundary) != std::string_view::npos) ||
                      message.find("The above error occurred") != std::string_view::npos;
  }
  // Reached only by accepted reports; a suppressed or repeated boundary leaves the earlier one in
  // place.
  if (kind == "boundary") last_boundary_.emplace(std::string(message), now);
  verdict.accepted = true;
  return verdict;
}

// ---- Service -------------------------------------------------------------------

DiagService::DiagService(Core& core) : core_(core) {}

// An empty optional means the channel is not one of this service's. A channel added here must also
// be added to kChannels, or the free call() turns it away before it gets this far.
std::optional<Reply> DiagService::call(std::string_view channel, const Args& args) {
  if (channel == "diag:status") return Reply(status());
  if (channel == "diag:setLevel") return set_level(args);
  if (channel == "diag:report") return report(args, Clock::now());
  if (channel == "diag:preview") return preview(args);
  if (channel == "diag:ackCrash") {
    orv_diag::ack_previous_crash();
    return Reply(Json(nullptr));
  }
  return std::nullopt;
}

void DiagService::note(std::string_view key, std::string_view value) {
  std::lock_guard lock(notes_mu_);
  notes_.insert_or_assign(std::string(key), std::string(value));
}

Json DiagService::status() const {
  Json out = orv_diag::status().to_json();
  out["policyLocked"] = core_.policy->diagnostics_level().has_value();
  out["previousCrash"] = orv_diag::previous_run_crashed();
  return out;
}

// Checks the name and the policy before changing anything, then switches the running logger, and
// only after that touches the settings.
Reply DiagService::set_level(const Args& args) {
  auto name = args.string(0);
  if (!name) return std::unexpected(std::move(name.error()));
  const auto level = level_named(*name);
  if (!level) return std::unexpected(ApiError::bad_args(args.channel(), "info | debug | trace"));
  if (core_.policy->diagnostics_level()) {
    return std::unexpected(
        ApiError::failed_detail("policy_locked", orv_i18n::Msg("be.api.diag.policyLocked").render()));
  }

  orv_diag::set_level(*level);
  // Trace ends here: it applies to the running logger and is not written to the settings.
  if (*level == orv_diag::core::Level::Trace) return status();

  auto loaded = core_.settings.load();
  // The logger already runs at the new level by now; an error from loading or saving is returned
  // without switching it back.
  if (!loaded) return std::unexpected(failed(loaded.error()));
  // When the settings already name this level, nothing is written and no "settings:changed" event
  // goes out.
  if (loaded->diag_level() != *name) {
    // Under the settings lock, so a settings save running now keeps its change.
    auto saved = core_.settings.update([&](const orv_store::settings::AppSettings& current) {
      Json document = current.serialize();
      Json section = Json::object();
      // Starts from the stored section so that its other members survive; a missing section or one
      // that is not an object is replaced by a new one.
      if (auto it = document.find("diag"); it != document.end() && it->is_object()) section = *it;
      section["level"] = std::string(*name);
      document["diag"] = std::move(section);
      return document;
    });
    if (!saved) return std::unexpected(failed(saved.error()));
    std::vector<Json> event;
    event.push_back(saved->serialize());
    core_.sink->emit("settings:changed", std::move(event));
  }
  // The settings now name this level, so this records it as the applied one
  // and a later settings save does not switch it again.
  core_.apply_diag_level();
  return status();
}

// Only the kind is mandatory and has to be one of kKinds; the text fields are optional and
// shortened. The time comes in as a parameter, so one reading serves the whole rate-limit
// decision.
Reply DiagService::report(const Args& args, Clock::time_point now) {
  auto object = args.object(0);
  if (!object) return std::unexpected(std::move(object.error()));
  const Json& body = **object;
  auto kind_it = body.find("kind");
  if (kind_it == body.end() || !kind_it->is_string() ||
      std::find(kKinds.begin(), kKinds.end(), kind_it->get_ref<const std::string&>()) ==
          kKinds.end()) {
    return std::unexpected(ApiError::bad_args(args.channel(), "kind"));
  }
  const std::string& kind = kind_it->get_ref<const std::string&>();
  const std::string message = text_member(body, "message", 4000);
  const std::string stack = text_member(body, "stack", 8000);
  const std::string source = text_member(body, "source", 500);
  const std::string view = text_member(body, "view", 100);

  ReportState::Verdict verdict;
  {
    std::lock_guard lock(report_mu_);
    verdict = report_.admit(kind, message, now);
    // Logged before the accepted check below, since a refused report can still carry the count of
    // the last window.
    if (verdict.dropped) {
      orv_diag::warn(kRenderer, "screen reports dropped by the rate limit",
                     {{"suppressed", *verdict.dropped}});
    }
  }
  // A refused report gets the same null reply as a logged one, so the sender sees no difference.
  if (!verdict.accepted) return Json(nullptr);

  // Demotion is tested first; admit() sets it only for console reports, so a boundary report keeps
  // its Error level.
  const auto level = verdict.demoted       ? orv_diag::EventLevel::Debug
                     : kind == "boundary" ? orv_diag::EventLevel::Error
                                          : orv_diag::EventLevel::Warn;
  orv_diag::event(level, kRenderer, message,
                  {{"kind", kind}, {"view", view}, {"source", source}, {"stack", stack}});
  return Json(nullptr);
}

// The flush has to come before the listing, so that it covers what was logged up to this call.
Reply DiagService::preview(const Args& args) const {
  orv_diag::flush();
  const auto sources_now = sources();
  const auto opts = options(args.size() > 0 ? &args.at(0) : nullptr);
  const auto entries = orv_diag::export_::preview(sources_now, opts);
  std::uint64_t total = 0;
  for (const auto& entry : entries) total += entry.size;
  Json out = Json::object();
  out["entries"] = entries_json(entries);
  out["total"] = total;
  return out;
}

// A null pointer and a value that cannot be read both give the default options; a malformed value
// is not reported as an error.
orv_diag::export_::Options DiagService::options(const Json* value) {
  if (value == nullptr) return {};
  auto read = orv_diag::export_::read_options(*value);
  return read ? *read : orv_diag::export_::Options{};
}

// Each store is locked in a scope of its own and released before the next is taken, so no two of
// these locks are held together. The server list is copied out for that reason and walked without
// the lock.
orv_diag::export_::Sources DiagService::sources() const {
  orv_diag::export_::Sources out;
  {
    std::vector<orv_store::servers::ServerEntry> servers;
    {
      auto store = core_.servers.lock();
      servers = store->servers();
    }
    for (const auto& server : servers) {
      out.hosts.push_back(server.host());
      out.hosts.push_back(server.name());
      if (auto user = server.username()) out.users.push_back(std::move(*user));
    }
  }
  {
    auto known = core_.known_hosts.lock();
    for (const auto& entry : known->list()) out.hosts.push_back(entry.host);
  }
  out.users.push_back(os_user_name());
  if (auto host = orv_diag::sysinfo::host_name()) out.hosts.push_back(std::move(*host));
  // os_user_name() returns empty text when no variable fits, and server fields may be blank; such
  // entries are dropped here.
  std::erase_if(out.hosts, [](const std::string& s) { return orv_core::utf8::is_blank(s); });
  std::erase_if(out.users, [](const std::string& s) { return orv_core::utf8::is_blank(s); });

  out.diag_dir = orv_diag::dir().value_or(core_.data_dir / "diag");
  out.audit_dir = core_.data_dir / "logs";
  out.system_txt = system_txt();
  out.version = std::string(orv_diag::program_version());
  out.build = orv_diag::build();

  std::optional<Json> settings;
  // Settings that cannot be loaded do not stop the bundle: the document is then built from an
  // empty optional and the two counts.
  if (auto loaded = core_.settings.load()) settings = loaded->serialize();
  std::uint64_t server_count = 0;
  std::uint64_t group_count = 0;
  {
    auto store = core_.servers.lock();
    server_count = store->servers().size();
    group_count = store->groups().size();
  }
  out.settings_json = orv_diag::sysinfo::settings_document(settings, server_count, group_count);
  return out;
}

std::string DiagService::system_txt() const {
  orv_diag::sysinfo::SystemFacts facts;
  {
    // The notes are copied under the lock, so the slower queries below run without blocking
    // note().
    std::lock_guard lock(notes_mu_);
    facts.notes = notes_;
  }
  facts.version = std::string(orv_diag::program_version());
  facts.build = orv_diag::build();
  facts.locale = orv_diag::sysinfo::locale_name();
  facts.location = core_.startup.location.value_or(Json(nullptr));
  facts.data_dir = core_.data_dir;
  facts.migration = core_.startup.vault_migrated.has_value() ? orv_diag::sysinfo::Migration::MigratedNow
                                                 : orv_diag::sysinfo::Migration::NotNeeded;
  facts.migration_error = core_.startup.vault_migration_error;
  facts.log = orv_diag::status();
  const auto policy = core_.policy->info();
  facts.policy = orv_diag::sysinfo::PolicySummary{policy.active, policy.error, policy.locked};
  const auto vault = core_.vault->status();
  facts.os_store = vault.os_unavailable_reason ? vault.os_backend + " (" + *vault.os_unavailable_reason + ")"
                                               : vault.os_backend;
  return orv_diag::sysinfo::system_txt(facts);
}

// Writes the zip and returns its entries. A failure is logged and returned with both the rendered
// text and the message key with its parameters.
std::expected<std::vector<orv_diag::export_::Entry>, ApiError> DiagService::export_bundle(
    const std::filesystem::path& destination, const Json* options_value) const {
  orv_diag::flush();
  const auto opts = options(options_value);
  const auto written = orv_diag::export_::write_zip(sources(), opts, destination);
  if (!written) {
    const std::string& text = written.error().display();
    orv_diag::warn(kDiagTarget, "diagnostic export failed", {{"error", text}});
    ApiError error = ApiError::failed(
        orv_i18n::Msg("be.api.diag.exportFailed").arg("error", text).render());
    error.message_key = "be.api.diag.exportFailed";
    Json params = Json::object();
    params["error"] = text;
    error.params = std::move(params);
    return std::unexpected(std::move(error));
  }
  orv_diag::info(kDiagTarget, "diagnostic export written",
                 {{"entries", written->size()}, {"mask", opts.mask}, {"audit", opts.include_audit}});
  return *written;
}

// ---- One service per core ------------------------------------------------------

DiagService& service_for(const std::shared_ptr<Core>& core) {
  // The weak pointer keeps this table from prolonging the life of a Core. The service sits behind
  // a unique_ptr so that the returned reference stays valid when the vector grows or drops other
  // slots.
  struct Slot {
    std::weak_ptr<Core> core;
    std::unique_ptr<DiagService> service;
  };
  static std::mutex mu;
  static std::vector<Slot> slots;
  std::lock_guard lock(mu);
  // A service refers to its Core, so slots whose Core is gone are cleared before the search.
  std::erase_if(slots, [](const Slot& slot) { return slot.core.expired(); });
  for (const Slot& slot : slots) {
    // Neither pointer ordering before the other means both share one control block, which is the
    // same Core; this compares them without locking the weak pointer.
    if (!slot.core.owner_before(core) && !core.owner_before(slot.core)) return *slot.service;
  }
  slots.push_back({core, std::make_unique<DiagService>(*core)});
  return *slots.back().service;
}

std::optional<Reply> call(const std::shared_ptr<Core>& core, std::string_view channel,
                          const Args& args) {
  // Keeps a call for some other channel from creating a service.
  if (std::find(kChannels.begin(), kChannels.end(), channel) == kChannels.end()) {
    return std::nullopt;
  }
  return service_for(core).call(channel, args);
}

std::expected<Json, ApiError> export_to(const std::shared_ptr<Core>& core,
                                        const std::filesystem::path& destination,
                                        const Json* options) {
  auto entries = service_for(core).export_bundle(destination, options);
  if (!entries) return std::unexpected(std::move(entries.error()));
  Json out = Json::object();
  out["path"] = destination.string();
  out["entries"] = entries_json(*entries);
  return out;
}

std::string default_file_name() {
  return orv_diag::export_::default_file_name(orv_diag::program_version());
}

std::filesystem::path diag_dir(const Core& core) {
  std::filesystem::path dir = orv_diag::dir().value_or(core.data_dir / "diag");
  std::error_code ignored;
  // The path is returned even when the folder could not be made, so callers have to cope with a
  // missing folder.
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

}  // namespace orv_api::diag
