/*
 * Opens an RDP connection with FreeRDP over a stream that the caller has already set up. connect()
 * fills the library's settings, joins the stream to it through a socket pair and a Bridge, and
 * runs the blocking handshake on a worker thread while the executor keeps moving bytes. The
 * library's C callbacks find their Session through the context and leave there what happened, such
 * as a rejected certificate or the server's monitors; connect() reads this once the worker has
 * ended. Success hands the Session over in a Connected, failure is translated by failure_of().
 */
#include "orv_rdp/connect.hpp"

#include <freerdp/client/cmdline.h>
#include <freerdp/error.h>
#include <freerdp/event.h>
#include <freerdp/codec/color.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/gdi/region.h>
#include <freerdp/graphics.h>
#include <freerdp/settings.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "freerdp_library.hpp"
#include "freerdp_session.hpp"
#include "orv_diag/log.hpp"

namespace orv_rdp::connect {

using orv_vnc::negotiate::Fingerprint;
using orv_vnc::negotiate::IoBox;

// Carries the bytes between FreeRDP's end of the socket pair and the
// caller's stream. Each pump holds the bridge; it goes when both have ended.
struct Bridge {
  Bridge(IoBox stream, asio::local::stream_protocol::socket s) : io(std::move(stream)), sock(std::move(s)) {}
  IoBox io;
  asio::local::stream_protocol::socket sock;

  // Server to FreeRDP. At the end of the stream just the sending side of the socket is shut, so
  // FreeRDP sees the end while up() can still carry its last bytes. A failed write means that
  // FreeRDP's end is gone, and the pump simply stops.
  static asio::awaitable<void> down(std::shared_ptr<Bridge> b) {
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
      auto n = co_await b->io->read_some(buf);
      if (!n || *n == 0) break;
      asio::error_code ec;
      co_await asio::async_write(b->sock, asio::buffer(buf.data(), *n), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
    asio::error_code ignored;
    b->sock.shutdown(asio::socket_base::shutdown_send, ignored);
  }

  // FreeRDP to server. Each piece is flushed at once, because FreeRDP may be waiting for the reply
  // to it and a stream that buffers would stall the handshake.
  static asio::awaitable<void> up(std::shared_ptr<Bridge> b) {
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
      asio::error_code ec;
      const std::size_t n =
          co_await b->sock.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec || n == 0) break;
      if (!co_await b->io->write_all(std::span(buf.data(), n))) co_return;
      if (!co_await b->io->flush()) co_return;
    }
    (void)co_await b->io->shutdown();
  }
};

namespace {

// Negotiated security protocols that ran CredSSP.
constexpr UINT32 kHybrid = 0x2;
constexpr UINT32 kHybridEx = 0x8;

// The cast holds because Session sets ContextSize, which makes the library allocate a whole
// ClientContext where it hands out an rdpContext.
Session* of(rdpContext* c) { return reinterpret_cast<ClientContext*>(c)->session; }
Session* of(freerdp* i) { return of(i->context); }

// SHA-256 over the certificate's DER form, so line breaks or headers in the PEM text do not change
// the fingerprint. Nothing is returned when the text cannot be parsed.
std::optional<Fingerprint> digest_of_pem(const BYTE* data, std::size_t length) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(data, static_cast<int>(length)), BIO_free);
  if (!bio) return std::nullopt;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                   X509_free);
  if (!cert) return std::nullopt;
  // With a null pointer i2d_X509 allocates the buffer itself, which is why it is released with
  // OPENSSL_free below.
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert.get(), &der);
  if (n <= 0) return std::nullopt;
  Fingerprint fp{};
  SHA256(der, static_cast<std::size_t>(n), fp.data());
  OPENSSL_free(der);
  return fp;
}

