// Opening a channel on the owner thread and waiting for the server's answer.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>

#include "loop.hpp"

namespace orv_ssh::session::detail {

// `relay_fd` >= 0 relays the channel to that socket once it is open (the
// socket is the loop's from here on, also on failure).
std::expected<std::shared_ptr<ChannelCore>, OpenFailure> open_core(
    const std::shared_ptr<Loop>& loop, Op open, int relay_fd,
    std::optional<Clock::time_point> deadline, std::stop_token stop);

}  // namespace orv_ssh::session::detail
