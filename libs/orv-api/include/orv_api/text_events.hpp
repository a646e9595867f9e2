// Event sinks that send arguments already written as JSON text without
// copying them. A long text (the transfer list: megabytes, up to ten times a
// second) is shared read-only with the sink until it has been written, so
// that its writer can fill the same buffer again afterwards.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv_api {

using JsonText = std::shared_ptr<const std::string>;

class TextEventSink {
 public:
  virtual ~TextEventSink() = default;
  // As EventSink::emit_json, with the text of each argument; never blocks
  // on a page. The sink lets each text go once it is written or dropped.
  virtual void emit_texts(std::string_view event, std::vector<JsonText> args) = 0;
};

}  // namespace orv_api
