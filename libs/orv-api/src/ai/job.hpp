// What ai:send hands its request's worker thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "orv_ai/http.hpp"
#include "orv_api/ai/service.hpp"

namespace orv_api::ai {

struct AiService::Job {
  orv_ai::http::Request request;  // exactly the previewed messages
  std::string history_text;       // the user message as sent
  std::optional<Json> server_ref;
  orv_ai::http::Session session;
  std::shared_ptr<Req> req;
  bool full_text = false;  // the policy's auditFullText when it was sent
  orv_ai::ProviderKind kind = orv_ai::ProviderKind::OpenAi;
};

}  // namespace orv_api::ai
