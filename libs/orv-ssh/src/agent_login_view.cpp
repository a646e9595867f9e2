/*
 * Places a thread between libssh and the agent, joined to libssh by a socket pair. The thread
 * handles one request at a time, so each answer goes out before the next request is read. An
 * eventfd is watched in every wait and ends the service.
 */
#include "agent_login_view.hpp"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent_protocol.hpp"

namespace orv_ssh::agent {

std::unique_ptr<LoginView> LoginView::start(AgentStream agent, std::vector<Identity> ordered) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
  const int cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancel < 0) {
    ::close(sv[0]);
    ::close(sv[1]);
    return nullptr;
  }
  std::unique_ptr<LoginView> view(new LoginView(std::move(agent), std::move(ordered), sv[0], sv[1], cancel));
  // The raw pointer stays valid because the destructor joins the thread before any member goes
  // away.
  view->thread_ = std::jthread([raw = view.get()] { raw->serve(); });
  return view;
}

LoginView::LoginView(AgentStream agent, std::vector<Identity> ordered, int serve_fd, int client_fd,
                     int cancel_fd)
    : agent_(std::move(agent)),
      ordered_(std::move(ordered)),
      serve_fd_(serve_fd),
      client_fd_(client_fd),
      cancel_fd_(cancel_fd) {}

LoginView::~LoginView() {
  // Cancel, join, then close: closing first could leave the thread using a descriptor number
  // already given to something else.
  cancel();
  if (thread_.joinable()) thread_.join();
  if (client_fd_ >= 0) ::close(client_fd_);
  ::close(serve_fd_);
  ::close(cancel_fd_);
}

int LoginView::take_client_fd() {
  const int fd = client_fd_;
  // Ownership passes to the caller, so the destructor no longer closes it; a second call returns
  // -1.
  client_fd_ = -1;
  return fd;
}

void LoginView::cancel() {
  const std::uint64_t one = 1;
  // The event is never read back, so the descriptor stays readable and later waits end too.
  [[maybe_unused]] const ssize_t n = ::write(cancel_fd_, &one, sizeof one);
}

void LoginView::serve() {
  using protocol::Clock;
  const auto forever = Clock::time_point::max();
  for (;;) {
    auto request = protocol::read_frame(serve_fd_, forever, cancel_fd_);
    if (!request) break;
    std::string reply;
    // front() is valid because read_frame rejects empty frames.
    if (static_cast<std::uint8_t>(request->front()) == protocol::kRequestIdentities) {
      reply = protocol::identities_answer(ordered_);
    } else {
      if (!protocol::write_frame(agent_.fd(), *request, forever, cancel_fd_)) break;
      auto answer = protocol::read_frame(agent_.fd(), forever, cancel_fd_);
      if (!answer) break;
      reply = *std::move(answer);
    }
    if (!protocol::write_frame(serve_fd_, reply, forever, cancel_fd_)) break;
  }
  // libssh, waiting for an answer, reads the end instead.
  ::shutdown(serve_fd_, SHUT_RDWR);
}

}  // namespace orv_ssh::agent
