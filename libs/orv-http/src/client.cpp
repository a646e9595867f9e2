/*
 * Runs HTTP requests on a libcurl multi handle, one blocking loop per call of perform.
 * Client::make checks the proxy and gathers the roots once, and each perform then sets up a new
 * easy handle from that Config. libcurl's callbacks feed a Transfer, which collects the head,
 * passes head and body to the caller's Sink and records why a transfer must end. Cancelling and
 * the time limits are checked both in the callbacks and in the loop, so a silent server is noticed
 * too.
 */
#include "orv_http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>

#include "address.hpp"
#include "failure.hpp"
#include "trust.hpp"

namespace orv_http {

namespace detail {

// Reached by Client and Canceller alike through shared_. It owns the multi handle and frees it in
// the destructor, which is why copying is deleted.
struct Shared {
  CURLM* multi = nullptr;
  // Atomic, as cancel() may be called on another thread than the one running perform.
  std::atomic<bool> cancelled{false};

  Shared() : multi(curl_multi_init()) {}
  ~Shared() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

// A hostile server could otherwise send headers without end.
constexpr std::uint64_t kHeadCap = 64 * 1024;
// The longest the loop sleeps between looks at the cancel flag and limits.
constexpr std::chrono::milliseconds kPoll{50};

// curl_global_init is run a single time, however many clients are made and from however many
// threads.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Folds only A to Z, by adding 32, so the result does not depend on the locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lx = (x >= 'A' && x <= 'Z') ? static_cast<char>(x + 32) : x;
           const auto ly = (y >= 'A' && y <= 'Z') ? static_cast<char>(y + 32) : y;
           return lx == ly;
         });
}

// Serves the values overdue() returns, so the default branch stands for Total. A connect timeout
// comes from libcurl and is built in failure.cpp.
Error timeout(Deadline d) {
  switch (d) {
    case Deadline::FirstByte: return {Kind::Timeout, "no answer within the first-byte limit", d};
    case Deadline::Idle: return {Kind::Timeout, "nothing received within the idle limit", d};
    default: return {Kind::Timeout, "the transfer passed its total limit", Deadline::Total};
  }
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};

// Header lines may hold keys; libcurl frees its list without wiping it.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    for (curl_slist* s = list; s != nullptr; s = s->next) wipe(s->data, std::strlen(s->data));
    curl_slist_free_all(list);
  }
};

// Refuses an empty name, blanks, control characters, a colon and bytes outside ASCII; otherwise a
// name could split the header line or shift where its value begins.
bool token(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return c > 0x20 && c < 0x7f && c != ':';
  });
}

// Checks and appends headers one by one. On failure the lines added so far stay in `out`, whose
// destructor wipes and frees them.
std::expected<void, Error> add_headers(const std::vector<Header>& headers, HeaderList& out) {
  for (const auto& h : headers) {
    const auto v = h.value.view();
    if (!token(h.name) || v.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
      return std::unexpected(Error{Kind::Invalid, "a request header is not valid"});
    }
    // "Name:" alone would remove a header of libcurl's; "Name;" sends it empty.
    const auto value = trim(v);
    // Built in place, reserved whole, so no copy of the value is left unwiped.
    std::string line;
    line.reserve(h.name.size() + 2 + value.size());
    line += h.name;
    line += value.empty() ? ";" : ": ";
    line += value;
    curl_slist* next = curl_slist_append(out.list, line.c_str());
    // curl_slist_append has made its own copy by now, so this one can be cleared, whether or not
    // the append worked.
    wipe(line.data(), line.size());
    // A null result leaves the old list intact; storing it in out.list would lose the earlier
    // lines unwiped and unfreed.
    if (next == nullptr) return std::unexpected(Error{Kind::Network, "out of memory"});
    out.list = next;
  }
  return {};
}

// The state of one running transfer, seen by libcurl's callbacks.
struct Transfer {
  Transfer(Sink& s, CURL* e, const detail::Shared& sh, const Limits& l, std::optional<std::uint64_t> cap)
      : sink(s), easy(e), shared(sh), limits(l), max_body(cap) {}

