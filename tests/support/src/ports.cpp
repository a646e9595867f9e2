#include "test_support/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "test_support/process.hpp"
#include "test_support/wait.hpp"

namespace test_support {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// The inodes of the sockets listening on `port` (TCP) or bound to it (UDP),
// at the loopback address or every address, from the kernel's tables.
std::set<std::string> listening_inodes(std::uint16_t port, int type) {
  const bool udp = type == SOCK_DGRAM;
  const std::string bound_state = udp ? "07" : "0A";
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, "%04X", port);
  const std::set<std::string> addresses = {"0100007F", "00000000", "00000000000000000000000000000000",
                                           "0000000000000000FFFF00000100007F"};
  std::set<std::string> inodes;
  const auto tables = udp ? std::array{"/proc/net/udp", "/proc/net/udp6"} : std::array{"/proc/net/tcp", "/proc/net/tcp6"};
  for (const char* table : tables) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.find(':');
      if (state != bound_state || colon == std::string::npos || local.substr(colon + 1) != port_hex) continue;
      if (addresses.contains(local.substr(0, colon))) inodes.insert(inode);
    }
  }
  return inodes;
}

// A port of 127.0.0.1 the system just gave a socket of `type` bound to port
// 0, released again; 0 when none could be bound.
std::uint16_t system_port(int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a = loopback(0);
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port = bound_port(fd);
  ::close(fd);
  return port;
}

// Whether a socket of `type` can be bound to 127.0.0.1:`port` now.
bool bindable(std::uint16_t port, int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a = loopback(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return bound;
}

// The lowest port the system picks on its own (for a bind to port 0 and for
// outgoing connections), from its settings.
std::uint16_t system_range_start() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  in >> low;
  return in && low <= 65535 ? static_cast<std::uint16_t>(low) : 0;
}

}  // namespace

std::uint16_t free_port(int type) {
  // Taken below the range the system picks ports from: a peer of another
  // test that binds port 0 meanwhile, as most do, is never given this one,
  // which a port the system picked and released could be.
  constexpr std::uint16_t kLowest = 10000;
  static const std::uint16_t range_start = system_range_start();
  if (range_start > kLowest + 1000) {
    thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<unsigned> pick(kLowest, range_start - 1u);
    for (int attempt = 0; attempt < 64; ++attempt) {
      const auto port = static_cast<std::uint16_t>(pick(random));
      if (bindable(port, type)) return port;
    }
  }
  return system_port(type);
}

bool tcp_open(std::uint16_t port) {
  const int fd = connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool listens(pid_t pid, std::uint16_t port, int type) {
  const auto inodes = listening_inodes(port, type);
  if (inodes.empty()) return false;
  // The process may end while its descriptors are read: that reads as not listening.
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
    if (link_ec || !target.starts_with("socket:[") || !target.ends_with(']')) continue;
    if (inodes.contains(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

bool comes_up_on(Process& server, std::uint16_t port, std::chrono::milliseconds limit) {
  return eventually([&] { return listens(server.pid(), port) || server.exited(); }, limit) && server.running() &&
         listens(server.pid(), port);
}

int listen_loopback(std::uint16_t& port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  port = bound_port(fd);
  return fd;
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0) {
    port_ = bound_port(fd_);
  }
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace test_support
