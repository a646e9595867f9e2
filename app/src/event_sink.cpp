#include "event_sink.hpp"

#include "orv_diag/log.hpp"

namespace varnhelm {

orv_core::Json event_payload(std::vector<orv_core::Json> args) {
  orv_core::Json payload = orv_core::Json::array();
  for (auto& arg : args) payload.push_back(std::move(arg));
  return payload;
}

void WindowEventSink::emit(std::string_view event, std::vector<orv_core::Json> args) {
  if (auto sent = streams_.emit(event, event_payload(std::move(args))); !sent) {
    orv_diag::warn("ipc", "emit failed", {{"channel", event}, {"error", sent.error()}});
  }
}

void WindowEventSink::emit_to(std::string_view window, std::string_view event, std::vector<orv_core::Json> args) {
  if (auto sent = streams_.emit_to(window, event, event_payload(std::move(args))); !sent) {
    orv_diag::warn("ipc", "emit_to failed", {{"window", window}, {"channel", event}, {"error", sent.error()}});
  }
}

void WindowEventSink::emit_json(std::string_view event, std::string args_json) {
  if (auto sent = streams_.emit_json(event, std::make_shared<const std::string>(std::move(args_json))); !sent) {
    orv_diag::warn("ipc", "emit failed", {{"channel", event}, {"error", sent.error()}});
  }
}

void WindowEventSink::emit_texts(std::string_view event, std::vector<orv_api::JsonText> args) {
  if (auto sent = streams_.emit_texts(event, std::move(args)); !sent) {
    orv_diag::warn("ipc", "emit failed", {{"channel", event}, {"error", sent.error()}});
  }
}

}  // namespace varnhelm