  Sink& sink;
  CURL* easy;
  const detail::Shared& shared;
  const Limits& limits;
  std::optional<std::uint64_t> max_body;
  Clock::time_point start = Clock::now();
  // When data last came in; header lines and body chunks both move it, and the idle limit counts
  // from it.
  Clock::time_point last = start;
  // Set by the first body chunk, not by the head; it switches the watch from the first-byte limit
  // to the idle limit.
  bool got_body = false;
  bool head_sent = false;
  // The sink asked to stop. This is a normal end, kept apart from `ended`, and perform reports it
  // as a Done.
  bool stopped = false;
  std::uint64_t head_bytes = 0;
  std::uint64_t body_bytes = 0;
  Head head;
  std::optional<Error> ended;
  // An exception from a callback, held until perform can rethrow it outside libcurl.
  std::exception_ptr thrown;

  // Total is tested first, so it wins when several limits have passed. Until the first body chunk
  // a first-byte limit replaces the idle one: with 10 s allowed, headers at 3 s and no body, the
  // transfer ends just after 10 s as FirstByte. Without a first-byte limit, idle applies from the
  // start.
  std::optional<Deadline> overdue(Clock::time_point now) const {
    if (limits.total && now - start > *limits.total) return Deadline::Total;
    if (!got_body && limits.first_byte) {
      if (now - start > *limits.first_byte) return Deadline::FirstByte;
      return std::nullopt;
    }
    if (limits.idle && now - last > *limits.idle) return Deadline::Idle;
    return std::nullopt;
  }

  // How long the loop may wait before a limit could pass.
  int poll_ms(Clock::time_point now) const {
    // Mirrors the choice of limits in overdue(); a change to one needs the same change in the
    // other, or the loop may sleep past a limit.
    auto until = now + kPoll;
    if (limits.total) until = std::min(until, start + *limits.total);
    if (!got_body && limits.first_byte) {
      until = std::min(until, start + *limits.first_byte);
    } else if (limits.idle) {
      until = std::min(until, last + *limits.idle);
    }
    // One more millisecond, as a limit fires only once it has passed.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count() + 1;
    // With 19.4 ms left, the wait is 20 + 1 = 21 ms. A limit already passed gives a negative
    // number, raised to 0, and anything above 50 ms is cut to kPoll.
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, kPoll.count()));
  }

  // The first reason is kept and later ones are dropped. It returns false so that keep_going can
  // return it directly.
  bool end(Error e) {
    if (!ended) ended = std::move(e);
    return false;
  }

  bool keep_going(Clock::time_point now) {
    if (ended) return false;
    if (shared.cancelled.load()) return end(Error{Kind::Cancelled, "cancelled"});
    if (const auto d = overdue(now)) return end(timeout(*d));
    return true;
  }

  // Takes one header line per call. Returning anything but the line's full size makes libcurl
  // abort, so 0 means stop; `full` keeps the size from before the line end is trimmed.
  std::size_t on_header(std::string_view line) {
    // The count is never reset, so interim answers and trailers share the same 64 KiB: 65536 bytes
    // pass, one more ends the transfer.
    head_bytes += line.size();
    if (head_bytes > kHeadCap) {
      end(Error{Kind::TooLarge, "the response head is too large"});
      return 0;
    }
    const auto now = Clock::now();
    last = now;
    if (!keep_going(now)) return 0;
    if (head_sent) return line.size();  // trailers
    const auto full = line.size();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A status line opens a new head, so fields gathered from an earlier answer must go.
      head.headers.clear();
    } else if (line.empty()) {
      // The blank line closes a head. A 103, for instance, is dropped here without the sink
      // hearing of it, and the final status reaches the sink.
      long code = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      if (code < 200) {  // an interim answer; the real one follows
        head.headers.clear();
        return full;
      }
      head.status = static_cast<std::uint16_t>(code);
      // Set before the sink is called, so that the head is delivered once and later lines count as
      // trailers.
      head_sent = true;
      if (sink.head(head) == Flow::Stop) {
        stopped = true;
        return 0;
      }
    } else if ((line[0] == ' ' || line[0] == '\t') && !head.headers.empty()) {
      // A folded line continues the previous field: "a" followed by a line "  b" becomes "a b".
      auto& value = head.headers.back().value;
      value += ' ';
      value += trim(line);
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      // Splits at the first colon, so a value may hold more of them. A line without any colon is
      // ignored.
      head.headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
    }
    return full;
  }

  std::size_t on_body(std::string_view chunk) {
    const auto now = Clock::now();
    // Tested before `last` moves, so a chunk that arrives after its limit ends the transfer
    // instead of renewing it.
    if (!keep_going(now)) return 0;
    // The chunk that would pass the cap is refused whole: with a cap of 100 and 90 bytes received,
    // 20 more are not passed on and the sink keeps 90. Reaching exactly 100 is allowed.
    if (max_body && body_bytes + chunk.size() > *max_body) {
      end(Error{Kind::TooLarge, "the response body is larger than its cap"});
      return 0;
    }
    body_bytes += chunk.size();
    got_body = true;
    last = now;
    if (sink.body(chunk) == Flow::Stop) {
      stopped = true;
      return 0;
    }
    return chunk.size();
  }
};

