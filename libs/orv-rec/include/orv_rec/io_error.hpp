// The error of a failed file operation of the recorder: an errno, or one of
// the recorder's own messages (disk too slow, file not open) without one.
#pragma once

#include <string>
#include <system_error>

namespace orv_rec {

struct IoError {
  std::error_code code{};  // system category; empty for the recorder's own failures
  std::string text{};      // the message when there is no code

  static IoError from_errno(int err) { return {std::error_code(err, std::system_category()), {}}; }
  static IoError message(std::string text) { return {{}, std::move(text)}; }

  // The system's text and number, or the message.
  std::string display() const;
};

}  // namespace orv_rec
