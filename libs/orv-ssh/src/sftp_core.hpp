// The session under SftpClient: the stream, its I/O thread and the table of
// requests waiting for their replies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "orv_ssh/sftp.hpp"
#include "sftp_codec.hpp"

struct iovec;

namespace orv_ssh::sftp::detail {

using Clock = std::chrono::steady_clock;
using ReplyFuture = std::future<Result<codec::Reply>>;

class Core {
 public:
  // Takes the socket over.
  Core(int fd, std::chrono::milliseconds idle_limit);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // INIT and VERSION on the caller's thread, then the I/O thread starts.
  // INIT, then VERSION within `limit`.
  Result<void> start(std::chrono::milliseconds limit);

  // Sends one request: `body` and then `tail` are the fields after the id
  // (a write's data goes as the tail, uncopied). A session that has ended
  // answers at once with its end.
  ReplyFuture send(std::uint8_t type, std::string_view body, std::string_view tail = {});
  // Several requests in one write: the server takes them in together and
  // answers them together, where one by one each small answer may wait for
  // the acknowledgement of the one before. Futures in the requests' order.
  struct Request {
    std::uint8_t type = 0;
    std::string_view body;
    std::string_view tail;
  };
  std::vector<ReplyFuture> send_all(std::span<const Request> requests);
  Result<codec::Reply> call(std::uint8_t type, std::string_view body) {
    return send(type, body).get();
  }
  // Ends the session with `why`: every waiting request fails with it, and so
  // does every later one.
  void end(ClientError why);
  // As end(), for the owner's own close: no failure to report.
  void close();
  bool ended() const;
  // What ended the session, unless it was the owner's close or it lives.
  std::optional<ClientError> end_cause() const;

  std::vector<std::pair<std::string, std::string>> extensions;
  std::optional<Limits> limits;
  std::size_t max_list_names = 0;
  std::size_t max_list_bytes = 0;

 private:
  void run();
  bool write_iov(::iovec* iov, std::size_t count);
  // Takes whole packets off the front of inbuf_; false when one is bad.
  bool dispatch();
  void wake();

  int fd_ = -1;
  int wake_fd_ = -1;
  const std::chrono::milliseconds idle_limit_;
  std::string inbuf_;  // the I/O thread's once it runs
  std::thread thread_;

  std::mutex send_mu_;  // one packet on the stream at a time

  mutable std::mutex mu_;
  std::map<std::uint32_t, std::promise<Result<codec::Reply>>> waiting_;
  std::uint32_t next_id_ = 1;
  std::optional<ClientError> ended_;
  bool closed_ = false;  // ended by close()
  Clock::time_point quiet_since_{};  // last arrival, or when requests began to wait
};

ClientError bad_message();

}  // namespace orv_ssh::sftp::detail
