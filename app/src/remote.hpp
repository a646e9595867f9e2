// The three commands of the remote-desktop view, beside "ipc": frames go to
// the page as a byte stream (remote_attach), viewer input comes as a raw
// request body with the session id in a header (remote_send), and the page
// tells how many frame bytes it has consumed (remote_ack). Screen data and
// input never pass through JSON.
//
// The frame stream is a sequence of messages, each a 4-byte big-endian
// length followed by that many bytes; one empty message is written as soon
// as the session is bound, so that the page's request resolves then.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "command.hpp"

namespace varnhelm {

// One frame message.
std::string frame_message(std::string_view bytes);

// Binds the session's frames to a streaming answer of `responder`; a
// failure answers the session's ApiError instead.
void remote_attach(AppState& state, std::string_view label, std::string_view session,
                   std::shared_ptr<Responder> responder);

// Hands the body to the session, after checking the session header (present,
// tabs and visible ASCII only) and that the body is raw bytes.
std::optional<orv_api::ApiError> remote_send(AppState& state, const Command& command);

// Raises the session's acknowledged byte count; never fails.
void remote_ack(AppState& state, std::string_view label, std::string_view session, std::uint64_t n);

}  // namespace varnhelm
