/*
 * Tracks what belongs to which window and moves tabs between windows. A move marks the tab's
 * session and file browsers at their services, then files a record under a fresh token; the target
 * window claims it by that token, or an abort gives the parts back. Marks and records share one
 * timeout, and sweep clears those that ran out. The same class also passes window reloads,
 * closures, crashes and program exit on to the session services, any of which may be absent.
 */
#include "orv_api/tabs.hpp"

#include <algorithm>

#include "orv_api/prompts.hpp"
#include "orv_i18n/message.hpp"
#include "core/uuid.hpp"

namespace orv_api::tabs {

using orv_core::Json;

namespace {

// Returns null for a value that is not an object as well as for a missing key, so lookups can be
// chained without checks. The pointer leads into obj and lasts only as long as it does.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// An empty string counts as no value, so a blank id is never handed to a service.
std::optional<std::string> non_empty_text(const Json* v) {
  if (v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty()) {
    return v->get<std::string>();
  }
  return std::nullopt;
}

const Json* extra_member(const Json& desc, const char* key) {
  const Json* extra = member(desc, "extra");
  return extra == nullptr ? nullptr : member(*extra, key);
}

bool text_is(const Json* v, std::string_view text) {
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == text;
}

ApiError refusal(std::string_view key) { return ApiError::failed(orv_i18n::Msg(key).render()); }

}  // namespace

// ---- Singletons -------------------------------------------------------------

void Singletons::set(std::string_view kind, std::string_view window, bool on) {
  std::lock_guard lock(mu_);
  if (on) {
    // The latest window to switch a kind on takes it over from the one before.
    owners_.insert_or_assign(std::string(kind), std::string(window));
    return;
  }
  auto it = owners_.find(std::string(kind));
  // Only the current owner can switch it off. If A sets it, then B, a late off from A leaves B as
  // the owner.
  if (it != owners_.end() && it->second == window) owners_.erase(it);
}

std::optional<std::string> Singletons::owner(std::string_view kind) const {
  std::lock_guard lock(mu_);
  auto it = owners_.find(std::string(kind));
  if (it == owners_.end()) return std::nullopt;
  return it->second;
}

void Singletons::clear(std::string_view window) {
  std::lock_guard lock(mu_);
  std::erase_if(owners_, [&](const auto& e) { return e.second == window; });
}

// ---- Moves ------------------------------------------------------------------

void Moves::insert(std::string token, MoveRec rec) {
  std::lock_guard lock(mu_);
  map_.insert_or_assign(std::move(token), std::move(rec));
}

// Finding and removing happen under one lock, so of a claim and an abort that race, just one gets
// the record. A claim from the wrong window leaves it in place for the right one. Age is not
// checked here; an old record stays usable until expire_records removes it.
std::optional<MoveRec> Moves::take(std::string_view token, std::optional<std::string_view> claimer) {
  std::lock_guard lock(mu_);
  auto it = map_.find(std::string(token));
  if (it == map_.end() || (claimer && it->second.to != *claimer)) return std::nullopt;
  MoveRec rec = std::move(it->second);
  map_.erase(it);
  return rec;
}

std::size_t Moves::expire_records(Clock::time_point now) {
  std::lock_guard lock(mu_);
  return std::erase_if(map_, [&](const auto& e) {
    // A record created after the caller read its clock is kept.
    return e.second.created <= now && now - e.second.created >= kMoveTimeout;
  });
}

std::size_t Moves::size() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

// ---- Descriptors ------------------------------------------------------------

std::optional<std::string> session_id_of(const Json& desc) {
  return non_empty_text(member(desc, "sessionId"));
}

// The main id comes first and repeats are dropped, so begin does not mark one browser twice:
// sftpId "a" with sftpIds "b", "a" and "" gives a, b.
std::vector<std::string> sftp_ids_of(const Json& desc) {
  std::vector<std::string> ids;
  auto add = [&](const Json* v) {
    if (auto id = non_empty_text(v); id && std::find(ids.begin(), ids.end(), *id) == ids.end()) {
      ids.push_back(std::move(*id));
    }
  };
  add(member(desc, "sftpId"));
  if (const Json* more = extra_member(desc, "sftpIds"); more != nullptr && more->is_array()) {
    for (const Json& v : *more) add(&v);
  }
  return ids;
}

// The transport sits under extra, while the remote mark below is read from the top level.
bool is_serial_desc(const Json& desc) { return text_is(extra_member(desc, "transport"), "serial"); }

bool is_remote_desc(const Json& desc) { return text_is(member(desc, "kind"), "remote"); }

// ---- Windows ----------------------------------------------------------------

Windows::Windows(prompts::Prompts& prompts, std::shared_ptr<orv_core::audit::Audit> audit,
                 Sessions sessions)
    : prompts_(prompts), audit_(std::move(audit)), sessions_(std::move(sessions)) {}

// The window itself lives on, so its sessions are orphaned rather than closed. Prompts are
// cancelled because the page that showed them is gone, and their askers would otherwise stay
// blocked.
void Windows::on_page_reload(std::string_view window) {
  prompts_.cancel_window(window);
  if (sessions_.ai_window_gone) sessions_.ai_window_gone(window);
  singletons_.clear(window);
  std::size_t terminals = 0;
  for (SessionService* s : {sessions_.ssh.get(), sessions_.remote.get(), sessions_.serial.get()}) {
    if (s != nullptr) terminals += s->orphan_window(window).size();
  }
  // Local terminals are orphaned too but do not count towards the audit record, so a reload that
  // had only those is not logged.
  if (sessions_.localpty) sessions_.localpty->orphan_window(window);
  const std::size_t browsers = sessions_.sftp ? sessions_.sftp->orphan_window(window) : 0;
  if (terminals == 0 && browsers == 0) return;
  Json detail = Json::object();
  detail["window"] = std::string(window);
  detail["sessions"] = terminals;
  detail["sftp"] = browsers;
  audit_->info("ui.reload", orv_core::audit::detail(std::move(detail)));
}

void Windows::on_window_gone(std::string_view window, std::string_view reason) {
  prompts_.cancel_window(window);
  singletons_.clear(window);
  for (SessionService* s : {sessions_.ssh.get(), sessions_.remote.get(), sessions_.serial.get()}) {
    if (s != nullptr) s->close_window(window, reason);
  }
  if (sessions_.localpty) sessions_.localpty->close_window(window);
  if (sessions_.sftp) sessions_.sftp->close_window(window, reason);
  // Compares and edits are not tied to one window here, so they end only when the whole program
  // exits.
  if (reason != "app-exit") return;
  if (sessions_.cancel_compares) sessions_.cancel_compares();
  if (sessions_.close_edits) sessions_.close_edits();
}

// Counts and logs, but closes nothing: the caller gets the number of sessions at stake. The count
// takes in all ids of the window, unlike connected_session_count_of, which asks for connected
// ones.
std::size_t Windows::on_renderer_crash(std::string_view window, std::string_view reason) {
  std::size_t sum = 0;
  for (SessionService* s : {sessions_.ssh.get(), sessions_.remote.get(), sessions_.serial.get()}) {
    if (s != nullptr) sum += s->ids_of_window(window).size();
  }
  Json detail = Json::object();
  detail["window"] = std::string(window);
  detail["reason"] = std::string(reason);
  detail["sessions"] = sum;
  audit_->warn("ui.crash", orv_core::audit::detail(std::move(detail)));
  return sum;
}

std::size_t Windows::connected_session_count_of(std::string_view window) {
  std::size_t sum = 0;
  for (SessionService* s : {sessions_.ssh.get(), sessions_.remote.get(), sessions_.serial.get()}) {
    if (s != nullptr) sum += s->connected_count_of(window);
  }
  return sum;
}

void Windows::close_all(std::string_view reason) {
  // Prompts go first, so that whoever is blocked on one wakes with null before the sessions are
  // closed.
  prompts_.cancel_all();
  if (sessions_.cancel_compares) sessions_.cancel_compares();
  for (SessionService* s : {sessions_.ssh.get(), sessions_.remote.get(), sessions_.serial.get()}) {
    if (s != nullptr) s->close_all(reason);
  }
  if (sessions_.localpty) sessions_.localpty->close_all();
  if (sessions_.sftp) sessions_.sftp->close_all(reason);
  if (sessions_.close_edits) sessions_.close_edits();
}

// Remote is tested before serial, so a descriptor that has both marks goes to the remote service,
// and one with neither goes to ssh. begin, claim and abort all choose through here from the same
// descriptor, which is why the record keeps it: the service that was marked is the one that is
// released.
SessionService* Windows::owner_of(const Json& desc) const {
  if (is_remote_desc(desc)) return sessions_.remote.get();
  if (is_serial_desc(desc)) return sessions_.serial.get();
  return sessions_.ssh.get();
}

std::expected<std::string, ApiError> Windows::begin(std::string_view from, std::string_view to,
                                                    const Json& desc, Json snapshot,
                                                    Json last_seq, Json client_x, Json client_y) {
  // Refused before any service is marked, so there is nothing to undo.
  const Json* transport = extra_member(desc, "transport");
  if (text_is(transport, "localpty")) return std::unexpected(refusal("be.api.tabs.noMoveCli"));
  if (text_is(transport, "localshell")) return std::unexpected(refusal("be.api.tabs.noMoveShell"));

  const Clock::time_point now = Clock::now();
  // The marks get this deadline and the record gets the same now, so both run out after the same
  // kMoveTimeout.
  const Clock::time_point deadline = now + kMoveTimeout;
  const std::optional<std::string> session = session_id_of(desc);
  const std::vector<std::string> browsers = sftp_ids_of(desc);
  const Json* server = member(desc, "serverId");
  // Used only for the audit record, and replaced by the service's own answer when the tab has a
  // session.
  std::string server_id = server != nullptr && server->is_string() ? server->get<std::string>() : "";

  SessionService* owner = session ? owner_of(desc) : nullptr;
  if (session) {
    // A service the program does not have holds no session.
    if (owner == nullptr) return std::unexpected(refusal("be.api.common.sessionNotFound"));
    auto begun = owner->begin_move(*session, from, deadline);
    if (!begun) return std::unexpected(std::move(begun.error()));
    server_id = std::move(*begun);
  }
  for (std::size_t i = 0; i < browsers.size(); ++i) {
    std::expected<void, ApiError> begun =
        sessions_.sftp ? sessions_.sftp->begin_move(browsers[i], from, deadline)
                       : std::unexpected(refusal("be.api.sftp.connNotFound"));
    if (begun) continue;
    // Undoes the marks made so far, then the session's. With browsers a, b and c, a failure at c
    // aborts a and b. Reaching this loop's body means an earlier begin_move succeeded, so sftp is
    // present.
    for (std::size_t k = 0; k < i; ++k) sessions_.sftp->abort_move(browsers[k], from);
    if (owner != nullptr) owner->abort_move(*session, from);
    return std::unexpected(std::move(begun.error()));
  }

  std::string token = detail::uuid_v4_simple();
  // Filed only after all marks are in place, so a claim cannot meet a half-begun move. The token
  // is returned after this for the same reason.
  moves_->insert(token, MoveRec{std::string(from), std::string(to), browsers, session, desc,
                                std::move(snapshot), std::move(last_seq), std::move(client_x),
                                std::move(client_y), now});

  Json record = Json::object();
  record["sessionId"] = session ? Json(*session) : Json(nullptr);
  record["serverId"] = server_id;
  const Json* kind = member(desc, "kind");
  record["kind"] = kind != nullptr ? *kind : Json(nullptr);
  record["from"] = std::string(from);
  record["to"] = std::string(to);
  audit_->info("tab.move", orv_core::audit::detail(std::move(record)));
  return token;
}

// Returns null if the token is unknown, swept, already used or meant for another window. On
// success the services learn the new window before the page gets the descriptor and snapshot.
Json Windows::claim(std::string_view window, std::string_view token) {
  std::optional<MoveRec> rec = moves_->take(token, window);
  if (!rec) return nullptr;
  if (rec->session_id) {
    if (SessionService* owner = owner_of(rec->desc)) owner->claim_move(*rec->session_id, window);
  }
  if (sessions_.sftp) {
    for (const std::string& id : rec->sftp_ids) sessions_.sftp->claim_move(id, window);
  }
  Json out = Json::object();
  out["desc"] = std::move(rec->desc);
  out["snapshot"] = std::move(rec->snapshot);
  out["lastSeq"] = std::move(rec->last_seq);
  out["clientX"] = std::move(rec->client_x);
  out["clientY"] = std::move(rec->client_y);
  return out;
}

void Windows::abort(std::string_view token) {
  // Passes no claimer, so the record is taken whichever window it was meant for. Once a claim has
  // taken it, a late abort finds nothing and leaves the new owner alone.
  std::optional<MoveRec> rec = moves_->take(token);
  if (!rec) return;
  if (rec->session_id) {
    if (SessionService* owner = owner_of(rec->desc)) owner->abort_move(*rec->session_id, rec->from);
  }
  if (sessions_.sftp) {
    for (const std::string& id : rec->sftp_ids) sessions_.sftp->abort_move(id, rec->from);
  }
}

// Nothing in this class expires moves by itself, so this has to be called from time to time.
// Records and service marks are cleared separately but against the same now, which keeps them in
// step.
void Windows::sweep(Clock::time_point now) {
  moves_->expire_records(now);
  if (sessions_.ssh) sessions_.ssh->expire_moves(now);
  if (sessions_.sftp) sessions_.sftp->expire_moves(now);
  if (sessions_.remote) sessions_.remote->expire_moves(now);
  if (sessions_.serial) sessions_.serial->expire_moves(now);
}

}  // namespace orv_api::tabs
