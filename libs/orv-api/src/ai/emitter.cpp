/*
 * Gathers streamed text for one request and sends it to a window as numbered "ai:stream" events.
 * push only collects, flush_due sends once kFlushAfter has passed, and event sends the waiting
 * text before its own event, so the order holds. All three take mu_; the _locked methods need it
 * held already.
 */
#include "orv_api/ai/emitter.hpp"

#include "orv_api/event_sink.hpp"

namespace orv_api::ai::run {

using orv_core::Json;

Emitter::Emitter(std::shared_ptr<EventSink> sink, std::string window, std::string request_id,
                 std::string conversation_id)
    : sink_(std::move(sink)),
      window_(std::move(window)),
      request_id_(std::move(request_id)),
      conversation_id_(std::move(conversation_id)),
      last_flush_(Clock::now()) {}

void Emitter::push(bool thinking, std::string_view text) {
  std::lock_guard lock(mu_);
  // Two thinking pushes and then a text push leave two chunks, in that order.
  if (!pending_.empty() && pending_.back().thinking == thinking) {
    pending_.back().text.append(text);
  } else {
    pending_.push_back({thinking, std::string(text)});
  }
}

void Emitter::flush_due() {
  std::lock_guard lock(mu_);
  const auto now = Clock::now();
  // A clock reading earlier than the last flush also waits.
  if (pending_.empty() || now < last_flush_ || now - last_flush_ < kFlushAfter) return;
  flush_locked();
}

void Emitter::event(std::string_view kind, const Json& fields) {
  std::lock_guard lock(mu_);
  flush_locked();
  emit_locked(kind, fields);
}

void Emitter::flush_locked() {
  auto chunks = std::move(pending_);
  pending_.clear();
  for (auto& chunk : chunks) {
    Json fields = Json::object();
    fields["text"] = std::move(chunk.text);
    emit_locked(chunk.thinking ? "thinking" : "text", fields);
  }
  last_flush_ = Clock::now();
}

void Emitter::emit_locked(std::string_view kind, const Json& fields) {
  Json event = Json::object();
  event["requestId"] = request_id_;
  event["conversationId"] = conversation_id_;
  event["seq"] = seq_++;
  event["kind"] = std::string(kind);
  if (fields.is_object()) {
    // Copied last, so a field named like one above replaces it.
    for (const auto& [key, value] : fields.items()) event[key] = value;
  }
  std::vector<Json> args;
  args.push_back(std::move(event));
  sink_->emit_to(window_, "ai:stream", std::move(args));
}

}  // namespace orv_api::ai::run