// libcurl's callbacks are C: nothing may be thrown through them.
template <std::size_t (Transfer::*handler)(std::string_view)>
std::size_t trampoline(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  try {
    return (t.*handler)(std::string_view(data, size * n));
  } catch (...) {
    // The 0 returned next makes libcurl give up, and perform rethrows this after detaching the
    // handle.
    t.thrown = std::current_exception();
    return 0;
  }
}

// The system bundle, when libcurl has no folder of system roots that it
// reads beside a CA blob; the folder looks certificates up as needed, where
// a bundle in the blob would be parsed whole at every handshake.
std::string bundle_without_folder() {
  CURL* e = curl_easy_init();
  if (e == nullptr) return {};
  char* folder = nullptr;
  char* bundle = nullptr;
  std::string out;
  const bool has_folder = curl_easy_getinfo(e, CURLINFO_CAPATH, &folder) == CURLE_OK && folder != nullptr &&
                          *folder != '\0';
  // The text belongs to the handle, so it is copied into `out` before the cleanup below.
  if (!has_folder && curl_easy_getinfo(e, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr) out = bundle;
  curl_easy_cleanup(e);
  return out;
}

}  // namespace

// Returns the first match, as a view into `head`; it is valid only while that head lives
// unchanged.
std::optional<std::string_view> find_header(const Head& head, std::string_view name) {
  for (const auto& h : head.headers) {
    if (ascii_iequal(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

void Canceller::cancel() const {
  if (!shared_) return;
  // The flag is stored before the wake-up, so a loop that wakes finds it set. Nothing here clears
  // it, and later calls of perform on the same Client return Cancelled at once.
  shared_->cancelled.store(true);
  curl_multi_wakeup(shared_->multi);
}

struct Client::Config {
  std::optional<address::ProxyTarget> proxy;
  std::optional<std::string> roots;
  std::string no_proxy;
  Limits limits;
};

Client::Client(std::shared_ptr<detail::Shared> shared, std::unique_ptr<Config> config)
    : shared_(std::move(shared)), config_(std::move(config)) {}
// These are defaulted here, where Config is a complete type, as destroying the unique_ptr to it
// requires.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, Error> Client::make(Options options) {
  global_init();
  auto config = std::make_unique<Config>();
  config->limits = options.limits;
  config->no_proxy = std::move(options.no_proxy);
  if (options.proxy) {
    auto target = address::check_proxy(*options.proxy);
    if (!target) return std::unexpected(target.error());
    config->proxy = std::move(*target);
  }
  if (options.ca_pem) {
    // The system bundle is added only beside a CA file of the caller's; without one, `roots` stays
    // unset and libcurl uses its own defaults.
    auto roots = trust::roots(*options.ca_pem, bundle_without_folder());
    if (!roots) return std::unexpected(roots.error());
    config->roots = std::move(*roots);
  }
  auto shared = std::make_shared<detail::Shared>();
  // Checked once here, so perform and cancel can use the multi handle without a null test.
  if (shared->multi == nullptr) return std::unexpected(Error{Kind::Network, "out of memory"});
  return Client(std::move(shared), std::move(config));
}

// Blocks until the transfer ends. An Error may come after the sink has already received the head
// and part of the body, so a caller must not take received data as complete before a Done whose
// second field is false.
std::expected<Done, Error> Client::perform(const Request& request, Sink& sink) {
  if (shared_->cancelled.load()) return std::unexpected(Error{Kind::Cancelled, "cancelled"});
  if (auto ok = address::check_endpoint(request.url); !ok) return std::unexpected(ok.error());
  HeaderList headers;
  if (auto ok = add_headers(request.headers, headers); !ok) return std::unexpected(ok.error());

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(Error{Kind::Network, "out of memory"});
  CURL* e = easy.get();
  Transfer t(sink, e, *shared_, config_->limits, request.max_body);

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed: a 3xx goes to the sink like another answer, and check_endpoint has
  // read each address that is requested.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // The one limit left to libcurl; overdue() does not know it. Zero selects libcurl's default of
  // 300 seconds, not an endless wait.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_->limits.connect.count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // Always set, so that libcurl never takes a proxy from the environment.
  curl_easy_setopt(e, CURLOPT_NOPROXY, config_->no_proxy.c_str());
  const auto& proxy = config_->proxy;
  curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
  if (proxy) {
    curl_easy_setopt(e, CURLOPT_PROXYTYPE, static_cast<long>(proxy->https ? CURLPROXY_HTTPS : CURLPROXY_HTTP));
    // Keeps the proxy's answer to CONNECT away from on_header, which would count its lines toward
    // kHeadCap and read them as a response head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!proxy->user.empty()) {
      curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
      if (proxy->password) curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxy->password->c_str());
    }
  }
  curl_blob blob{};
  if (config_->roots) {
    blob.data = config_->roots->data();
    blob.len = config_->roots->size();
    // libcurl reads these bytes in place, so config_->roots must stay unchanged for the whole
    // transfer.
    blob.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  // The list is not copied. `headers` is declared before `easy` and so is destroyed after it.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
  if (request.method == Method::Post) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.c_str());
    // libcurl does not copy the body either; the explicit size lets it hold NUL bytes, where
    // strlen would cut it short.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &trampoline<&Transfer::on_header>);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &trampoline<&Transfer::on_body>);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  CURLM* multi = shared_->multi;
  if (curl_multi_add_handle(multi, e) != CURLM_OK) return std::unexpected(Error{Kind::Network, "out of memory"});
  // Restarts the clocks, so the setup above does not count against the limits.
  t.start = t.last = Clock::now();
  std::optional<CURLcode> result;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
    }
    // A finished transfer leaves before the limits are looked at again, so a late check cannot
    // turn it into a timeout.
    if (result || t.ended || t.stopped || t.thrown) break;
    // Returns early on socket activity or on curl_multi_wakeup from cancel().
    if (mc == CURLM_OK) mc = curl_multi_poll(multi, nullptr, 0, t.poll_ms(Clock::now()), nullptr);
    if (mc != CURLM_OK) {
      t.end(Error{Kind::Network, curl_multi_strerror(mc)});
      break;
    }
    // Catches cancelling and passed limits while no data arrives and therefore no callback runs.
    if (!t.keep_going(Clock::now())) break;
  }
  // The easy handle must leave the multi handle before it is cleaned up, also when an exception is
  // about to be rethrown.
  curl_multi_remove_handle(multi, e);

  if (t.thrown) std::rethrow_exception(t.thrown);
  if (result == CURLE_OK) return Done{t.head.status, false};
  // A callback that returned 0 also leaves a libcurl write error in `result`, so the recorded
  // reason is looked at before that code.
  if (t.ended) return std::unexpected(*t.ended);
  if (t.stopped) return Done{t.head.status, true};
  if (shared_->cancelled.load()) return std::unexpected(Error{Kind::Cancelled, "cancelled"});
  // Each way out of the loop without a result has set `ended`, `stopped` or `thrown`, so the
  // fallback code is only a guard. `easy` must still be alive here, as from_curl queries it.
  return std::unexpected(failure::from_curl(result.value_or(CURLE_RECV_ERROR), e, proxy.has_value()));
}

}  // namespace orv_http
