/*
 * Puts the questions of a login to a window and turns the JSON that comes back into typed answers.
 * Each question opens in the core's prompt table under a fresh id; the reply handlers at the end
 * pass the page's answer to that table by id, which wakes the waiting thread. Login questions
 * return a future at once, while the save offer blocks its caller up to a deadline. Null stands
 * for no answer: a login question that can't be opened, or is withdrawn by the stop token, reads
 * as false or an empty optional.
 */
#include "orv_api/ssh/env.hpp"

#include <chrono>
#include <thread>

#include "orv_api/core.hpp"
#include "orv_api/ssh/secrets.hpp"

namespace orv_api::ssh {

using orv_core::Json;
using orv_vault::SecretString;
namespace passphrase = orv_ssh::keys::passphrase;
namespace records = orv_ssh::records;

namespace {

// Wall-clock time since the Unix epoch, passed on when a host key is trusted. It can jump, so it
// is not fit for measuring durations.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::string_view> view_of(const std::optional<std::string>& window) {
  if (window) return std::string_view(*window);
  return std::nullopt;
}

// Only the JSON value true counts. Null, 1 and the string "true" read as false, so a malformed
// reply can't make a host key trusted.
bool read_answer_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// An empty string is still an answer; only a value that is not a string means none.
std::optional<SecretString> read_password(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return SecretString(value.get_ref<const std::string&>());
}

// The passphrase text is required, remember is not: a missing or unknown remember word leaves the
// default of PassphraseAnswer, and the passphrase is still returned.
std::optional<passphrase::PassphraseAnswer> read_passphrase(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto text = value.find("passphrase");
  if (text == value.end() || !text->is_string()) return std::nullopt;
  passphrase::PassphraseAnswer out;
  out.passphrase = SecretString(text->get_ref<const std::string&>());
  const auto remember = value.find("remember");
  if (remember != value.end() && remember->is_string()) {
    if (*remember == "vault") out.remember = passphrase::Remember::Vault;
    if (*remember == "session") out.remember = passphrase::Remember::Session;
  }
  return out;
}

std::optional<orv_ssh::save_offer::SaveAnswer> read_save(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto answer = value.find("answer");
  if (answer == value.end() || !answer->is_string()) return std::nullopt;
  orv_ssh::save_offer::SaveAnswer out;
  out.answer = answer->get<std::string>();
  const auto text = [&](std::string_view key) -> std::optional<SecretString> {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return SecretString(it->get_ref<const std::string&>());
  };
  out.master_password = text("masterPassword");
  out.new_master_password = text("newMasterPassword");
  return out;
}

void emit(Core& core, const std::optional<std::string>& window, std::string_view event,
          std::vector<Json> args) {
  if (window) {
    core.sink->emit_to(*window, event, std::move(args));
  } else {
    core.sink->emit(event, std::move(args));
  }
}

}  // namespace

ApiEnv::ApiEnv(std::optional<std::string> window, std::shared_ptr<Core> core, std::stop_token stop)
    : window_(std::move(window)), core_(std::move(core)), stop_(std::move(stop)) {}

orv_store::known_hosts::HostKeyCheck ApiEnv::check_host(std::string_view host, std::uint16_t port,
                                                        std::span<const std::uint8_t> key) {
  return core_->known_hosts.lock()->check(host, port, key);
}

std::expected<void, std::string> ApiEnv::trust_host(std::string_view host, std::uint16_t port,
                                                    std::span<const std::uint8_t> key) {
  auto trusted = core_->known_hosts.lock()->trust_at(host, port, key, now_ms());
  if (!trusted) return std::unexpected(trusted.error().display());
  return {};
}

// Returns at once; read runs later on the waiting thread and must accept null. If the question
// can't be opened, the future is ready immediately with read(null), which is false for a host key
// and an empty optional for a password.
template <class T, class Read>
std::future<T> ApiEnv::ask_async(std::string_view event, Json payload, Read read) {
  std::promise<T> promise;
  auto future = promise.get_future();
  const std::string id = prompts::new_id();
  auto question = core_->prompts.open_in(id, view_of(window_), event, std::move(payload));
  if (!question) {
    promise.set_value(read(Json()));
    return future;
  }
  // The thread holds the question (and through it the prompt table) and the
  // core only weakly: a question left open never keeps the core alive.
  std::thread([question = std::move(*question), promise = std::move(promise), read, stop = stop_,
               core = std::weak_ptr<Core>(core_), window = window_, event = std::string(event), id]() mutable {
    // The stop withdraws the question, which closes the dialog and wakes the
    // wait below with null.
    std::stop_callback withdraw(stop, [&] {
      // If the stop was requested before this point, the callback runs inside its constructor, so
      // the question is withdrawn before the wait starts. The references it captures stay valid
      // because its destructor waits for a call running on another thread to finish.
      if (auto held = core.lock()) held->prompts.withdraw(view_of(window), event, id);
    });
    // No deadline is set here; the stop is what ends a wait that nobody answers.
    promise.set_value(read(question.wait(std::nullopt)));
  }).detach();
  return future;
}

