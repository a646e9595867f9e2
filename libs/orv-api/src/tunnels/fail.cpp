#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <expected>
#include <system_error>

#include "orv_api/tunnels/fail.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/failure.hpp"

namespace orv_api::tunnels {

namespace {

using orv_ssh::forward::BindError;

bool is_localhost(std::string_view host) {
  constexpr std::string_view kName = "localhost";
  return host.size() == kName.size() &&
         std::equal(host.begin(), host.end(), kName.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Binds and listens on each address of host:port in turn and closes the
// socket again; the port bound, or the error of the last attempt.
std::expected<std::uint16_t, std::error_code> try_listen(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0 || !found) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  std::error_code last = std::make_error_code(std::errc::invalid_argument);
  std::optional<std::uint16_t> bound;
  for (addrinfo* ai = found; ai && !bound; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = std::error_code(errno, std::system_category());
      continue;
    }
    // As a real listener would: a port in TIME_WAIT is free.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 1) == 0) {
      sockaddr_storage local{};
      socklen_t len = sizeof local;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        bound = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
      } else {
        bound = port;
      }
    } else {
      last = std::error_code(errno, std::system_category());
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (bound) return *bound;
  return std::unexpected(last);
}

BindError::Kind kind_of(const std::error_code& ec) {
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return BindError::Kind::Privileged;
  if (ec == std::errc::address_in_use) return BindError::Kind::InUse;
  return BindError::Kind::Other;
}

}  // namespace

orv_core::Json Fail::to_json() const {
  orv_core::Json out = orv_core::Json::object();
  out["ok"] = false;
  out["code"] = code;
  out["message"] = message;
  if (suggest) out["suggestPort"] = *suggest;
  return out;
}

std::string plain_host(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  if (is_localhost(host)) return "127.0.0.1";
  return std::string(host);
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::optional<std::uint16_t> suggest_port(std::string_view host, std::uint16_t port) {
  const std::string plain = plain_host(host);
  const std::uint32_t first = std::min<std::uint32_t>(port + 1u, 65535u);
  const std::uint32_t last = std::min<std::uint32_t>(port + 50u, 65535u);
  for (std::uint32_t candidate = first; candidate <= last; ++candidate) {
    if (candidate <= 1023) continue;
    if (try_listen(plain, static_cast<std::uint16_t>(candidate))) return static_cast<std::uint16_t>(candidate);
  }
  if (auto chosen = try_listen(plain, 0)) return *chosen;
  return std::nullopt;
}

Fail bind_fail(const BindError& error, std::string_view host, std::uint16_t port) {
  switch (error.kind) {
    case BindError::Kind::InUse: {
      Fail f = Fail::make("portInUse", orv_i18n::Msg("be.api.tunnels.portInUse").arg("port", port).render());
      f.suggest = suggest_port(host, port);
      return f;
    }
    case BindError::Kind::Privileged: {
      Fail f = Fail::make("permission", orv_i18n::Msg("be.api.tunnels.portPrivileged").arg("port", port).render());
      f.suggest = suggest_port(host, 8000);
      return f;
    }
    case BindError::Kind::Other:
      break;
  }
  return Fail::make("invalid", orv_i18n::Msg("be.api.tunnels.bindFailed").arg("m", error.text).render());
}

std::optional<Fail> bind_probe(std::string_view host, std::uint16_t port) {
  if (port == 0) return std::nullopt;
  auto bound = try_listen(plain_host(host), port);
  if (bound) return std::nullopt;
  const auto kind = kind_of(bound.error());
  if (kind == BindError::Kind::Other) return std::nullopt;
  return bind_fail(BindError{kind, {}}, host, port);
}

orv_core::Json check_port(std::string_view host, std::int64_t port) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!host.empty() && blank(host.front())) host.remove_prefix(1);
  while (!host.empty() && blank(host.back())) host.remove_suffix(1);
  orv_core::Json out = orv_core::Json::object();
  out["free"] = false;
  const bool bad_host = host.empty() || std::any_of(host.begin(), host.end(), [](char c) {
                          auto u = static_cast<unsigned char>(c);
                          return std::isspace(u) != 0 || u < 0x20 || u == 0x7f;
                        });
  if (bad_host || port <= 0 || port > 65535) {
    out["reason"] = "invalid";
    return out;
  }
  const auto p = static_cast<std::uint16_t>(port);
  auto bound = try_listen(plain_host(host), p);
  if (bound) return orv_core::Json{{"free", true}};
  std::optional<std::uint16_t> suggest;
  switch (kind_of(bound.error())) {
    case BindError::Kind::InUse:
      out["reason"] = "inUse";
      suggest = suggest_port(host, p);
      break;
    case BindError::Kind::Privileged:
      out["reason"] = "permission";
      suggest = suggest_port(host, 8000);
      break;
    case BindError::Kind::Other:
      out["reason"] = "invalid";
      break;
  }
  if (suggest) out["suggestPort"] = *suggest;
  return out;
}

Fail from_api(const ApiError& error) {
  if (error.code == "cancelled") {
    return Fail::make("needsInput", orv_i18n::Msg("be.api.tunnels.needsInput").render());
  }
  Fail f = Fail::make("connect", error.message);
  f.retry = orv_ssh::failure::failure_reason(error.message) == "connect";
  return f;
}

}  // namespace orv_api::tunnels