// Every TLS handshake hands the certificate itself here, also when a CA
// vouches for it; FreeRDP's own store of known hosts is never consulted.
int verify_x509(freerdp* instance, const BYTE* data, std::size_t length, const char*, UINT16, DWORD flags) {
  Session* s = of(instance);
  // FreeRDP follows a server redirection by itself; its handshake with the
  // new target is refused here, before any credential is sent.
  if (flags & VERIFY_CERT_FLAG_REDIRECT) {
    s->redirected = true;
    return 0;
  }
  const auto fp = digest_of_pem(data, length);
  if (!fp) {
    s->cert_unreadable = true;
    return 0;
  }
  // connect() clears certs after the handshake, so a later handshake on this session is refused
  // here.
  if (!s->certs) return 0;
  // Set before the check runs: failure_of uses it to tell a TLS failure ahead of the certificate
  // from a logon refused after it.
  s->cert_seen = true;
  s->fingerprint = *fp;
  std::promise<bool> answer;
  auto future = answer.get_future();
  // The check is a coroutine for the caller's executor, while this callback blocks the worker
  // thread until the answer is in. Run on the executor's own single thread, it would wait for
  // itself forever. An exception in the check counts as a refusal.
  asio::co_spawn(s->executor, s->certs->check(*fp),
                 [&answer](std::exception_ptr e, bool ok) { answer.set_value(!e && ok); });
  const bool trusted = future.get();
  s->cert_rejected = !trusted;
  return trusted ? 1 : 0;
}

// Zero refuses. With this and refuse_changed answering so, verify_x509 is the one callback here
// that can accept a certificate.
DWORD refuse_certificate(freerdp*, const char*, UINT16, const char*, const char*, const char*, const char*, DWORD) {
  return 0;
}
DWORD refuse_changed(freerdp*, const char*, UINT16, const char*, const char*, const char*, const char*,
                     const char*, const char*, const char*, DWORD) {
  return 0;
}

// Called as channels come up; pInterface has a different type for each, so the name has to be
// compared before the cast. Other channels are ignored.
void channel_connected(void* context, ChannelConnectedEventArgs* e) {
  Session* s = of(static_cast<rdpContext*>(context));
  if (std::strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
    attach_clipboard(*s, static_cast<CliprdrClientContext*>(e->pInterface));
  } else if (std::strcmp(e->name, DISP_DVC_CHANNEL_NAME) == 0) {
    attach_display(*s, static_cast<DispClientContext*>(e->pInterface));
  }
}

// The interface goes away with its channel, so the pointers are cleared; the clipboard senders
// then return false instead of using it.
void channel_disconnected(void* context, ChannelDisconnectedEventArgs* e) {
  Session* s = of(static_cast<rdpContext*>(context));
  if (std::strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) s->cliprdr = nullptr;
  if (std::strcmp(e->name, DISP_DVC_CHANNEL_NAME) == 0) {
    s->disp = nullptr;
    s->disp_ready = false;
  }
}

// Loads the channels that the settings ask for (sound, clipboard, display
// control with its dynamic-channel carrier).
BOOL pre_connect(freerdp* instance) {
  // The provider has to be in place before the add-ins are loaded, or the lookup of our sound
  // device would fail. The subscriptions come first too, so that no channel connects unnoticed.
  register_sound_device();
  rdpContext* context = instance->context;
  PubSub_SubscribeChannelConnected(context->pubSub, channel_connected);
  PubSub_SubscribeChannelDisconnected(context->pubSub, channel_disconnected);
  return freerdp_client_load_addins(context->channels, instance->settings);
}

// FreeRDP allocates pointers with the size it is told; the RGBA copy is ours.
struct Pointer {
  rdpPointer base;
  BYTE* rgba;
};

