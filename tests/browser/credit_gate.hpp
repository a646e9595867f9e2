// The sender's side of a byte stream's flow control: a writer may have at
// most `window` bytes that the page has not yet taken from its reader. The
// page hands bytes back (credit) as its reader consumes them; a writer that
// would go past the window waits, and stops for good once the stream is
// cancelled (the page stopped reading, or its socket went away).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace harness {

class CreditGate {
 public:
  explicit CreditGate(std::size_t window) : window_(window) {}

  // Waits until `n` more bytes fit (n <= window), then counts them as out.
  // False once the stream is cancelled; nothing is counted then.
  bool acquire(std::size_t n);
  // The page has consumed `n` bytes; more than is out is ignored.
  void grant(std::size_t n);
  void cancel();

  bool cancelled() const;
  std::size_t outstanding() const;
  std::size_t window() const { return window_; }

 private:
  const std::size_t window_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t outstanding_ = 0;
  bool cancelled_ = false;
};

}  // namespace harness
