/*
 * Parses an event's argument text and passes the array on to emit; text that is not a JSON array
 * is logged and dropped.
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

}  // namespace orv_api