// Turns the pointer's mask data into RGBA once, when the server defines the shape, so pointer_set
// can send it again without decoding. A 32 by 32 pointer takes 4096 bytes.
BOOL pointer_new(rdpContext* context, rdpPointer* p) {
  auto* ours = reinterpret_cast<Pointer*>(p);
  const std::size_t bytes = std::size_t{p->width} * p->height * 4;
  ours->rgba = nullptr;
  // A pointer without area is no error: rgba stays null, and pointer_set then sends the same
  // message as for a hidden pointer.
  if (bytes == 0) return TRUE;
  ours->rgba = static_cast<BYTE*>(calloc(bytes, 1));
  if (!ours->rgba) return FALSE;
  return freerdp_image_copy_from_pointer_data(ours->rgba, PIXEL_FORMAT_RGBA32, p->width * 4, 0, 0, p->width,
                                              p->height, p->xorMaskData, p->lengthXorMask, p->andMaskData,
                                              p->lengthAndMask, p->xorBpp, &context->gdi->palette);
}
void pointer_free(rdpContext*, rdpPointer* p) {
  auto* ours = reinterpret_cast<Pointer*>(p);
  // Just the RGBA copy is ours to free here; it is null for an empty pointer, which free()
  // accepts.
  free(ours->rgba);
  ours->rgba = nullptr;
}
// Without a handler the message is dropped and counts as sent. A handler that returns false makes
// the callback fail, which the library takes as an error.
BOOL send_cursor(rdpContext* context, frame::Bytes message) {
  Session* s = of(context);
  return !s->on_cursor || s->on_cursor(std::move(message));
}
BOOL pointer_set(rdpContext* context, const rdpPointer* p) {
  const auto* ours = reinterpret_cast<const Pointer*>(p);
  if (!ours->rgba) return send_cursor(context, frame::encode_cursor(0, 0, 0, 0, std::nullopt));
  const std::size_t bytes = std::size_t{p->width} * p->height * 4;
  return send_cursor(context, frame::encode_cursor(static_cast<std::uint16_t>(p->xPos), static_cast<std::uint16_t>(p->yPos),
                                                   static_cast<std::uint16_t>(p->width),
                                                   static_cast<std::uint16_t>(p->height),
                                                   std::span<const std::uint8_t>(ours->rgba, bytes)));
}
BOOL pointer_set_null(rdpContext* context) {
  return send_cursor(context, frame::encode_cursor(0, 0, 0, 0, std::nullopt));
}
BOOL pointer_set_default(rdpContext* context) { return send_cursor(context, frame::encode_cursor_default()); }
// Pointer moves by the server are accepted and dropped; no message goes to the viewer.
BOOL pointer_set_position(rdpContext*, UINT32, UINT32) { return TRUE; }

// Empties the list of invalid regions, so that end_paint sees just what this paint has drawn.
BOOL begin_paint(rdpContext* context) {
  HGDI_WND hwnd = context->gdi->primary->hdc->hwnd;
  hwnd->invalid->null = TRUE;
  hwnd->ninvalid = 0;
  return TRUE;
}

// Collects the regions that the library's drawing marked and passes them to on_paint in one call,
// even if the filter below leaves none.
BOOL end_paint(rdpContext* context) {
  HGDI_WND hwnd = context->gdi->primary->hdc->hwnd;
  Session* s = of(context);
  if (hwnd->invalid->null || !s->on_paint) return TRUE;
  std::vector<frame::Rect> rects;
  for (INT32 i = 0; i < hwnd->ninvalid; ++i) {
    const HGDI_RGN r = &hwnd->cinvalid[i];
    // Regions without area or with a negative origin are skipped, since a Rect holds unsigned
    // 16-bit values and a negative one would turn into a large coordinate.
    if (r->w <= 0 || r->h <= 0 || r->x < 0 || r->y < 0) continue;
    rects.push_back(frame::Rect{static_cast<std::uint16_t>(r->x), static_cast<std::uint16_t>(r->y),
                                static_cast<std::uint16_t>(r->w), static_cast<std::uint16_t>(r->h)});
  }
  hwnd->invalid->null = TRUE;
  hwnd->ninvalid = 0;
  return s->on_paint(std::move(rects));
}

// The image is resized before on_resize runs, so the handler already finds the new size; if that
// fails the handler is not called.
BOOL desktop_resize(rdpContext* context) {
  rdpSettings* st = context->settings;
  if (!gdi_resize(context->gdi, st->DesktopWidth, st->DesktopHeight)) return FALSE;
  Session* s = of(context);
  return !s->on_resize || s->on_resize();
}

void post_disconnect(freerdp* instance) {
  // gdi is null when the connection ended before gdi_init had succeeded.
  if (instance->context->gdi) gdi_free(instance);
}

