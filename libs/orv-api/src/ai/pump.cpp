/*
 * Runs one provider request over an HTTP session, hands the decoded events to a sink as frames
 * arrive, and turns the way the session ended into an optional error. pump picks a decoder by
 * provider kind and flushes it only after a normal finish. The End it returns is the input of
 * error_of_end, which also needs the flag that carries_key works out from the loaded secrets.
 */
#include "orv_api/ai/pump.hpp"

#include "orv_ai/provider.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::ai::run {

namespace end = orv_ai::http::end;
namespace frame = orv_ai::http::frame;
using orv_ai::AiError;
using orv_ai::ErrorCode;

orv_ai::http::End pump(orv_ai::http::Session& session, const orv_ai::http::Request& request,
                       orv_ai::ProviderKind kind, const Sink& sink) {
  auto hand_on = [&](std::vector<orv_ai::StreamEvent> items) {
    for (auto& item : items) sink(std::move(item));
  };
  // Bedrock frames are decoded from raw bytes, so the session runs with true and only Bytes frames
  // are used. The other kinds run with false and use only Data frames.
  if (kind == orv_ai::ProviderKind::Bedrock) {
    orv_ai::provider::RawDecoder decoder(kind);
    auto ended = session.run(request, true, [&](const orv_ai::http::Frame& f) {
      if (const auto* b = std::get_if<frame::Bytes>(&f)) hand_on(decoder.push(b->bytes));
    });
    // The raw decoder hands out nothing more after a broken frame.
    if (std::holds_alternative<end::Finished>(ended)) hand_on(decoder.finish());
    return ended;
  }
  orv_ai::provider::Decoder decoder(kind);
  auto ended = session.run(request, false, [&](const orv_ai::http::Frame& f) {
    if (const auto* d = std::get_if<frame::Data>(&f)) hand_on(decoder.event(d->text));
  });
  if (std::holds_alternative<end::Finished>(ended)) hand_on(decoder.finish());
  return ended;
}

bool carries_key(const orv_ai::provider::Secrets& secrets) {
  // Presence is what counts: an empty string held in either field still gives true.
  return secrets.api_key.has_value() || secrets.access_key.has_value();
}

// An end other than Deadline, Status or Failed, Finished included, gives nullopt.
std::optional<AiError> error_of_end(const orv_ai::http::End& ended, bool key_sent) {
  if (const auto* d = std::get_if<end::Deadline>(&ended)) {
    AiError e;
    switch (d->phase) {
      case orv_ai::http::Phase::FirstByte:
        e = AiError::of(ErrorCode::Timeout, "be.api.ai.run.timeoutFirstByte");
        break;
      case orv_ai::http::Phase::Idle:
        e = AiError::of(ErrorCode::Timeout, "be.api.ai.run.timeoutIdle");
        break;
      case orv_ai::http::Phase::Total:
        e = AiError::of(ErrorCode::Timeout, "be.api.ai.run.timeoutTotal");
        break;
    }
    e.phase = std::string(orv_ai::http::name(d->phase));
    return e;
  }
  if (const auto* s = std::get_if<end::Status>(&ended)) {
    AiError e = orv_ai::provider::map_status(s->status, s->body, s->retry_after);
    // Without a key in the request, an Auth refusal means one is needed, not that one was wrong.
    // The HTTP status is copied over, so it stays readable on the NoKey error.
    if (!key_sent && e.code == ErrorCode::Auth) {
      AiError none = AiError::of(ErrorCode::NoKey, orv_i18n::Msg("be.api.ai.run.noKeySent").arg("status", s->status));
      none.status = e.status;
      return none;
    }
    return e;
  }
  if (const auto* f = std::get_if<end::Failed>(&ended)) return f->error;
  return std::nullopt;
}

}  // namespace orv_api::ai::run
