// The facts a terminal's banner shows after login (how the user signed in,
// what became of the host key, which system the server runs) and the short
// OS probe behind the last of them, whose answer is kept with the server as
// "lastOs" so that the next connection can show it at once.
#include <chrono>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "orv_api/core.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_core/json.hpp"
#include "orv_ssh/exec.hpp"
#include "orv_ssh/probe.hpp"
#include "orv_store/jsx.hpp"

namespace orv_api::ssh {

namespace {

using orv_ssh::probe::ProbeOutcome;

// Runs under sh so that the user's login shell need not understand the syntax, and with LC_ALL=C
// so that the output does not vary with the locale. A system without /etc/os-release still answers
// the uname line, as the error text is discarded.
constexpr std::string_view kProbeCommand =
    "env LC_ALL=C sh -c 'uname -srm; head -n 5 /etc/os-release 2>/dev/null'";
// Output beyond this many bytes ends as CutShort in outcome_of(), like a probe that ran out of
// time.
constexpr std::size_t kProbeOutputLimit = 4096;
constexpr std::chrono::seconds kProbeTimeLimit{2};
// Shorter than the probe's own limit: the banner waits at most 700 ms, while the probe may run for
// 2 s. An answer that comes in between misses this banner but is still stored for the next
// connection.
constexpr std::chrono::milliseconds kFirstProbeWait{700};

// A copy without "checkedAt"; as the catalogue removes members, the last
// member takes the removed one's place.
Json strip_checked(const Json& value) {
  // Any other value comes back unchanged, so callers can pass whatever was stored.
  if (!value.is_object() || !value.contains("checkedAt")) return value;
  const auto last = std::prev(value.end());
  Json out = Json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.key() == "checkedAt") {
      // Members in the order name, checkedAt, sys, arch come out as name, arch, sys. If
      // "checkedAt" is itself the last member, it is simply left out.
      if (it != last) out[last.key()] = last.value();
    } else if (it != last) {
      out[it.key()] = it.value();
    }
  }
  return out;
}

// Null and values that are not objects count as lacking the key, so a stored value of an
// unexpected shape needs no check by the caller.
bool has_key(const Json* value, std::string_view key) {
  return value && value->is_object() && value->contains(std::string(key));
}

// The "name" member is what start_probe() and stored_os() later look for to tell a recognised
// system from other stored values.
Json os_json(const orv_ssh::probe::OsInfo& os) {
  Json out = Json::object();
  out["sys"] = os.sys;
  out["name"] = os.name;
  out["version"] = os.version;
  out["kernel"] = os.kernel;
  out["arch"] = os.arch;
  return out;
}

// The two failures differ in what follows. CutShort stores nothing, so a later connection may
// probe again, whereas NotRecognised is stored as "unknown" and keeps start_probe() from asking
// this server again.
ProbeOutcome outcome_of(const std::expected<std::string, std::string>& ran) {
  if (!ran) {
    if (ran.error() == orv_ssh::exec::kTimeout || ran.error() == orv_ssh::exec::kOutputTooLarge) {
      return orv_ssh::probe::CutShort{};
    }
    return orv_ssh::probe::NotRecognised{};
  }
  if (auto os = orv_ssh::probe::parse_probe(*ran)) return *os;
  return orv_ssh::probe::NotRecognised{};
}

std::uint64_t whole_ms(Clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Records the outcome with the server (unless only the time would change),
// audits the probe and answers the value shown.
std::optional<Json> finish_probe(Core& core, const std::string& id, const Session& session,
                                 const ProbeOutcome& outcome, Clock::time_point started) {
  std::optional<Json> stored;
  std::optional<Json> shown;
  std::string_view result = "failed";
  if (const auto* os = std::get_if<orv_ssh::probe::OsInfo>(&outcome)) {
    shown = os_json(*os);
    // Copied before the time is added, so the value shown in the banner carries no "checkedAt".
    stored = *shown;
    (*stored)["checkedAt"] = orv_store::jsx::now_iso();
    result = "ok";
  } else if (std::holds_alternative<orv_ssh::probe::NotRecognised>(outcome)) {
    stored = Json{{"unknown", true}, {"checkedAt", orv_store::jsx::now_iso()}};
    result = "unknown";
  }
  if (stored) {
    const std::string server_id = session.entry.id();
    // Held from the read to the write, because "last" points into the catalogue and the comparison
    // must still hold when the new value is set.
    auto servers = core.servers.lock();
    const auto* current = servers->get_server(server_id);
    const Json* last = current ? current->get("lastOs") : nullptr;
    // Both sides are compared without their times: the same system found again a day later causes
    // no write, while a new kernel version does.
    if (!last || !orv_core::json::same(strip_checked(*last), strip_checked(*stored))) {
      (void)servers->set_last_os(server_id, &*stored);  // a failed write only costs the next probe
    }
  }
  Json detail = Json::object();
  detail["result"] = result;
  detail["durationMs"] = whole_ms(Clock::now() - started);
  core.audit->info("session.probe", {.conn_id = id,
                                     .server = session.server_ref,
                                     .user = session.user_ref,
                                     .detail = std::move(detail)});
  return shown;
}

}  // namespace