BOOL post_connect(freerdp* instance) {
  // Has to come first: pointer_new reads the gdi palette and the paint callbacks its primary
  // surface. RGBA32 sets the byte order of the desktop image.
  if (!gdi_init(instance, PIXEL_FORMAT_RGBA32)) return FALSE;
  rdpPointer p{};
  // FreeRDP allocates this many bytes per pointer, which makes the casts to Pointer in the
  // callbacks valid.
  p.size = sizeof(Pointer);
  p.New = pointer_new;
  p.Free = pointer_free;
  p.Set = pointer_set;
  p.SetNull = pointer_set_null;
  p.SetDefault = pointer_set_default;
  p.SetPosition = pointer_set_position;
  graphics_register_pointer(instance->context->graphics, &p);
  instance->update->BeginPaint = begin_paint;
  instance->update->EndPaint = end_paint;
  instance->update->DesktopResize = desktop_resize;
  return TRUE;
}

// Copies the layout, as the array is the library's. It arrives during the handshake, and connect()
// judges it right afterwards; without this message server_monitors stays empty.
BOOL remote_monitors(rdpContext* context, UINT32 count, const MONITOR_DEF* defs) {
  std::vector<monitors::MonitorLayout::Def> list;
  for (UINT32 i = 0; i < count; ++i) {
    list.push_back({defs[i].left, defs[i].top, defs[i].right, defs[i].bottom, defs[i].flags});
  }
  of(context)->server_monitors = std::move(list);
  return TRUE;
}

void set_text(rdpSettings* s, size_t id, const std::string& v) { freerdp_settings_set_string(s, id, v.c_str()); }

// Finds the error to report, most certain cause first. Our own refusals come ahead of the
// library's code, because to FreeRDP a refused certificate is just another failed TLS connection.
// Next come codes with a clear meaning, and the rest is reported with the library's text.
RdpError failure_of(const Session& s, const RdpOptions& options, std::uint32_t error) {
  using K = ConnectorFailure::Kind;
  if (s.redirected) return RdpError::unsupported(orv_i18n::Msg("be.remote.rdp.redirectUnsupported").render());
  if (s.cert_rejected) return RdpError::of(RdpError::Tag::CertRejected);
  if (s.cert_unreadable) return RdpError::tls(orv_i18n::Msg("be.remote.rdp.certUnreadable").render());
  const auto credssp = [](std::optional<std::uint32_t> status) {
    return from_connector({K::CredSsp, status, 0, {}});
  };
  switch (error) {
    case FREERDP_ERROR_CONNECT_ACCOUNT_LOCKED_OUT: return credssp(0xC0000234);
    case FREERDP_ERROR_CONNECT_ACCOUNT_DISABLED: return credssp(0xC0000072);
    case FREERDP_ERROR_CONNECT_ACCOUNT_EXPIRED: return credssp(0xC0000193);
    case FREERDP_ERROR_CONNECT_PASSWORD_EXPIRED:
    case FREERDP_ERROR_CONNECT_PASSWORD_CERTAINLY_EXPIRED: return credssp(0xC0000071);
    case FREERDP_ERROR_CONNECT_PASSWORD_MUST_CHANGE: return credssp(0xC0000224);
    case FREERDP_ERROR_CONNECT_ACCOUNT_RESTRICTION: return credssp(0xC000006E);
    case FREERDP_ERROR_CONNECT_LOGON_TYPE_NOT_GRANTED: return credssp(0xC000015B);
    case FREERDP_ERROR_AUTHENTICATION_FAILED:
    case FREERDP_ERROR_CONNECT_LOGON_FAILURE:
    case FREERDP_ERROR_CONNECT_WRONG_PASSWORD:
    case FREERDP_ERROR_CONNECT_NO_OR_MISSING_CREDENTIALS: return credssp(std::nullopt);
    case FREERDP_ERROR_CONNECT_ACCESS_DENIED:
    case FREERDP_ERROR_INSUFFICIENT_PRIVILEGES: return from_connector({K::AccessDenied, {}, 0, {}});
    case FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED: {
      // FreeRDP 2 keeps the server's RDP_NEG_FAILURE code to itself. With one
      // protocol offered, a refusal means the server wants the other one.
      std::uint32_t code = 0;
      if (options.security == SecurityMode::NlaOnly) code = 1;
      if (options.security == SecurityMode::TlsOnly) code = 5;
      return from_connector({K::Negotiation, {}, code, {}});
    }
    case FREERDP_ERROR_TLS_CONNECT_FAILED:
      // Before a certificate was seen this is a plain TLS failure. Afterwards it may be a refused
      // logon, so it goes on to the check below the switch.
      if (!s.cert_seen) return RdpError::tls(freerdp_get_last_error_string(error));
      break;
    default: break;
  }
  // A server that ends the connection during CredSSP refused the logon
  // without saying why.
  if (s.cert_seen && s.nla) return credssp(std::nullopt);
  return from_connector({K::Other, {}, 0, freerdp_get_last_error_string(error)});
}

