// How the back end pushes events to the windows. The payload is the event's
// positional arguments, delivered as one JSON array. Neither operation blocks
// on the front end or reports a failure: an event is queued and the call
// returns. Implemented once by the window host; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orv_api/text_events.hpp"
#include "orv_core/json.hpp"

namespace orv_api {

class EventSink {
 public:
  virtual ~EventSink() = default;

  // To every window.
  virtual void emit(std::string_view event, std::vector<orv_core::Json> args) = 0;
  // To the window with that label only; a label without a window gets nothing.
  virtual void emit_to(std::string_view window, std::string_view event,
                       std::vector<orv_core::Json> args) = 0;
  // As emit, with the arguments already written as one JSON array, for long
  // payloads made without a tree. The window host passes the text on as it
  // is; this default parses it for sinks that only take trees.
  virtual void emit_json(std::string_view event, std::string args_json);
  // As emit_json, with the text of each argument; the sink lets each text go
  // once it is written or dropped. The window host sends them uncopied; this
  // default joins them into one array for emit_json.
  virtual void emit_texts(std::string_view event, std::vector<JsonText> args);
};

}  // namespace orv_api
