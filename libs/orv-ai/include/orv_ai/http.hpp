// One HTTP request to a language-model service, its answer handed piece by
// piece to the caller: server-sent events as their data texts, or the raw
// body. `run` blocks the caller's thread while a watchdog thread ends the
// transfer when the first byte, the next byte or the whole answer takes too
// long; a Handle stops it from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv_ai/http_request.hpp"
#include "orv_ai/types.hpp"
#include "orv_http/secret.hpp"

namespace orv_ai::http {

namespace proxy_setting {
struct System {};  // the system settings' proxy for the request URL
struct Direct {};
struct Url {
  std::string url;
  std::optional<std::string> user;
  std::optional<orv_http::Secret> password;
};
}  // namespace proxy_setting

using ProxySetting = std::variant<proxy_setting::System, proxy_setting::Direct, proxy_setting::Url>;

struct ConnOpts {
  std::optional<std::string> ca_pem;  // trusted before the system's roots
  ProxySetting proxy = proxy_setting::Direct{};
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds first_byte{30000};  // from the start to the first body byte
  std::chrono::milliseconds idle{30000};        // between body reads once one came
  std::chrono::milliseconds total{300000};      // the whole run
};

enum class Phase { FirstByte, Idle, Total };
// "firstByte", "idle", "total".
std::string_view name(Phase phase);

// Borrowed for the duration of the callback.
namespace frame {
struct Data {
  std::string_view text;  // one event's data lines joined by line feeds
};
struct Bytes {
  std::string_view bytes;  // 1 to 8192 bytes of the body
};
}  // namespace frame

using Frame = std::variant<frame::Data, frame::Bytes>;

namespace end {
struct Finished {};
struct Cancelled {};
struct Deadline {
  Phase phase;
};
struct Status {
  std::uint16_t status = 0;
  std::string body;  // at most 8192 bytes, invalid UTF-8 replaced
  std::optional<std::uint32_t> retry_after;
};
struct Failed {
  AiError error;
};
}  // namespace end

using End = std::variant<end::Finished, end::Cancelled, end::Deadline, end::Status, end::Failed>;

struct Shared;

// Stops the session's request; any thread, any number of times, before,
// during or after `run`. It may outlive the session.
class Handle {
 public:
  void cancel() const;

 private:
  friend class Session;
  explicit Handle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// One prepared request: made, run once, dropped.
class Session {
 public:
  // `url` only decides the system proxy. Opens no connection.
  static std::expected<Session, AiError> make(ConnOpts options, std::string_view url);

  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  Handle handle() const { return Handle(shared_); }

  // Sends the request and streams a body below status 300 to `on_frame` on
  // this thread: Bytes when `raw`, else Data. A body past 32 MiB ends as
  // Failed with the truncated error once the events before it are handed on.
  End run(const Request& request, bool raw, const std::function<void(const Frame&)>& on_frame);

 private:
  struct Limits {
    std::chrono::milliseconds first_byte, idle, total;
  };
  Session(std::shared_ptr<Shared> shared, Limits limits);

  std::shared_ptr<Shared> shared_;
  Limits limits_;
};

// How a failed read or connection was reported by the system.
enum class IoKind { TimedOut, Refused };

// The user's error for a transport failure, read from its text (and kind).
AiError map_text(std::string_view text, std::optional<IoKind> kind = std::nullopt);
AiError redirect_error();
AiError truncated_error();

// Sections labelled CERTIFICATE whose content decodes; not parsed further.
std::size_t pem_cert_count(std::string_view pem);
// The subjects of the certificates that parse, in order, in RFC 4514 form.
std::vector<std::string> pem_subjects(std::string_view pem);

}  // namespace orv_ai::http
