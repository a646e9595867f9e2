/*
 * Shows desktop notifications through libnotify without holding up the caller. os_notify copies
 * the texts, escapes the body as markup and starts a detached thread that runs show, which sets up
 * libnotify on first use and logs failures instead of returning them. OsNotifier decides which
 * messages get that far. powershell_text is a separate helper that walks UTF-8 with seq_len and
 * decode.
 */
#include "varnhelm_shell/notify.hpp"

#include <glib.h>
#include <libnotify/notify.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "orv_diag/log.hpp"

namespace varnhelm::shell {
namespace {

constexpr std::string_view kProgram = "libnotify";

// One UTF-8 sequence starting at i; invalid bytes count as one.
std::size_t seq_len(std::string_view s, std::size_t i) {
  // The top bits of the first byte give the length: 0xE2 >> 4 is 14, so three bytes.
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte, so decode does not read past the
  // end.
  return i + n <= s.size() ? n : 1;
}

// `n` must come from seq_len for the same `i`. The bytes E2 80 99 give 0x2000 | 0 | 0x19, which is
// U+2019. A single byte gives its own value, even when it is not ASCII.
char32_t decode(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0);
  }
}

// Notification threads may get here together; call_once makes the others wait for the first. The
// result is kept, so a failed start is not tried again.
bool init_once() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = notify_init("Varnhelm") != 0; });
  return ok;
}

// Takes its strings by value because it runs on a detached thread that may outlive the caller's
// text.
void show(std::string title, std::string body) {
  const auto start = std::chrono::steady_clock::now();
  if (!init_once()) {
    orv_diag::warn("notify", "os notification program could not be started",
                   {{"program", kProgram}, {"error", std::string_view("notification service unavailable")}});
    return;
  }
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), "dialog-information");
  notify_notification_set_timeout(n, 5000);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    orv_diag::warn("notify", "os notification program failed",
                   {{"program", kProgram},
                    {"error", std::string_view(error ? error->message : "unknown")},
                    {"took_ms", static_cast<std::int64_t>(std::max<long long>(0, took.count()))}});
    // `error` may be null even after a failure, which is also why the log above has a fallback
    // text.
    if (error) g_error_free(error);
  } else {
    orv_diag::debug("notify", "os notification started", {{"program", kProgram}});
  }
  g_object_unref(n);
}

}  // namespace

// The length is passed along, so `text` need not end in a null byte. "a<b" becomes "a&lt;b".
std::string markup_text(std::string_view text) {
  gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

// Prepares text for a PowerShell single-quoted string, where a quote is written twice. PowerShell
// also takes U+2018 to U+201B as single quotes, so they become two plain ones as well. Control
// characters and double quotes are dropped: say "it's" becomes say it''s.
std::string powershell_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = seq_len(text, i);
    const char32_t c = decode(text, i, n);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'"') {
      // dropped
    } else if (c == U'\'' || (c >= 0x2018 && c <= 0x201B)) {
      out += "''";
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

void os_notify(std::string_view title, std::string_view text) {
  try {
    // The thread constructor throws when no thread can be started; the caller sees no error, just
    // a missing notification.
    std::thread(show, std::string(title), markup_text(text)).detach();
  } catch (const std::system_error& e) {
    orv_diag::warn("notify", "os notification program could not be started",
                   {{"program", kProgram}, {"error", std::string_view(e.what())}});
  }
}

// Passes on a message only under this exact title and when its body is a pending approval or a
// waiting agent; the rest is dropped silently. notify_terminal has no such filter.
void OsNotifier::notify(std::string_view title, std::string_view body) {
  if (title == "Varnhelm" &&
      (orv_api::notifier::is_pending_approval(body) || orv_api::notifier::is_agent_waiting(body))) {
    os_notify(title, body);
  }
}

void OsNotifier::notify_terminal(std::string_view body) { os_notify("Varnhelm", body); }

}  // namespace varnhelm::shell
