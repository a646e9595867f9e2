// Text that must not outlive its use (an Authorization value, a proxy
// password): it lives on the heap only, ends with a NUL for C interfaces, and
// is overwritten with zeros whenever it is released or replaced.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace orv_http {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text);
  Secret(const Secret& other) : Secret(other.view()) {}
  Secret& operator=(const Secret& other);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  std::string_view view() const { return {data_.get() ? data_.get() : "", size_}; }
  const char* c_str() const { return data_.get() ? data_.get() : ""; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void wipe();

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void wipe(void* data, std::size_t size);

}  // namespace orv_http
