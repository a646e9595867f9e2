// A value behind its own mutex, reached only through a lock held for one short
// access.
#pragma once

#include <mutex>
#include <utility>

namespace orv_api {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(std::mutex& mu, T& value) : lock_(mu), value_(value) {}
    T* operator->() { return &value_; }
    T& operator*() { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  template <class... A>
  explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}

  Lock lock() { return Lock(mu_, value_); }

 private:
  std::mutex mu_;
  T value_;
};

}  // namespace orv_api
