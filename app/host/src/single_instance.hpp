// One running instance per user and name: the first start holds a lock file
// and listens on a Unix socket beside it, in the user's runtime folder; a
// later start connects, hands over its arguments and working folder, and
// ends. Only connections of the same user are heard.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnhelm::host {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  enum class Role { Primary, Secondary, Alone };

  // Secondary: the running instance took the handover. Alone: no instance
  // could be reached or become the running one (no runtime folder); the
  // program runs without the check.
  static SingleInstance acquire(std::string_view name, const Handover& handover);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  SingleInstance(const SingleInstance&) = delete;
  ~SingleInstance();

  Role role() const { return role_; }
  // The listening socket of the primary, or -1.
  int listen_fd() const { return listen_fd_; }
  // Takes one pending connection: its handover, or nothing for a stranger
  // or a broken message.
  std::optional<Handover> accept_one() const;

  // The folder of the lock and the socket.
  static std::optional<std::filesystem::path> runtime_dir();

 private:
  SingleInstance(Role role, int lock_fd, int listen_fd, std::filesystem::path socket);

  Role role_;
  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_;
};

}  // namespace varnhelm::host
