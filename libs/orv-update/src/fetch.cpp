/*
 * Fetches one address with GET and follows redirects itself, so that each hop passes the same
 * address rule. open_get makes a new client for each hop and wraps the caller's Body in a Hop,
 * which stops at a redirect and passes other answers through. get_buffer takes the same path with
 * a Body that gathers the bytes in memory up to a limit. Failures come back as an UpdateError
 * whose kind, such as "network", "http" or "redirect", tells the caller whether another address is
 * worth trying.
 */
#include "orv_update/fetch.hpp"

#include <algorithm>

#include "orv_http/client.hpp"
#include "orv_core/url.hpp"
#include "orv_http/url.hpp"
#include "orv_i18n/message.hpp"
#include "orv_update/feed.hpp"

namespace orv_update::fetch {

namespace {

UpdateError network_error(std::string_view text) {
  return {orv_i18n::Msg("be.update.http.networkError").arg("error", std::string(text)).render(), "network"};
}

// What went wrong in the interface language: the client's own text is the
// library's English.
std::string reason(const orv_http::Error& e) {
  using orv_http::Kind;
  switch (e.kind) {
    case Kind::Resolve: return orv_i18n::Msg("be.update.http.whyResolve").render();
    case Kind::Connect: return orv_i18n::Msg("be.update.http.whyConnect").render();
    case Kind::Timeout: return orv_i18n::Msg("be.update.http.whyTimeout").render();
    case Kind::Tls:
    case Kind::CaFile:
    case Kind::CertUntrusted:
    case Kind::CertName: return orv_i18n::Msg("be.update.http.whyTls").render();
    case Kind::Proxy:
    case Kind::ProxyInvalid:
    case Kind::ProxyUnsupported: return orv_i18n::Msg("be.update.http.whyProxy").render();
    default: return orv_i18n::Msg("be.update.http.whyBroken").render();
  }
}

// Accepts tab and printable ASCII. Bytes above 0x7E fail whether char is signed or not, since a
// signed one is negative. An empty value passes.
bool header_text(std::string_view v) {
  return std::ranges::all_of(v, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::optional<std::string> env_first(const Transport& t, std::initializer_list<const char*> names) {
  if (!t.env) return std::nullopt;
  for (const char* name : names) {
    // A variable set to nothing counts as unset, so the search moves on to the next name.
    if (auto v = t.env(name); v && !v->empty()) return v;
  }
  return std::nullopt;
}

// The proxy the usual variables give for this scheme, with NO_PROXY's list.
orv_http::Options client_options(const Transport& t, bool https, std::chrono::milliseconds timeout) {
  orv_http::Options o;
  o.ca_pem = t.ca_pem;
  // One duration serves as both the connect and the idle limit; no limit on the total transfer
  // time is set here.
  o.limits.connect = timeout;
  o.limits.idle = timeout;
  // The variable for the scheme comes before the general one, and lower case before upper case.
  auto proxy = https ? env_first(t, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                     : env_first(t, {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  // Credentials written in the variable go to the proxy as its sign-in.
  if (proxy) {
    orv_http::Proxy p{*proxy, {}, std::nullopt};
    if (auto u = orv_http::url::parse(*proxy); u && !u->user.empty()) {
      p.user = u->user;
      p.password = orv_http::Secret(u->password);
      orv_http::wipe(u->password.data(), u->password.size());
    }
    o.proxy = std::move(p);
  }
  o.no_proxy = env_first(t, {"no_proxy", "NO_PROXY"}).value_or("");
  return o;
}

// Holds back a redirect; hands any other answer to the caller's body.
struct Hop final : orv_http::Sink {
  // Held by reference, so the Body must outlive the hop. Everything else in Hop starts empty for
  // each request.
  Body& target;
  std::optional<std::string> location;
  std::optional<Response> final_head;
  // The Body's own error, kept here because Flow::Stop cannot carry it back to open_get.
  std::optional<UpdateError> refused;

  explicit Hop(Body& b) : target(b) {}

  orv_http::Flow head(const orv_http::Head& h) override {
    if (h.status >= 300 && h.status <= 399) {
      // A 3xx answer without a usable location is not a redirect to follow: it goes to the Body
      // like any other status, and Buffer then refuses it as not 200.
      if (auto loc = orv_http::find_header(h, "location"); loc && header_text(*loc)) {
        location = std::string(*loc);
        return orv_http::Flow::Stop;
      }
    }
    Response r{h.status, std::nullopt};
    // A length that is missing or unreadable stays empty. Buffer still counts the bytes as they
    // arrive.
    if (auto len = orv_http::find_header(h, "content-length"); len && header_text(*len)) {
      r.length = announced_length(*len);
    }
    final_head = r;
    return keep(target.head(r));
  }
  orv_http::Flow body(std::string_view chunk) override { return keep(target.piece(chunk)); }

  // Turns the Body's verdict into the client's flow signal and saves the error for open_get.
  orv_http::Flow keep(std::expected<void, UpdateError> ok) {
    if (ok) return orv_http::Flow::Continue;
    refused = std::move(ok.error());
    return orv_http::Flow::Stop;
  }
};

// Collects the whole body within the byte limit.
struct Buffer final : Body {
  std::uint64_t max = 0;
  std::string data;

  std::expected<void, UpdateError> head(const Response& r) override {
    if (r.status != 200) {
      return std::unexpected(UpdateError{
          orv_i18n::Msg("be.update.http.serverError").arg("status", static_cast<std::uint32_t>(r.status)).render(),
          "http"});
    }
    // Refuses on the announced size before any byte is stored; piece covers an answer that
    // announces no length or too small a one.
    if (r.length && *r.length > max) return std::unexpected(manifest::error("be.update.http.tooBig", "too-large"));
    return {};
  }
  std::expected<void, UpdateError> piece(std::string_view bytes) override {
    // Reaching the limit exactly is allowed: with max 10 and 8 bytes held, a chunk of 2 fits,
    // while a chunk of 3 is refused and none of it is stored.
    if (data.size() + bytes.size() > max) return std::unexpected(manifest::error("be.update.http.tooBig", "too-large"));
    data.append(bytes);
    return {};
  }
};

}  // namespace

// open_get asks for this when the transfer breaks after the Body was given its head.
UpdateError Body::broken(std::string_view client_error) { return network_error(client_error); }

std::optional<std::uint64_t> announced_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  // The largest 64-bit value has 20 digits, so longer text is refused, even if it only has leading
  // zeros.
  if (value.empty() || value.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161 the digit 5 still
    // fits and gives UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::expected<Response, UpdateError> open_get(std::string_view url, const FetchOptions& options,
                                              const Transport& transport, Body& body) {
  std::string current(url);
  // Counts the redirects already followed, so at most kMaxRedirects + 1 requests are sent.
  for (int redirects = 0;; ++redirects) {
    // Runs again for each redirect target, so an https address cannot lead to a plain http one
    // unless the options allow it.
    if (!feed::url_allowed(current, options.allow_insecure)) {
      return std::unexpected(manifest::error("be.update.http.insecure", "insecure-url"));
    }
    // The address passed the rule above, so it parses.
    const bool https = orv_core::url::parse(current)->scheme == "https";
    // The proxy depends on the scheme, which a redirect may change, so the client is not reused
    // between hops.
    auto client = orv_http::Client::make(client_options(transport, https, options.timeout));
    if (!client) return std::unexpected(network_error(reason(client.error())));
    orv_http::Request request;
    request.url = current;
    request.headers.push_back({"User-Agent", orv_http::Secret(kUserAgent)});
    request.headers.push_back({"Accept", orv_http::Secret("*/*")});
    Hop hop(body);
    auto done = client->perform(request, hop);
    // Comes before the client's result, so the Body's own reason wins over whatever the client
    // reports for a stopped transfer.
    if (hop.refused) return std::unexpected(std::move(*hop.refused));
    if (!done) {
      // A final head means the Body has already begun receiving this answer, so the Body words the
      // failure.
      if (hop.final_head) return std::unexpected(body.broken(reason(done.error())));
      return std::unexpected(network_error(reason(done.error())));
    }
    if (hop.final_head) return *hop.final_head;
    if (!hop.location) return std::unexpected(network_error(orv_i18n::Msg("be.update.http.whyNoAnswer").render()));
    if (redirects == kMaxRedirects) return std::unexpected(manifest::error("be.update.http.tooManyRedirects", "redirect"));
    // A relative location is resolved against the address that sent it; the loop then checks the
    // result before requesting it.
    auto next = orv_http::url::join(current, *hop.location);
    if (!next) return std::unexpected(manifest::error("be.update.http.badRedirect", "redirect"));
    current = std::move(*next);
  }
}

std::expected<std::string, UpdateError> get_buffer(std::string_view url, const FetchOptions& options,
                                                   const Transport& transport) {
  Buffer buffer;
  buffer.max = options.max_bytes;
  auto r = open_get(url, options, transport, buffer);
  // Success implies status 200, because Buffer::head refuses the rest. An empty body gives an
  // empty string, not an error.
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(buffer.data);
}

}  // namespace orv_update::fetch