// Describes the login for the banner. The tests run from the most specific to the most general,
// and the order matters: an external password counts as such whatever method carried it. The
// secret itself is not put in, only its kind and, for a key, its path.
Json session_facts(const orv_ssh::records::OpenedClient& client, const SecretPlan* plan,
                   const std::optional<Json>& os) {
  namespace rec = orv_ssh::records;
  const orv_vault::types::CredentialSecret* credential = plan ? credential_of(*plan) : nullptr;
  Json auth = Json::object();
  if (client.external_used || client.method == rec::kMethodExternalPassword) {
    auth["kind"] = "externalPassword";
  } else if (client.method == rec::kMethodAgent) {
    auth["kind"] = "agent";
  } else if (client.method == rec::kMethodKeyboard) {
    auth["kind"] = "keyboard";
  } else if (client.method == rec::kMethodKey) {
    auth["kind"] = "key";
    if (credential && credential->key_path && !credential->key_path->empty()) {
      auth["keyPath"] = *credential->key_path;
    } else {
      auth["vaultKey"] = true;
    }
  } else if (plan && std::holds_alternative<PlanStored>(*plan) && credential && credential->password &&
             !client.typed_password) {
    // Needs a stored plan with a password that the user did not replace by typing one; every
    // remaining case is shown as typed.
    auth["kind"] = "vaultPassword";
  } else {
    auth["kind"] = "typedPassword";
  }

  Json facts = Json::object();
  facts["auth"] = std::move(auth);
  if (client.host_key) {
    facts["hostKey"] = Json{{"result", client.host_key->status},
                            {"algorithm", client.host_key->algorithm},
                            {"fingerprint", client.host_key->fingerprint}};
  } else {
    // Set to null rather than left out, so the member is present in every answer.
    facts["hostKey"] = nullptr;
  }
  facts["os"] = os ? *os : Json(nullptr);
  return facts;
}

// Gives the remembered system when no probe runs. The catalogue's entry goes before the session's
// copy, since a probe may have updated it after the session began; the copy serves servers that
// are not in the catalogue.
std::optional<Json> ServiceState::stored_os(const orv_store::servers::ServerEntry& entry) const {
  std::optional<Json> last;
  {
    auto servers = core()->servers.lock();
    const auto* current = servers->get_server(entry.id());
    const Json* value = (current ? *current : entry).get("lastOs");
    if (value) last = *value;
  }
  // A value marked "unknown" or lacking a name has nothing to show.
  if (!last || !last->is_object() || !last->contains("name") || last->contains("unknown")) return std::nullopt;
  return strip_checked(*last);
}

// Starts the probe in the background and tells run_session() how to use it: with "wait" set it
// waits for the result, otherwise it shows "stored" at once. None means no probe runs, either
// because the settings show no system or because the server was not recognised before.
std::optional<ProbeRun> ServiceState::start_probe(const std::string& id, const std::shared_ptr<Session>& session,
                                                  const std::shared_ptr<Connection>& conn) {
  const auto settings = effective_terminal(*core(), session->entry);
  const bool shown = settings.splash_os || settings.splash_logo == "osBadge";
  if (!settings.splash_probe || settings.splash == "off" || !shown) return std::nullopt;

  std::optional<Json> last;
  if (auto current = server_entry(session->entry.id())) {
    if (const Json* v = current->get("lastOs")) last = *v;
  } else if (const Json* v = session->entry.get("lastOs")) {
    last = *v;
  }
  if (last && has_key(&*last, "unknown")) return std::nullopt;

  ProbeRun run;
  // Only a server with nothing stored makes the banner wait; otherwise the new answer serves the
  // next connection.
  if (!last) run.wait = kFirstProbeWait;
  if (last && has_key(&*last, "name")) run.stored = strip_checked(*last);

  auto promise = std::make_shared<std::promise<std::optional<Json>>>();
  run.result = promise->get_future().share();
  const auto started = Clock::now();
  auto core = this->core();
  // The captured pointers keep the core, session and connection alive until the probe ends. If the
  // group is already closed, the body is dropped unrun and the promise with it, so get() on the
  // future throws std::future_error, which run_session() catches.
  tasks.spawn([core, id, session, conn, promise, started](std::stop_token) {
    const auto ran = conn->exec_capture(kProbeCommand, kProbeOutputLimit, kProbeTimeLimit);
    promise->set_value(finish_probe(*core, id, *session, outcome_of(ran), started));
  });
  return run;
}

}  // namespace orv_api::ssh
