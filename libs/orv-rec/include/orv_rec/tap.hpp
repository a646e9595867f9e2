// What every terminal (SSH, serial, local shell) reports to its recorders.
// Called from the session's threads, possibly at the same time; an
// implementation never waits for the disk inside a call.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv_rec::recorder {

class SessionTap {
 public:
  virtual ~SessionTap() = default;

  virtual void output(std::string_view text) = 0;
  virtual void input(std::string_view text) = 0;
  virtual void resize(std::uint32_t cols, std::uint32_t rows) = 0;
  // The session ended; `reason` is short English text ("app quit" at exit).
  virtual void close(std::string_view reason) = 0;
};

}  // namespace orv_rec::recorder