void wipe_password(rdpSettings* s) {
  // The characters are overwritten in place before the setting is cleared, since freeing alone
  // would leave them in memory; OPENSSL_cleanse is not optimised away.
  if (s->Password) OPENSSL_cleanse(s->Password, std::strlen(s->Password));
  freerdp_settings_set_string(s, FreeRDP_Password, nullptr);
}

}  // namespace

// A failure at any step leaves `instance` null, which connect() turns into an error; the
// constructor itself does not throw for it.
Session::Session() {
  if (!freerdp_library::load()) return;
  instance = freerdp_new();
  if (!instance) return;
  // Has to be set before freerdp_context_new, which allocates the context by this size.
  instance->ContextSize = sizeof(ClientContext);
  instance->PreConnect = pre_connect;
  instance->PostConnect = post_connect;
  instance->PostDisconnect = post_disconnect;
  instance->VerifyX509Certificate = verify_x509;
  instance->VerifyCertificateEx = refuse_certificate;
  instance->VerifyChangedCertificateEx = refuse_changed;
  instance->Authenticate = nullptr;  // never prompt
  instance->GatewayAuthenticate = nullptr;
  if (!freerdp_context_new(instance)) {
    freerdp_free(instance);
    instance = nullptr;
    return;
  }
  // The context keeps the Session's address, so a Session must not move; connect() holds it in a
  // unique_ptr and moves just that.
  reinterpret_cast<ClientContext*>(instance->context)->session = this;
  // Set here and not in post_connect, so that it is in place for the whole handshake.
  instance->update->RemoteMonitors = remote_monitors;
}

// The worker is joined first, because it may still be using the instance. Then the instance is
// disconnected, unless that was done before, and the context is freed ahead of the instance that
// owns it.
Session::~Session() {
  if (worker.joinable()) worker.join();
  if (instance) {
    if (!disconnected) freerdp_disconnect(instance);
    freerdp_context_free(instance);
    freerdp_free(instance);
  }
  if (bridge) {
    // The pumps run on the executor, so the socket is closed there and not from this thread. The
    // close ends their pending socket operations, and the captured pointer keeps the bridge alive
    // until then.
    asio::post(executor, [b = bridge] {
      asio::error_code ignored;
      b->sock.close(ignored);
    });
  }
}

// Missing or unknown text, also one in other letter case, gives Balanced.
ScreenSpeed parse_speed(std::optional<std::string_view> text) {
  if (text == "speed") return ScreenSpeed::Speed;
  if (text == "quality") return ScreenSpeed::Quality;
  return ScreenSpeed::Balanced;
}

std::uint32_t performance_flags(ScreenSpeed speed) {
  switch (speed) {
    case ScreenSpeed::Speed: return 0x2F;
    case ScreenSpeed::Quality: return 0x186;
    case ScreenSpeed::Balanced: break;
  }
  return 0x86;
}

std::pair<std::optional<std::string>, std::string> split_user(std::string_view user) {
  const auto at = user.find('\\');
  if (at == std::string_view::npos || at == 0 || at + 1 == user.size()) return {std::nullopt, std::string(user)};
  return {std::string(user.substr(0, at)), std::string(user.substr(at + 1))};
}

// The special members are defined here, where Session is a complete type, as destroying a
// unique_ptr requires.
Connected::Connected(std::unique_ptr<Session> session) : session_(std::move(session)) {}
Connected::Connected(Connected&&) noexcept = default;
Connected& Connected::operator=(Connected&&) noexcept = default;
Connected::~Connected() = default;

