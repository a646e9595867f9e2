// The terminal-device link. This file speaks termios2 through the kernel's
// own structures (BOTHER takes any rate), so it must not include <termios.h>,
// whose struct of the same name differs.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <asm/termios.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_serial/link.hpp"
#include "orv_serial/reconnect.hpp"

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace orv_serial::link {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// The group of the device file, for a permission failure's advice.
std::optional<std::string> device_group(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::vector<char> buf(4096);
  struct group gr {};
  struct group* found = nullptr;
  if (::getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return std::string(found->gr_name);
}

void apply_settings(termios2& t, const SerialSettings& s) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK | IGNPAR);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD |
                                      (CBAUD << IBSHIFT));
  t.c_cflag |= CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  switch (s.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  switch (s.parity) {
    case Parity::None: break;
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
  }
  if (s.parity != Parity::None) t.c_iflag |= INPCK;
  if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
  switch (s.flow) {
    case FlowControl::None: break;
    case FlowControl::XonXoff: t.c_iflag |= IXON | IXOFF; break;
    case FlowControl::RtsCts: t.c_cflag |= CRTSCTS; break;
  }
  t.c_ispeed = s.baud;
  t.c_ospeed = s.baud;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

int poll_ms(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms < 1) return 1;
  if (ms > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(ms);
}

// The exclusive claim on the device, given back when the last handle of a
// link and its clones goes: another process may hold the terminal open too
// (a pty pair's own end), and the kernel keeps the claim until every open
// file of it is closed.
class Exclusive {
 public:
  explicit Exclusive(int fd) : fd_(fd) {}
  ~Exclusive() {
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;

 private:
  int fd_;
};

class TtyLink final : public SerialLink {
 public:
  TtyLink(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  ~TtyLink() override { ::close(fd_); }
  TtyLink(const TtyLink&) = delete;
  TtyLink& operator=(const TtyLink&) = delete;

  const std::string& name() const override { return name_; }

  std::expected<void, SerialError> reconfigure(const SerialSettings& settings) override {
    termios2 t{};
    if (::ioctl(fd_, TCGETS2, &t) != 0) return std::unexpected(SerialError::from_io(last_error()));
    apply_settings(t, settings);
    if (::ioctl(fd_, TCSETS2, &t) != 0) {
      return std::unexpected(
          SerialError::from_configure(orv_i18n::Msg("be.serial.baudFormat").render(), last_error()));
    }
    return {};
  }

  std::expected<void, std::error_code> set_read_timeout(std::chrono::milliseconds limit) override {
    read_timeout_ = std::max(limit, std::chrono::milliseconds(1));
    return {};
  }
  std::expected<void, std::error_code> set_write_timeout(std::chrono::milliseconds limit) override {
    write_timeout_ = limit;
    return {};
  }

  std::expected<void, std::error_code> set_dtr(bool on) override { return modem_bit(TIOCM_DTR, on); }
  std::expected<void, std::error_code> set_rts(bool on) override { return modem_bit(TIOCM_RTS, on); }

  std::expected<void, std::error_code> send_break(std::chrono::milliseconds length) override {
    if (::ioctl(fd_, TIOCSBRK) != 0) return std::unexpected(last_error());
    std::this_thread::sleep_for(length);
    if (::ioctl(fd_, TIOCCBRK) != 0) return std::unexpected(last_error());
    return {};
  }

  std::expected<LinkPtr, std::error_code> try_clone() const override {
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(last_error());
    auto copy = std::make_unique<TtyLink>(name_, fd);
    copy->exclusive_ = exclusive_;
    copy->read_timeout_ = read_timeout_;
    copy->write_timeout_ = write_timeout_;
    return copy;
  }

  std::expected<std::size_t, std::error_code> read(std::span<char> buffer) override {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, poll_ms(read_timeout_));
    if (r < 0) return std::unexpected(last_error());
    if (r == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
    if ((p.revents & POLLNVAL) != 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) {
      // A terminal hands out a line discipline's worth at a time: what else
      // is waiting already comes along, so fast input takes fewer rounds.
      auto got = static_cast<std::size_t>(n);
      while (got < buffer.size()) {
        const ssize_t more = ::read(fd_, buffer.data() + got, buffer.size() - got);
        if (more <= 0) break;  // nothing more yet, or an end the next read reports
        got += static_cast<std::size_t>(more);
      }
      return got;
    }
    if (n == 0) return 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A hang-up with nothing to read is the device going away.
      if ((p.revents & (POLLHUP | POLLERR)) != 0) return 0;
      return std::unexpected(std::make_error_code(std::errc::timed_out));
    }
    return std::unexpected(last_error());
  }

  std::expected<std::size_t, std::error_code> write(std::span<const char> bytes) override {
    auto deadline = std::chrono::steady_clock::now() + write_timeout_;
    for (;;) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, poll_ms(left)) < 0 && errno != EINTR) return std::unexpected(last_error());
    }
  }

 private:
  std::expected<void, std::error_code> modem_bit(int bit, bool on) {
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) return std::unexpected(last_error());
    return {};
  }

  friend std::expected<LinkPtr, SerialError> link::open(std::string_view, const SerialSettings&);

  std::string name_;
  int fd_;
  std::shared_ptr<Exclusive> exclusive_;
  std::chrono::milliseconds read_timeout_{100};
  std::chrono::milliseconds write_timeout_{200};
};

}  // namespace

std::expected<LinkPtr, SerialError> open(std::string_view name, const SerialSettings& settings) {
  const std::string path = reconnect::os_port_path(name);
  // Non-blocking so that a FIFO or a modem line without carrier never hangs
  // the open; not our controlling terminal, whatever the device is.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    auto err = last_error();
    std::optional<std::string> group;
    if (err.value() == EACCES || err.value() == EPERM) group = device_group(path);
    return std::unexpected(SerialError::from_open(name, err, std::move(group)));
  }
  auto link = std::make_unique<TtyLink>(std::string(name), fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(SerialError::from_open(name, last_error()));
  if (!S_ISCHR(st.st_mode)) return std::unexpected(SerialError::not_serial(name));
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return std::unexpected(SerialError::from_open(name, last_error()));
  // Another opener without the privilege to override it now gets EBUSY.
  if (::ioctl(fd, TIOCEXCL) != 0) return std::unexpected(SerialError::from_open(name, last_error()));
  int claim = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (claim < 0) {
    auto err = last_error();
    ::ioctl(fd, TIOCNXCL);
    return std::unexpected(SerialError::from_open(name, err));
  }
  link->exclusive_ = std::make_shared<Exclusive>(claim);
  apply_settings(t, settings);
  if (::ioctl(fd, TCSETS2, &t) != 0) return std::unexpected(SerialError::from_open(name, last_error()));
  return link;
}

}  // namespace orv_serial::link
