/*
 * Runs one model request over HTTP and lets another thread cancel it. `turn` loads the
 * credentials, builds the request, checks its address against the policy, opens a session and
 * pumps events to the caller; a failure on the way comes back as an error. `cancelled_` and the
 * mutex-guarded `handle_` are shared with `cancel`. Neither method clears the flag, so a later
 * turn on the same object returns at once, without events or an error.
 */
#include "orv_api/ai/agent/ports.hpp"

#include "orv_ai/netrules.hpp"
#include "orv_ai/provider.hpp"
#include "orv_api/ai/pump.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"

namespace orv_api::ai::agent::ports {

std::expected<void, orv_ai::AiError> HttpModel::turn(const orv_ai::ChatRequest& request, const EventFn& on_event) {
  if (cancelled_.load()) return {};
  const auto rules = ai_->core()->policy->ai_rules();
  // The credentials wipe themselves when this turn ends, on every path.
  auto credentials = ai_->load_secrets(profile_);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  auto built = orv_ai::provider::build_chat_req(profile_.cfg(), request, credentials->secrets);
  if (!built) return std::unexpected(std::move(built.error()));
  if (auto checked = orv_ai::netrules::check_endpoint(built->url, rules.allow_insecure_http != false); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto options = profiles::conn_opts(profile_, credentials->proxy_password);
  if (!options) return std::unexpected(std::move(options.error()));
  auto session = orv_ai::http::Session::make(std::move(*options), built->url);
  if (!session) return std::unexpected(std::move(session.error()));
  {
    std::lock_guard lock(handle_mu_);
    handle_ = session->handle();
    // A cancel between the first check and the store.
    if (cancelled_.load()) handle_->cancel();
  }
  const auto ended = run::pump(*session, *built, profile_.kind, on_event);
  {
    std::lock_guard lock(handle_mu_);
    handle_.reset();
  }
  if (auto error = run::error_of_end(ended, run::carries_key(credentials->secrets))) {
    return std::unexpected(std::move(*error));
  }
  return {};
}

void HttpModel::cancel() {
  // The flag is set before the lock is taken. Either `turn` sees it right after storing its
  // handle, or the handle is already stored and is cancelled here.
  cancelled_.store(true);
  std::lock_guard lock(handle_mu_);
  if (handle_) handle_->cancel();
}

}  // namespace orv_api::ai::agent::ports
