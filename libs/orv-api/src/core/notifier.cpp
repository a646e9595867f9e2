/*
 * Decides whether a terminal notice goes out and what it says. call takes the terminal:notify
 * channel, loads the settings and hands the request to deliver, which checks the switches, asks
 * the throttle, builds the text and passes it to the installed Notifier. One mutex in call covers
 * both the shared throttle and the delivery, so notices sent through it go out one at a time.
 */
#include "orv_api/notifier.hpp"

#include <vector>

#include "orv_api/core.hpp"
#include "orv_api/once.hpp"
#include "orv_ai/redact.hpp"
#include "orv_i18n/message.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::notifier {

namespace {

OnceSlot<std::shared_ptr<Notifier>>& slot() {
  static OnceSlot<std::shared_ptr<Notifier>> s;
  return s;
}

// Includes control characters, Unicode spaces and the zero-width and bidirectional marks in these
// ranges, so clean turns them into plain blanks.
bool is_separator(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      break;
  }
  return (c >= 0x2000 && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Masks secrets in a notice text with the AI layer's filter, random-looking
// tokens and answers after a password prompt included; marks are written in
// the interface language.
std::string mask_secrets(std::string_view text) {
  orv_ai::redact::Options options;
  options.lang = orv_ai::Lang::from_code(orv_i18n::language());
  options.random_strings = true;
  options.prompt_input = true;
  return orv_ai::redact::redact(text, options).text;
}

std::string render(std::string_view key) { return orv_i18n::Msg(key).render(); }

std::string member_or(const Json& request, const char* key, std::string_view fallback) {
  auto it = request.find(key);
  if (it != request.end() && it->is_string()) return it->get<std::string>();
  return std::string(fallback);
}

Json not_sent(std::string_view reason) {
  Json out = Json::object();
  out["sent"] = false;
  out["reason"] = std::string(reason);
  return out;
}

}  // namespace

void install(std::shared_ptr<Notifier> notifier) { slot().set(std::move(notifier)); }

// Never returns null: with nothing installed, or a null pointer installed, the caller gets a
// NoNotifier.
std::shared_ptr<Notifier> get() {
  if (const auto* installed = slot().get(); installed != nullptr && *installed) return *installed;
  return std::make_shared<NoNotifier>();
}

// A refused call does not move the stored time, so a steady stream still gets a notice through
// once kInterval has passed. A time earlier than the stored one is refused too.
bool Throttle::allow(std::string_view key, Clock::time_point now) {
  const std::string k(key);
  if (auto it = last_.find(k); it != last_.end()) {
    if (now < it->second || now - it->second < kInterval) return false;
  }
  if (last_.size() > kMaxKeys - 1) {
    std::erase_if(last_, [&](const auto& e) { return e.second <= now && now - e.second >= kInterval; });
    // With the table still full of recent keys, a new key is allowed but not recorded, which
    // bounds memory at the price of not throttling it.
    if (last_.size() > kMaxKeys - 1) return true;
  }
  last_.insert_or_assign(k, now);
  return true;
}

// Collapses each run of separators into one blank and drops them at both ends. The limit counts
// characters, not bytes, inserted blanks included: "a b c" with limit 2 gives "a", as the blank
// that filled the limit is then trimmed.
std::string clean(std::string_view text, std::optional<std::size_t> limit) {
  std::string out;
  std::size_t written = 0;
  bool last_blank = false;
  for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
    if (limit && written >= *limit) break;
    const char32_t c = orv_core::utf8::decode_at(text, i, len);
    if (is_separator(c)) {
      if (written > 0 && !last_blank) {
        out.push_back(' ');
        ++written;
        last_blank = true;
      }
      continue;
    }
    orv_core::utf8::append(out, c);
    ++written;
    last_blank = false;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string terminal_body(std::string_view title, std::string_view kind,
                          std::optional<std::string_view> text, bool show_text) {
  std::string head = clean(title, 40);
  if (head.empty()) head = render("be.api.notifier.terminal");
  std::string body;
  if (show_text && text && (kind == "osc9" || kind == "osc99" || kind == "osc777")) {
    // The first clean bounds the filter's input to 2000 characters. Masking comes before
    // shortening, because a secret cut in half might not be recognised.
    body = clean(mask_secrets(clean(*text, 2000)), std::nullopt);
    if (orv_core::utf8::count_chars(body) > 120) {
      // A body of 121 characters keeps 119 and gains the ellipsis, 120 in all.
      body = std::string(orv_core::utf8::first_chars(body, 119)) + "\u2026";
    }
  }
  if (body.empty()) {
    if (kind == "longdone") {
      body = render("be.api.notifier.longDone");
    } else if (kind == "longfail") {
      body = render("be.api.notifier.longFail");
    } else {
      body = render("be.api.notifier.generic");
    }
  }
  return head + " \u00B7 " + body;
}

Json deliver(Notifier& notifier, Throttle& throttle, Throttle::Clock::time_point now,
             const NoticeSettings& settings, const Json& request) {
  if (!settings.notify || !settings.notify_os) return not_sent("off");
  const std::string tab_id = member_or(request, "tabId", "");
  const std::string tab = member_or(request, "tab", "");
  const std::string kind = member_or(request, "kind", "notify");
  std::optional<std::string> text;
  if (auto it = request.find("text"); it != request.end() && it->is_string()) {
    text = it->get<std::string>();
  }
  // Asked after the switches, so notices that are turned off do not use up the interval. Requests
  // without a tabId share the empty key and throttle one another.
  if (!throttle.allow(tab_id, now)) return not_sent("throttled");
  const std::string notice = terminal_body(
      tab, kind, text ? std::optional<std::string_view>(*text) : std::nullopt, settings.show_text);
  notifier.notify_terminal(notice);
  Json out = Json::object();
  out["sent"] = true;
  return out;
}

// Gives nullopt for other channels, which marks them as not handled here. Settings are loaded on
// each request, so a saved change applies to the next notice.
std::optional<Reply> call(const Core& core, std::string_view channel, const Args& args) {
  if (channel != "terminal:notify") return std::nullopt;
  auto request = args.object(0);
  if (!request) return Reply(std::unexpected(std::move(request.error())));
  auto loaded = core.settings.load();
  if (!loaded) return Reply(not_sent("settings"));
  const auto& terminal = loaded->terminal;
  const NoticeSettings settings{terminal.notify, terminal.notify_os, terminal.notify_show_text};
  static std::mutex mu;
  static Throttle throttle;
  std::lock_guard lock(mu);
  auto notifier = get();
  return Reply(deliver(*notifier, throttle, Throttle::Clock::now(), settings, **request));
}

std::string pending_approval() { return render("be.api.notifier.pendingApproval"); }

// Compares with the text in the current interface language, so a text rendered before a language
// change may no longer match.
bool is_pending_approval(std::string_view text) { return text == pending_approval(); }

void notify_pending_approval(Notifier& notifier) {
  notifier.notify("Varnhelm", pending_approval());
}

std::string agent_waiting() { return render("be.api.notifier.agentWaiting"); }

bool is_agent_waiting(std::string_view text) { return text == agent_waiting(); }

void notify_agent_waiting(Notifier& notifier) { notifier.notify("Varnhelm", agent_waiting()); }

}  // namespace orv_api::notifier