std::future<bool> ApiEnv::ask_host_key(records::HostKeyPrompt prompt) {
  Json payload = Json::object();
  payload["host"] = prompt.host;
  payload["port"] = prompt.port;
  payload["fingerprint"] = prompt.fingerprint;
  payload["algorithm"] = prompt.algorithm;
  // The key is left out rather than sent as null when there is no earlier fingerprint.
  if (prompt.previous_fingerprint) payload["previousFingerprint"] = *prompt.previous_fingerprint;
  add_hop(payload, prompt.via, prompt.hop);
  return ask_async<bool>("ssh:hostKeyPrompt", std::move(payload), read_answer_true);
}

std::future<std::optional<SecretString>> ApiEnv::ask_password(records::PasswordPrompt prompt) {
  Json payload = Json::object();
  payload["host"] = prompt.host;
  payload["port"] = prompt.port;
  payload["serverId"] = prompt.server_id;
  payload["serverName"] = prompt.server_name;
  payload["username"] = prompt.user;
  payload["prompt"] = prompt.message;
  if (prompt.reason) payload["reason"] = *prompt.reason;
  add_hop(payload, prompt.via, prompt.hop);
  return ask_async<std::optional<SecretString>>("ssh:passwordPrompt", std::move(payload), read_password);
}

std::future<std::optional<passphrase::PassphraseAnswer>> ApiEnv::ask_passphrase(
    passphrase::PassphrasePrompt prompt) {
  Json payload = Json::object();
  payload["host"] = prompt.host;
  payload["username"] = prompt.username;
  payload["keyLabel"] = prompt.key_label;
  payload["attempt"] = prompt.attempt;
  payload["maxAttempts"] = prompt.max_attempts;
  payload["canRemember"] = prompt.can_remember;
  payload["canStore"] = prompt.can_store;
  payload["rememberDefault"] = core_->remember_passphrase_default();
  if (prompt.fingerprint) payload["fingerprint"] = *prompt.fingerprint;
  if (prompt.reason) payload["reason"] = *prompt.reason;
  return ask_async<std::optional<passphrase::PassphraseAnswer>>("ssh:passphrasePrompt", std::move(payload),
                                                                read_passphrase);
}

// Not owned by the caller: the pointer is good only as long as something holds the core, as this
// object does.
passphrase::PassphraseHost* ApiEnv::passphrases() { return core_.get(); }

void ApiEnv::notice(std::string_view conn_id, records::NoticeKind kind, std::optional<std::string> detail) {
  emit_notice(*core_, window_, conn_id, kind, std::move(detail));
}

void ApiEnv::progress(std::string_view conn_id, records::ProgressStage stage,
                      std::optional<std::string> detail) {
  emit_progress(*core_, window_, conn_id, stage, std::move(detail));
}

orv_core::audit::Audit& ApiEnv::audit() { return *core_->audit; }

orv_vault::vault::Vault& ApiEnv::vault() { return *core_->vault; }

// Settings that fail to load count as enabled.
bool ApiEnv::offer_save_enabled() {
  auto loaded = core_->settings.load();
  return !loaded || loaded->vault.offer_save;
}

// Not where the policy wants passwords kept by an external password manager.
bool ApiEnv::local_save_allowed() { return !core_->extpm_require_external(); }

std::optional<orv_ssh::save_offer::SaveAnswer> ApiEnv::ask(const orv_ssh::save_offer::SavePrompt& prompt) {
  Json payload = Json::object();
  payload["serverId"] = prompt.server_id;
  payload["serverName"] = prompt.server_name;
  payload["host"] = prompt.host;
  payload["port"] = prompt.port;
  payload["username"] = prompt.username;
  payload["update"] = prompt.update;
  payload["needsMaster"] = prompt.needs_master;
  payload["needsMasterSetup"] = prompt.needs_master_setup;
  // The offer runs on its own thread already; the stop withdraws it.
  const std::string id = prompts::new_id();
  auto question = core_->prompts.open_in(id, view_of(window_), "vault:savePrompt", std::move(payload));
  if (!question) return std::nullopt;
  // Declared after question and id, so it is destroyed before them and can't run with an id that
  // is gone.
  std::stop_callback withdraw(stop_, [&] { core_->prompts.withdraw(view_of(window_), "vault:savePrompt", id); });
  return read_save(question->wait(prompts::Prompts::Clock::now() + kSavePromptTimeout));
}

