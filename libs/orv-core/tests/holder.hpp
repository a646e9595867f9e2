// A second process that holds a data folder's lock until it is released, for
// tests that need a running instance to compete with.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "orv_core/winsys.hpp"

namespace holder {

class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& dir) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      auto lock = orv_core::winsys::lock_data_dir(dir);
      const char status = lock ? 'L' : 'E';
      (void)::write(ready[1], &status, 1);
      char byte;
      (void)::read(release[0], &byte, 1);  // returns at EOF once the parent lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char status = 0;
    const bool got = ::read(ready[0], &status, 1) == 1;
    ::close(ready[0]);
    if (!got || status != 'L') {
      finish();
      throw std::runtime_error("the helper process could not take the lock");
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { finish(); }

 private:
  void finish() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int release_ = -1;
};

}  // namespace holder
