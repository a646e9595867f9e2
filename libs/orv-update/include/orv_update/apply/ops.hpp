// The installer mode's system actions behind one interface, so that its run
// can be exercised with substitutes: waiting for the application's lock,
// running a setup program, starting the new version, pausing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "orv_core/unique_fd.hpp"

namespace orv_update::apply {

// The application's lock: an exclusive flock on "app.lock", held from the
// preparation until the application's process ends. The descriptor is
// close-on-exec, so no program the application starts later keeps it.
std::expected<orv_core::UniqueFd, std::error_code> open_lock_file(const std::filesystem::path& path);
// Whether another holder had the lock (EWOULDBLOCK) or it failed otherwise.
std::expected<void, std::error_code> take_lock(int fd);

// A started program being watched.
class Running {
 public:
  virtual ~Running() = default;
  // True once it ended, and when asking fails.
  virtual bool exited() = 0;
  // Ends it and waits until it has.
  virtual void kill() = 0;
};

class Ops {
 public:
  virtual ~Ops() = default;
  virtual bool wait_unlocked(const std::filesystem::path& lock, std::chrono::milliseconds limit) = 0;
  virtual std::expected<std::int32_t, std::error_code> run_setup(const std::filesystem::path& setup,
                                                                 const std::filesystem::path& install_dir) = 0;
  // The program gets the result file's path in VARNHELM_UPDATE_RESULT.
  virtual std::expected<std::unique_ptr<Running>, std::error_code> launch(const std::filesystem::path& program,
                                                                          const std::vector<std::string>& args,
                                                                          const std::filesystem::path& result) = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// A child process. Releasing it leaves the process running; it is reaped in
// the background once it ends.
class Child final : public Running {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() override;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool exited() override;
  void kill() override;

 private:
  pid_t pid_;
  bool reaped_ = false;
};

class SystemOps final : public Ops {
 public:
  bool wait_unlocked(const std::filesystem::path& lock, std::chrono::milliseconds limit) override;
  std::expected<std::int32_t, std::error_code> run_setup(const std::filesystem::path& setup,
                                                         const std::filesystem::path& install_dir) override;
  std::expected<std::unique_ptr<Running>, std::error_code> launch(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& args,
                                                                  const std::filesystem::path& result) override;
  void sleep(std::chrono::milliseconds duration) override;
};

}  // namespace orv_update::apply