// Read from the settings on each call, so after a server resize it gives the new size and not the
// one that was asked for.
std::uint16_t Connected::width() const {
  return static_cast<std::uint16_t>(freerdp_settings_get_uint32(session_->settings(), FreeRDP_DesktopWidth));
}
std::uint16_t Connected::height() const {
  return static_cast<std::uint16_t>(freerdp_settings_get_uint32(session_->settings(), FreeRDP_DesktopHeight));
}
bool Connected::nla() const { return session_->nla; }
bool Connected::unicode_input() const { return session_->unicode_input; }
const Fingerprint& Connected::fingerprint() const { return session_->fingerprint; }
const MonitorsState& Connected::monitors() const { return session_->monitors; }
const std::optional<audio::AudioLink>& Connected::audio() const { return session_->audio; }

// options and certs are references used across suspensions, so the caller has to keep both alive
// until the awaitable has finished. The password is cleared on the early exits as well as after
// its use.
asio::awaitable<Connect> connect(IoBox transport, const RdpOptions& options, orv_vault::SecretBytes password,
                                 orv_vnc::negotiate::CertCheck& certs) {
  auto session = std::make_unique<Session>();
  if (!session->instance) {
    password.clear();
    co_return std::unexpected(RdpError::protocol("FreeRDP could not start"));
  }
  Session& s = *session;
  s.executor = co_await asio::this_coro::executor;
  s.certs = &certs;
  rdpSettings* st = s.settings();

  // FreeRDP works on a file descriptor, while the caller's stream can be anything. pair[0] goes to
  // the library as the connection, pair[1] to the bridge.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    password.clear();
    co_return std::unexpected(RdpError::from_io(std::error_code(errno, std::system_category())));
  }
  asio::local::stream_protocol::socket ours(s.executor);
  ours.assign(asio::local::stream_protocol(), pair[1]);
  s.bridge = std::make_shared<Bridge>(std::move(transport), std::move(ours));
  // Both pumps have to run before the handshake starts, since FreeRDP's bytes reach the server
  // through them alone.
  asio::co_spawn(s.executor, Bridge::down(s.bridge), asio::detached);
  asio::co_spawn(s.executor, Bridge::up(s.bridge), asio::detached);
  // The external-socket form: host "|" with the descriptor as the port.
  freerdp_settings_set_string(st, FreeRDP_ServerHostname, "|");
  freerdp_settings_set_uint32(st, FreeRDP_ServerPort, static_cast<UINT32>(pair[0]));

  auto [split_domain, user] = split_user(options.username);
  const auto domain = options.domain && !options.domain->empty() ? options.domain : split_domain;
  set_text(st, FreeRDP_Username, user);
  if (domain) set_text(st, FreeRDP_Domain, *domain);
  {
    // The library keeps its own copy; ours is wiped at once.
    orv_vault::SecretBytes z(password.size() + 1);
    // The buffer is one byte longer than the password to leave room for the closing zero that the
    // C string needs. The copy is skipped for an empty password, whose data pointer may be null.
    if (!password.empty()) std::memcpy(z.data(), password.data(), password.size());
    freerdp_settings_set_string(st, FreeRDP_Password, reinterpret_cast<const char*>(z.data()));
    password.clear();
  }

  const bool multimon = options.monitors.has_value();
  freerdp_settings_set_uint32(st, FreeRDP_DesktopWidth, multimon ? options.monitors->width : options.desktop_width);
  freerdp_settings_set_uint32(st, FreeRDP_DesktopHeight, multimon ? options.monitors->height : options.desktop_height);
  // Scales from 100 to 500 percent are passed on, others become 0: 150 stays 150, 600 turns into
  // 0.
  freerdp_settings_set_uint32(st, FreeRDP_DesktopScaleFactor,
                              options.scale >= 100 && options.scale <= 500 ? options.scale : 0);
  const bool korean = options.keyboard_layout == 0x412;
  freerdp_settings_set_uint32(st, FreeRDP_KeyboardType, korean ? 8 : 4);
  freerdp_settings_set_uint32(st, FreeRDP_KeyboardSubType, korean ? 3 : 0);
  freerdp_settings_set_uint32(st, FreeRDP_KeyboardFunctionKey, 12);
  freerdp_settings_set_uint32(st, FreeRDP_KeyboardLayout, options.keyboard_layout);
  freerdp_settings_set_string(st, FreeRDP_ImeFileName, "");
  std::uint32_t depth = options.color_depth;
  // Speed lowers the depth to 16 bits but does not raise it, so 32 becomes 16 and 15 stays.
  if (options.speed == ScreenSpeed::Speed && depth > 16) depth = 16;
  freerdp_settings_set_uint32(st, FreeRDP_ColorDepth, depth);
  freerdp_settings_set_bool(st, FreeRDP_RemoteFxCodec, options.remotefx);
  // TLS and NLA are both offered unless the mode names one of them. Standard RDP security is off
  // below, so a server that knows nothing else cannot be connected to.
  freerdp_settings_set_bool(st, FreeRDP_TlsSecurity, options.security != SecurityMode::NlaOnly);
  freerdp_settings_set_bool(st, FreeRDP_NlaSecurity, options.security != SecurityMode::TlsOnly);
  freerdp_settings_set_bool(st, FreeRDP_RdpSecurity, FALSE);
  freerdp_settings_set_bool(st, FreeRDP_ExtSecurity, FALSE);
  freerdp_settings_set_bool(st, FreeRDP_NegotiateSecurityLayer, TRUE);
  // Makes the library hand certificates to verify_x509 instead of judging them itself.
  freerdp_settings_set_bool(st, FreeRDP_ExternalCertificateManagement, TRUE);
  freerdp_settings_set_bool(st, FreeRDP_IgnoreCertificate, FALSE);
  freerdp_settings_set_bool(st, FreeRDP_AutoAcceptCertificate, FALSE);
  set_text(st, FreeRDP_ClientHostname, options.client_name);
  freerdp_settings_set_uint32(st, FreeRDP_ClientBuild, 0);
  freerdp_settings_set_string(st, FreeRDP_ClientDir, "C:\\Windows\\System32\\mstscax.dll");
  freerdp_settings_set_string(st, FreeRDP_AlternateShell, "");
  freerdp_settings_set_string(st, FreeRDP_ShellWorkingDirectory, "");
  freerdp_settings_set_uint32(st, FreeRDP_OsMajorType, 4);  // UNIX
  freerdp_settings_set_bool(st, FreeRDP_AutoLogonEnabled, TRUE);
  freerdp_settings_set_bool(st, FreeRDP_AudioPlayback, options.sound);
  freerdp_settings_set_bool(st, FreeRDP_AudioCapture, FALSE);
  freerdp_settings_set_uint32(st, FreeRDP_PerformanceFlags, performance_flags(options.speed));
  freerdp_settings_set_bool(st, FreeRDP_CompressionEnabled, FALSE);
  freerdp_settings_set_uint32(st, FreeRDP_ConnectionType, 6);  // LAN
  freerdp_settings_set_bool(st, FreeRDP_SoftwareGdi, TRUE);
  freerdp_settings_set_bool(st, FreeRDP_SupportMultitransport, FALSE);
  freerdp_settings_set_bool(st, FreeRDP_SupportGraphicsPipeline, FALSE);
  freerdp_settings_set_bool(st, FreeRDP_AutoReconnectionEnabled, FALSE);
  freerdp_settings_set_bool(st, FreeRDP_GatewayEnabled, FALSE);
  freerdp_settings_set_bool(st, FreeRDP_ConsoleSession, options.console);
  if (options.sound) {
    // The link has to exist before the channels load, as the sound device refuses to start for a
    // session without one.
    s.audio.emplace();
    watch_sound_formats(s);
    // Only PCM reaches our device; the library would otherwise decode
    // compressed formats for it.
    std::string name = "rdpsnd", sys = std::string("sys:") + kSoundDevice, format = "format:1";
    char* params[] = {name.data(), sys.data(), format.data()};
    // Both the static channel and its dynamic twin, or the library adds the
    // latter with a local sound card.
    freerdp_client_add_static_channel(st, 3, params);
    freerdp_client_add_dynamic_channel(st, 3, params);
  }
  if (options.clipboard) {
    // Backend and link share one queue and one text. Both are stored before the handshake, because
    // attach_clipboard leaves the channel unwired when no backend is there.
    auto [backend, link] = clip::new_backend();
    s.clip_backend.emplace(std::move(backend));
    s.clipboard = std::move(link);
  }
  freerdp_settings_set_bool(st, FreeRDP_RedirectClipboard, options.clipboard);
  // Display control is left out with several monitors, where the layout is fixed for the whole
  // connection.
  freerdp_settings_set_bool(st, FreeRDP_SupportDisplayControl, options.display_control && !multimon);
  if (multimon) {
    const auto defs = options.monitors->client_data();
    // Monitors beyond the library's array are left out, and MonitorCount gets the same capped
    // number.
    const std::size_t n = std::min<std::size_t>(defs.size(), st->MonitorDefArraySize);
    for (std::size_t i = 0; i < n; ++i) {
      rdpMonitor& m = st->MonitorDefArray[i];
      m.x = defs[i].left;
      m.y = defs[i].top;
      // Right and bottom edges are inclusive, so one is added: left 1920 and right 3839 give a
      // width of 1920.
      m.width = defs[i].right - defs[i].left + 1;
      m.height = defs[i].bottom - defs[i].top + 1;
      m.is_primary = defs[i].flags & 1;
    }
    freerdp_settings_set_uint32(st, FreeRDP_MonitorCount, static_cast<UINT32>(n));
    freerdp_settings_set_bool(st, FreeRDP_UseMultimon, TRUE);
    freerdp_settings_set_bool(st, FreeRDP_ForceMultimon, TRUE);
  }

  freerdp* instance = s.instance;
  // freerdp_connect blocks, so it runs on the worker while this coroutine is suspended. The
  // executor stays free for the pumps and for the certificate check that verify_x509 waits on.
  const bool ok = co_await on_worker(s, [instance] { return freerdp_connect(instance) == TRUE; });
  // Once the thread has been joined, what the callbacks stored in the session can be read without
  // a lock.
  s.worker.join();
  // The checker belongs to the caller and may be gone after this call, so the pointer is not kept.
  s.certs = nullptr;
  // Done before the result is looked at, so that a failed attempt does not keep the password
  // either.
  wipe_password(st);
  const UINT32 protocol = freerdp_settings_get_uint32(st, FreeRDP_SelectedProtocol);
  s.nla = (protocol & (kHybrid | kHybridEx)) != 0;
  // The error is built while the session still exists; returning destroys it, which disconnects
  // and closes the bridge.
  if (!ok) co_return std::unexpected(failure_of(s, options, freerdp_get_last_error(instance->context)));
  // Read after the handshake, in which the library settles it by the server's input capabilities.
  s.unicode_input = freerdp_settings_get_bool(st, FreeRDP_UnicodeInput);
  if (multimon) {
    // Stays empty when the server sent no layout, which judge() can tell from a layout with no
    // monitors. It also gets the desktop size after the handshake, which may differ from the size
    // asked for.
    std::optional<std::span<const monitors::MonitorLayout::Def>> answer;
    if (s.server_monitors) answer = std::span<const monitors::MonitorLayout::Def>(*s.server_monitors);
    const auto w = static_cast<std::uint16_t>(freerdp_settings_get_uint32(st, FreeRDP_DesktopWidth));
    const auto h = static_cast<std::uint16_t>(freerdp_settings_get_uint32(st, FreeRDP_DesktopHeight));
    if (auto judged = monitors::judge(*options.monitors, answer, w, h)) {
      s.monitors = {MonitorsState::Kind::Applied, std::move(*judged)};
    } else {
      // A layout the server did not take is no failure: the connection goes on and the caller
      // learns of it through monitors().
      s.monitors.kind = MonitorsState::Kind::NotHonoured;
    }
  }
  co_return Connected(std::move(session));
}

}  // namespace orv_rdp::connect
