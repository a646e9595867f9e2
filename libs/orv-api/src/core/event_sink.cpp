/*
 * Parses event arguments supplied as JSON text and passes the resulting array to emit; text that
 * is not an array is logged and the event dropped.
 */
#include "orv_api/event_sink.hpp"

#include "orv_diag/log.hpp"

namespace orv_api {

void EventSink::emit_json(std::string_view event, std::string args_json) {
  auto args = orv_core::json::parse(args_json);
  if (!args || !args->is_array()) {
    orv_diag::error("ipc", "an event's argument text is not a JSON array", {{"channel", event}});
    return;
  }
  emit(event, std::move(args->get_ref<orv_core::Json::array_t&>()));
}

// Each text must hold one complete JSON value, since 1,2 would count as two arguments. A null text
// drops the whole event, so later arguments never change position.
void EventSink::emit_texts(std::string_view event, std::vector<JsonText> args) {
  std::size_t size = 2 + args.size();
  for (const auto& text : args) {
    if (!text) {
      orv_diag::error("ipc", "an event argument has no text", {{"channel", event}});
      return;
    }
    size += text->size();
  }
  std::string joined;
  joined.reserve(size);
  joined += '[';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ',';
    joined += *args[i];
  }
  joined += ']';
  emit_json(event, std::move(joined));
}

}  // namespace orv_api
