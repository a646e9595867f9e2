// The back end's event sink over the window framework: each event is handed
// to the framework's delivery and the call returns; a refused event is
// logged (target "ipc") and dropped.
#pragma once

#include <string_view>
#include <vector>

#include "orv_api/event_sink.hpp"
#include "orv_core/json.hpp"
#include "window_system.hpp"

namespace varnhelm {

class WindowEventSink final : public orv_api::EventSink {
 public:
  // The framework must outlive the sink.
  explicit WindowEventSink(WindowSystem& windows) : windows_(windows) {}

  void emit(std::string_view event, std::vector<orv_core::Json> args) override;
  void emit_to(std::string_view window, std::string_view event, std::vector<orv_core::Json> args) override;

 private:
  WindowSystem& windows_;
};

// The payload of an event: its positional arguments as one JSON array.
orv_core::Json event_payload(std::vector<orv_core::Json> args);

}  // namespace varnhelm
