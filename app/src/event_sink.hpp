// The back end's event sink over the window framework: each event is handed
// to the window's event stream where its page has opened one, else to the
// framework's delivery, and the call returns; a refused event is logged
// (target "ipc") and dropped.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "event_streams.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_core/json.hpp"
#include "window_system.hpp"

namespace varnhelm {

class WindowEventSink final : public orv_api::EventSink {
 public:
  // The streams must outlive the sink.
  explicit WindowEventSink(EventStreams& streams) : streams_(streams) {}
  // Scripts only: no page can open a stream to this sink. The framework
  // must outlive the sink.
  explicit WindowEventSink(WindowSystem& windows)
      : owned_(std::make_unique<EventStreams>(windows)), streams_(*owned_) {}

  void emit(std::string_view event, std::vector<orv_core::Json> args) override;
  void emit_to(std::string_view window, std::string_view event, std::vector<orv_core::Json> args) override;
  void emit_json(std::string_view event, std::string args_json) override;
  void emit_texts(std::string_view event, std::vector<orv_api::JsonText> args) override;

 private:
  std::unique_ptr<EventStreams> owned_;
  EventStreams& streams_;
};

// The payload of an event: its positional arguments as one JSON array.
orv_core::Json event_payload(std::vector<orv_core::Json> args);

}  // namespace varnhelm
