/*
 * Moves remote-desktop bytes between a page's requests and the session behind state.api. An attach
 * wraps its responder in a FrameWire shared by the frame callback and remote_attach, so the
 * request is answered by one stream or one error. Input is checked and handed on as raw bytes, and
 * acknowledgements pass straight through.
 */
#include "remote.hpp"

#include <algorithm>
#include <mutex>

#include "orv_core/jsjson.hpp"
#include "orv_i18n/message.hpp"

namespace varnhelm {

namespace {

orv_api::ApiError failed(std::string_view key) { return orv_api::ApiError::failed(orv_i18n::Msg(key).render()); }

// An empty value passes too, since all_of holds when there is nothing to test.
bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

// The stream answer of one attach, opened by the first frame or by a
// successful bind, whichever comes first.
class FrameWire {
 public:
  explicit FrameWire(std::shared_ptr<Responder> responder) : responder_(std::move(responder)) {}

  bool send(std::string_view bytes) {
    std::lock_guard lock(mu_);
    return open_locked() && writer_->write(frame_message(bytes));
  }

  void open() {
    std::lock_guard lock(mu_);
    open_locked();
  }

  // The bind failed: the error answers the request unless frames already went.
  void fail(const orv_api::ApiError& error) {
    std::lock_guard lock(mu_);
    // A responder still held means that nothing has claimed the request, so the error can be its
    // whole answer. Dropping it afterwards keeps a late frame from opening a stream on an answered
    // request.
    if (responder_) {
      responder_->reply(500, orv_core::jsjson::to_js_compact(error.to_json()));
      responder_.reset();
    } else if (writer_) {
      writer_->close();
    }
  }

 private:
  // Call with mu_ held. The responder is given up on the first try, even if no writer comes of it
  // or the empty message cannot be written; later calls then find neither and return false.
  bool open_locked() {
    if (!writer_ && responder_) {
      writer_ = responder_->stream("application/octet-stream");
      responder_.reset();
      if (writer_ && !writer_->write(frame_message({}))) writer_.reset();
    }
    return writer_ != nullptr;
  }

  std::mutex mu_;
  std::shared_ptr<Responder> responder_;
  std::unique_ptr<StreamWriter> writer_;
};

}  // namespace

std::string frame_message(std::string_view bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  std::string out;
  out.reserve(4 + bytes.size());
  // Highest byte first: 300 bytes are announced as 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  out.append(bytes);
  return out;
}

void remote_attach(AppState& state, std::string_view label, std::string_view session,
                   std::shared_ptr<Responder> responder) {
  auto wire = std::make_shared<FrameWire>(std::move(responder));
  // The callback holds its own share of the wire, because frames may come after this function has
  // returned.
  auto error = state.api->remote_stream(label, session, [wire](std::string_view bytes) { return wire->send(bytes); });
  if (error) {
    wire->fail(*error);
  } else {
    wire->open();
  }
}

std::optional<orv_api::ApiError> remote_send(AppState& state, const Command& command) {
  const auto session = command.header("x-remote-session");
  if (!session || !is_header_text(*session)) return failed("be.desktop.main.noSessionId");
  if (command.json_body()) return failed("be.desktop.main.bytesRequired");
  return state.api->remote_input(command.window, *session, command.body);
}

void remote_ack(AppState& state, std::string_view label, std::string_view session, std::uint64_t n) {
  state.api->remote_ack(label, session, n);
}

}  // namespace varnhelm
