// The one HTTP client: a request sent over libcurl's multi interface on the
// caller's thread, its answer streamed to a Sink as it arrives, ended at once
// by a cancel from another thread or by our own limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_http/error.hpp"
#include "orv_http/secret.hpp"

namespace orv_http {

// An http or https proxy. Credentials written inside the URL are not used;
// the user name counts only when not empty, the password only with a user.
struct Proxy {
  std::string url;
  std::string user;
  std::optional<Secret> password;
};

// Only `connect` is handed to libcurl; the others are watched by the client.
// The first-byte limit runs from the start to the first body byte; the idle
// limit is the longest silence between received bytes (from the start when
// no first-byte limit is set, else from the first body byte); the total
// limit covers the whole transfer. A time equal to a limit does not fire.
struct Limits {
  std::chrono::milliseconds connect{10000};
  std::optional<std::chrono::milliseconds> first_byte;
  std::optional<std::chrono::milliseconds> idle;
  std::optional<std::chrono::milliseconds> total;
};

struct Options {
  std::optional<Proxy> proxy;        // none: direct, whatever the environment says
  std::string no_proxy;               // hosts the proxy is not used for, as NO_PROXY lists them
  std::optional<std::string> ca_pem;  // its certificates are trusted before the system's
  Limits limits;
};

enum class Method { Get, Post };

// Header values are wiped: any of them may carry a key.
struct Header {
  std::string name;
  Secret value;
};

struct Request {
  Method method = Method::Get;
  std::string url;              // absolute http or https, without credentials
  std::vector<Header> headers;  // sent in this order
  std::string body;             // sent with POST only
  std::optional<std::uint64_t> max_body;  // past it the transfer ends as TooLarge
};

struct ResponseHeader {
  std::string name;  // as received
  std::string value;  // without surrounding white space
};

struct Head {
  std::uint16_t status = 0;
  std::vector<ResponseHeader> headers;  // in the order received
};

// The first header named `name` (ASCII case ignored), or none.
std::optional<std::string_view> find_header(const Head& head, std::string_view name);

enum class Flow { Continue, Stop };

// Called on the caller's thread, in order: head once, then each body chunk
// as it arrives. Stop ends the transfer without an error.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Flow head(const Head& head) = 0;
  virtual Flow body(std::string_view chunk) = 0;
};

struct Done {
  std::uint16_t status = 0;
  bool stopped = false;  // the sink asked to stop
};

namespace detail {
struct Shared;
}

// Ends the client's running transfer, and every later one, from any thread;
// it may outlive the client.
class Canceller {
 public:
  void cancel() const;

 private:
  friend class Client;
  explicit Canceller(std::shared_ptr<detail::Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<detail::Shared> shared_;
};

class Client {
 public:
  // Checks the proxy and the CA file; opens no connection.
  static std::expected<Client, Error> make(Options options);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  Canceller canceller() const { return Canceller(shared_); }

  // Sends the request and streams the answer; one at a time per client.
  // Redirects are not followed: a 3xx comes back as any other status.
  std::expected<Done, Error> perform(const Request& request, Sink& sink);

 private:
  struct Config;
  Client(std::shared_ptr<detail::Shared> shared, std::unique_ptr<Config> config);

  std::shared_ptr<detail::Shared> shared_;
  std::unique_ptr<Config> config_;
};

}  // namespace orv_http
