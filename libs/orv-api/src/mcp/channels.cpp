// The "mcp:" channels the service answers: the status, the user's switch,
// the stop-all latch, paused sessions, the notice, the clients and their
// scopes, pairing, the inbox, the AI tools' paths and the bridge copy.
// Channels not listed here go on to the next service.
#include "orv_api/mcp/ipc.hpp"
#include "orv_api/mcp/paths.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_core/envvar.hpp"
#include "orv_i18n/message.hpp"
#include "orv_mcp/bridge_install.hpp"

namespace orv_api::mcp {
namespace {

// Anything but the boolean true reads as false, so a malformed argument switches off, resumes or
// hides rather than the reverse.
bool flag_at(const Args& args, std::size_t i) {
  const Json& v = args.at(i);
  return v.is_boolean() && v.get<bool>();
}


}  // namespace

// Applies a change to the "ai" part of the settings. The change works on a copy taken inside the
// update, so the other settings and untouched "ai" keys are written back as they were. Listeners
// hear of the new settings just when the save succeeded.
std::expected<void, ApiError> McpService::update_ai(const std::function<void(Json&)>& change) {
  auto saved = core_->settings.update([&](const orv_store::settings::AppSettings& current) {
    Json document = current.serialize();
    // A missing or malformed "ai" value becomes an empty object, so the change functions can index
    // it by key.
    Json ai = current.ai && current.ai->is_object() ? *current.ai : Json::object();
    change(ai);
    document["ai"] = std::move(ai);
    return document;
  });
  if (!saved) return std::unexpected(failed(saved.error()));
  core_->sink->emit("settings:changed", {saved->serialize()});
  return {};
}

// Writes the user's switch and then brings the service in line with it. Turning on is refused
// before anything is written if the policy or the AI settings say no; turning off has no such test
// and also removes the bridge copy.
Json McpService::set_enabled(bool on) {
  if (on) {
    const Json policy = policy_info();
    // An explicit false refuses; a missing key does not.
    if (auto it = policy.find("enabled"); it != policy.end() && *it == false) {
      return ipc::fail("policy", orv_i18n::Msg("be.api.mcp.policyOff").render());
    }
    const Json ai = ai_settings();
    if (auto it = ai.find("enabled"); it != ai.end() && *it == false) {
      return ipc::fail("policy", orv_i18n::Msg("be.api.mcp.aiOffCannotEnable").render());
    }
  }
  auto written = update_ai([on](Json& ai) {
    if (!ai.contains("mcp")) ai["mcp"] = Json::object();
    if (ai["mcp"].is_object()) ai["mcp"]["enabled"] = on;
  });
  if (!written) return ipc::fail("internal", written.error().message);
  // Runs after the setting is saved, so the service is brought in line with the new value.
  reconcile();
  if (on) {
    // The setting is already saved at this point, and another block is still reported as a
    // failure. The stop-all latch is passed over: the switch may be on while it holds, and
    // "mcp:rearm" is what lifts it.
    if (auto blocked = block(); blocked && blocked->reason != "stopAll") {
      return ipc::fail("policy", blocked->message);
    }
  } else {
    {
      std::lock_guard lock(problem_mu_);
      bridge_problem_.reset();
    }
    bool known = false;
    {
      // The flag is copied out so that the mutex is not held while files are deleted.
      std::lock_guard lock(source_mu_);
      known = bridge_source_.has_value();
    }
    const auto home = orv_mcp::bridge_install::data_home(orv_core::Platform::Linux, orv_core::envvar::process_env);
    // The directory is removed just when a bridge source is known, as install_bridge could not
    // otherwise be expected to bring the copy back. The error_code overload keeps a failed removal
    // from throwing, and switching off still succeeds.
    if (known && home) {
      std::error_code ec;
      std::filesystem::remove_all(orv_mcp::bridge_install::bridge_dir(*home), ec);
    }
  }
  emit_state();
  return ipc::ok();
}

Json McpService::rename(const std::string& id, const std::string& name) {
  auto renamed = registry_->rename(id, name);
  if (!renamed) {
    switch (renamed.error().kind) {
      case registry::RegErrorKind::NameTaken:
        return ipc::fail("internal", orv_i18n::Msg("be.api.mcp.nameTaken").render());
      case registry::RegErrorKind::BadName:
        return ipc::fail("internal", orv_i18n::Msg("be.api.mcp.badName").render());
      // Every other registry error is answered as an unknown client.
      default:
        return ipc::fail("unknown", orv_i18n::Msg("be.api.mcp.clientUnknown").render());
    }
  }
  {
    // emit_clients works on state_, so the lock is held for the call and released before the audit
    // record is written.
    auto held = lock();
    emit_clients(state_);
  }
  Json detail = Json::object();
  detail["kind"] = "rename";
  detail["clientId"] = id;
  audit(orv_core::audit::Level::Info, "mcp.client.change", std::move(detail));
  return ipc::ok();
}

// Starts a key change for a client. The new secret is kept in the shared state and is not part of
// the answer to the caller.
Json McpService::rotate(const std::string& id) {
  auto secret = registry_->rotate_begin(id);
  if (!secret) return ipc::fail("unknown", orv_i18n::Msg("be.api.mcp.clientUnknown").render());
  auto held = lock();
  // A second rotation replaces the secret still waiting from the first, so the one kept is the one
  // the registry issued last.
  state_.rotations.insert_or_assign(id, std::move(*secret));
  emit_clients(state_);
  return ipc::ok();
}

// Tells three outcomes apart: an empty optional passes the channel on, an unexpected value reports
// malformed arguments, and a refusal by the service is an ordinary reply built with ipc::fail.
std::optional<Reply> McpService::call(std::string_view, std::string_view channel, const Args& args) {
  if (channel == "mcp:status") return status();
  if (channel == "mcp:setEnabled") return set_enabled(flag_at(args, 0));
  if (channel == "mcp:recopyBridge") {
    // install_bridge returns the problem's text, or nothing on success. The state is sent out in
    // both cases.
    auto failed_copy = install_bridge();
    emit_state();
    return failed_copy ? ipc::fail("internal", *failed_copy) : ipc::ok();
  }
  if (channel == "mcp:registerHints") return paths::register_hints(orv_core::envvar::process_env);
  if (channel == "mcp:clients") {
    auto held = lock();
    return clients_for(state_);
  }
  if (channel == "mcp:stopAll") {
    stop_all();
    // A JSON null still counts as an answer; it must not be confused with the empty optional at
    // the end.
    return Json(nullptr);
  }
  if (channel == "mcp:rearm") {
    // The latch is lowered first, so that reconcile and the state sent out both come after the
    // change.
    latched_.store(false);
    reconcile();
    emit_state();
    return Json(nullptr);
  }
  if (channel == "mcp:pauseServer") {
    auto session = args.string(0);
    if (!session) return std::unexpected(session.error());
    auto held = lock();
    // True pauses the session and anything else resumes it. Pausing twice or resuming a session
    // that was not paused changes nothing.
    if (flag_at(args, 1)) {
      state_.paused.emplace(*session);
    } else {
      state_.paused.erase(std::string(*session));
    }
    return Json(nullptr);
  }
  if (channel == "mcp:rename") {
    auto id = args.string(0);
    if (!id) return std::unexpected(id.error());
    auto name = args.string(1);
    if (!name) return std::unexpected(name.error());
    return rename(std::string(*id), std::string(*name));
  }
  if (channel == "mcp:rotate") {
    auto id = args.string(0);
    if (!id) return std::unexpected(id.error());
    return rotate(std::string(*id));
  }
  if (channel == "mcp:pairSubmitCode") {
    auto id = args.string(0);
    if (!id) return std::unexpected(id.error());
    auto code = args.string(1);
    if (!code) return std::unexpected(code.error());
    return pair_submit_code(std::string(*id), *code);
  }
  if (channel == "mcp:pairAllow") {
    auto request = args.object(0);
    if (!request) return std::unexpected(request.error());
    return pair_allow(**request);
  }
  if (channel == "mcp:pairDeny") {
    auto id = args.string(0);
    if (!id) return std::unexpected(id.error());
    pair_deny(std::string(*id));
    return Json(nullptr);
  }
  if (channel == "mcp:setScope") {
    auto id = args.string(0);
    if (!id) return std::unexpected(id.error());
    return set_scope(std::string(*id), args.at(1));
  }
  if (channel == "mcp:stopClient") {
    auto id = args.string(0);
    if (!id) return std::unexpected(id.error());
    stop_client(std::string(*id));
    return Json(nullptr);
  }
  if (channel == "mcp:revoke") {
    auto id = args.string(0);
    if (!id) return std::unexpected(id.error());
    revoke(std::string(*id), "user");
    return Json(nullptr);
  }
  if (channel == "mcp:revokeAll") {
    revoke_all();
    return Json(nullptr);
  }
  if (channel == "mcp:inbox") {
    auto held = lock();
    return state_.inbox.snapshot();
  }
  if (channel == "mcp:cardShown") {
    auto id = args.string(0);
    if (!id) return std::unexpected(id.error());
    card_shown(std::string(*id), flag_at(args, 1));
    return Json(nullptr);
  }
  if (channel == "mcp:deny") {
    auto id = args.string(0);
    if (!id) return std::unexpected(id.error());
    // The note is passed as raw JSON because deny treats any non-string as no note.
    return deny(std::string(*id), args.at(1));
  }
  // These two take the raw value and read its fields leniently, so a malformed request is answered
  // as a failed decision and not as an argument error.
  if (channel == "mcp:approve") return approve(args.at(0));
  if (channel == "mcp:edit") return decide_edit(args.at(0));
  if (channel == "mcp:continueConnection") {
    auto id = args.string(0);
    if (!id) return std::unexpected(id.error());
    return continue_connection(std::string(*id));
  }
  if (channel == "mcp:cliDetect") return cli_detect();
  if (channel == "mcp:cliSetPath") {
    auto kind = args.string(0);
    if (!kind) return std::unexpected(kind.error());
    auto answer = cli_set_path(*kind, args.at(1));
    if (!answer) return std::unexpected(answer.error());
    return std::move(*answer);
  }
  if (channel == "mcp:ackNotice") {
    auto written = update_ai([](Json& ai) {
      // A malformed value is replaced by an object, while acknowledgements already stored under
      // other keys stay.
      if (!ai.contains("notices") || !ai["notices"].is_object()) ai["notices"] = Json::object();
      ai["notices"]["mcp"] = 1;
    });
    if (!written) return std::unexpected(written.error());
    emit_state();
    return Json(nullptr);
  }
  return std::nullopt;
}

}  // namespace orv_api::mcp
