// One provider exchange fed through the provider's stream decoder, and the
// error a caller reports for the way an exchange ended.
#pragma once

#include <functional>
#include <optional>

#include "orv_ai/http.hpp"
#include "orv_ai/provider.hpp"
#include "orv_ai/types.hpp"

namespace orv_api::ai::run {

using Sink = std::function<void(orv_ai::StreamEvent)>;

// Blocks until the exchange ends; `sink` is called on this thread, in order.
orv_ai::http::End pump(orv_ai::http::Session& session, const orv_ai::http::Request& request,
                       orv_ai::ProviderKind kind, const Sink& sink);

// Nothing for a normal finish and for a cancel. A refused request that
// carried no key (`key_sent` false) says that none is saved, not that the
// key is wrong.
std::optional<orv_ai::AiError> error_of_end(const orv_ai::http::End& end, bool key_sent);

// Whether the credentials hold a key the request carries.
bool carries_key(const orv_ai::provider::Secrets& secrets);

}  // namespace orv_api::ai::run