void ApiEnv::never_ask(const orv_store::servers::ServerEntry& server) {
  std::optional<Json> record;
  {
    auto servers = core_->servers.lock();
    // Copied out because found points into the store, which is guarded only while the lock is
    // held.
    if (const auto* found = servers->get_server(server.id())) record = found->json();
  }
  if (!record) return;
  (*record)["savePassword"] = "never";
  std::optional<Json> tree;
  {
    // The lock is released before the event is sent, so a listener that reads the server list
    // isn't blocked by it. A failed save sends no event.
    auto servers = core_->servers.lock();
    auto saved = servers->save_server(*record);
    if (!saved) return;
    tree = saved->to_json();
  }
  std::vector<Json> args;
  args.push_back(std::move(*tree));
  core_->sink->emit("servers:changed", std::move(args));
}

void emit_notice(Core& core, const std::optional<std::string>& window, std::string_view conn_id,
                 records::NoticeKind kind, std::optional<std::string> detail) {
  Json body = Json::object();
  body["sessionId"] = conn_id;
  body["code"] = records::notice_label(kind);
  if (detail) body["detail"] = std::move(*detail);
  std::vector<Json> args;
  args.push_back(std::move(body));
  emit(core, window, "auth:notice", std::move(args));
}

// Positional arguments, unlike the object of emit_notice: [conn_id, stage], or [conn_id, stage,
// detail] when there is a detail.
void emit_progress(Core& core, const std::optional<std::string>& window, std::string_view conn_id,
                   records::ProgressStage stage, std::optional<std::string> detail) {
  std::vector<Json> args;
  args.emplace_back(conn_id);
  args.emplace_back(records::stage_label(stage));
  if (detail) args.emplace_back(std::move(*detail));
  emit(core, window, "connect:progress", std::move(args));
}

namespace {

// Argument 0 is the id the question was opened under. Without it the reply is an error and no
// question is answered.
Reply deliver(prompts::Prompts& prompts, const Args& args, Json value) {
  auto id = args.string(0);
  if (!id) return std::unexpected(id.error());
  prompts.answer(*id, std::move(value));
  return Json();
}

// The null is static because a reference is returned. A missing argument thus reads like an
// explicit null, which the readers above treat as no answer.
const Json& arg_or_null(const Args& args, std::size_t i) {
  static const Json null;
  return i < args.size() ? args.at(i) : null;
}

}  // namespace

// Reduced to a boolean before delivery: anything but true is passed on as a refusal.
Reply host_key_answer(prompts::Prompts& prompts, const Args& args) {
  const bool trust = read_answer_true(arg_or_null(args, 1));
  return deliver(prompts, args, trust);
}

// Passed on as it came; read_password checks the type once the waiting thread wakes.
Reply password_answer(prompts::Prompts& prompts, const Args& args) {
  return deliver(prompts, args, arg_or_null(args, 1));
}

Reply passphrase_answer(prompts::Prompts& prompts, const Args& args) {
  return deliver(prompts, args, arg_or_null(args, 1));
}

// Rebuilds the answer from known fields instead of passing the page's object on.
// {"answer":"later","masterPassword":"x"} becomes {"answer":"once"}: an unknown answer falls back
// to "once" and its passwords are dropped. With a known answer, the two password fields are kept
// if they are strings, and other keys are left out.
Reply save_prompt_answer(prompts::Prompts& prompts, const Args& args) {
  const Json& given = arg_or_null(args, 1);
  Json out = Json::object();
  const auto answer = given.is_object() ? given.find("answer") : given.end();
  if (given.is_object() && answer != given.end() && answer->is_string() &&
      (*answer == "never" || *answer == "save" || *answer == "once")) {
    out["answer"] = *answer;
    for (const char* key : {"masterPassword", "newMasterPassword"}) {
      const auto it = given.find(key);
      if (it != given.end() && it->is_string()) out[key] = *it;
    }
  } else {
    out["answer"] = "once";
  }
  return deliver(prompts, args, std::move(out));
}

}  // namespace orv_api::ssh
