/*
 * Sorts SSH connection failures into a fixed set of kinds and derives from each kind what users,
 * logs and diagnostics need. Library, signer and system errors enter through classify,
 * signer_error and classify_io, which produce a ConnectError. From that, separate functions derive
 * a message in the current language, a reason in a fixed language, a failure code and a stage
 * name. A small process-wide list, guarded by a mutex, holds public codes per connection until
 * they are taken; it stays empty until a resolver has been set. Helpers for login steps, key paths
 * and client options complete the set.
 */
#include "orv_ssh/failure.hpp"

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "orv_i18n/twin.hpp"

namespace orv_ssh::failure {
namespace {

using orv_core::Json;

// The language is fixed here, so stored reasons do not change with the language in use.
std::string render_ko(const char* key) { return orv_i18n::Msg(key).render_in("ko"); }

// True when the text holds a Hangul syllable (U+AC00..U+D7A3), whose UTF-8
// form is EA B0 80 .. ED 9E A3.
bool has_hangul(std::string_view text) {
  // Stepping byte by byte cannot match in the middle of a character, since UTF-8 continuation
  // bytes are 80..BF and the lead bytes sought are EA..ED.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0xEA || b0 > 0xED) continue;
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) continue;
    // EA B0 80 gives 0xA000 + 0x0C00 + 0 = U+AC00, the first syllable. The range test is still
    // needed, as these lead bytes also start characters outside the syllable block.
    const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | char32_t(b2 & 0x3F);
    if (cp >= 0xAC00 && cp <= 0xD7A3) return true;
  }
  return false;
}

// errno numbers have their meaning only in these two categories; in another category the same
// number may stand for something else.
bool is_system(std::error_code error) {
  return error.category() == std::generic_category() || error.category() == std::system_category();
}

// A reset, an abort or a write into a connection the peer already dropped.
bool was_reset(const ConnectError& cause) {
  const std::error_code io = cause.io();
  // A cause without an error code is not a reset, so loss_msg reports it as a plain close.
  return io && is_system(io) &&
         (io.value() == ECONNRESET || io.value() == ECONNABORTED || io.value() == EPIPE);
}

// The message of a live connection's end; none where the cause's own text is
// the message (a jump host's loss, a library text already in Korean).
std::optional<orv_i18n::Msg> loss_msg(const ConnectError& cause) {
  switch (cause.kind()) {
    case Kind::Raw: return std::nullopt;
    case Kind::Timeout: return orv_i18n::Msg("be.ssh.session.lostTimeout");
    case Kind::Unreachable: return orv_i18n::Msg("be.ssh.session.lostUnreachable");
    case Kind::ClosedByServer:
      return orv_i18n::Msg(was_reset(cause) ? "be.ssh.session.lostReset" : "be.ssh.session.lostClosed");
    case Kind::Negotiation:
    case Kind::Other:
      // An empty detail would leave a gap in the "lostWith" sentence, so the general message is
      // used.
      if (cause.text().empty()) return orv_i18n::Msg("be.ssh.session.lost");
      if (has_hangul(cause.text())) return std::nullopt;
      return orv_i18n::Msg("be.ssh.session.lostWith").arg("detail", cause.text());
    // The remaining kinds describe failures while connecting and have no wording of their own for
    // a live connection.
    default: return orv_i18n::Msg("be.ssh.session.lost");
  }
}

// The mutex guards both the resolver and the codes. Codes are kept in the order of recording,
// oldest first, with at most one entry per connection id.
struct CodeList {
  std::mutex mu;
  std::shared_ptr<const CodeResolver> resolver;
  std::deque<std::pair<std::string, std::string>> codes;  // (connection id, public code)
};

// The list is built on first use, which makes it available even to callers that run during static
// initialization.
CodeList& code_list() {
  static CodeList list;
  return list;
}

// Limits the codes that nobody takes: recording one for a 65th connection drops the oldest.
constexpr std::size_t kMaxCodes = 64;

}  // namespace

// Gives a text that does not depend on the current language: fixed English strings for some kinds,
// Korean for those with a catalog key. A Raw text is rendered again in Korean where that works and
// is otherwise kept as it is.
std::string ConnectError::reason() const {
  switch (kind_) {
    case Kind::Cancelled: return render_ko("be.ssh.connect.cancelled");
    case Kind::AuthFailed: return "All configured authentication methods failed";
    case Kind::Timeout: return "Timed out while waiting for handshake";
    case Kind::Refused: return "connect ECONNREFUSED";
    case Kind::NotFound: return "getaddrinfo ENOTFOUND";
    case Kind::Unreachable: return "connect EHOSTUNREACH";
    case Kind::HostKey: return "Host denied (verification failed)";
    case Kind::ClosedByServer: return render_ko("be.ssh.connect.closedByServer");
    case Kind::ExternalRejected: return render_ko("be.ssh.connect.externalRejected");
    case Kind::Negotiation:
    case Kind::Other: return text_;
    case Kind::Raw: return orv_i18n::twin::rerender_in(text_, "ko", "be.").value_or(text_);
  }
  return text_;
}

// Raw and Other have no message here, because their own text is the content. describe_error must
// handle both before it dereferences the result.
std::optional<orv_i18n::Msg> error_msg(const ConnectError& error) {
  switch (error.kind()) {
    case Kind::Cancelled: return orv_i18n::Msg("be.ssh.connect.cancelled");
    case Kind::AuthFailed: return orv_i18n::Msg("be.ssh.connect.authFailed");
    case Kind::Timeout: return orv_i18n::Msg("be.ssh.connect.timeout");
    case Kind::Refused: return orv_i18n::Msg("be.ssh.connect.refused");
    case Kind::NotFound: return orv_i18n::Msg("be.ssh.connect.hostNotFound");
    case Kind::Unreachable: return orv_i18n::Msg("be.ssh.connect.unreachable");
    case Kind::HostKey: return orv_i18n::Msg("be.ssh.connect.hostKeyRejected");
    case Kind::ClosedByServer: return orv_i18n::Msg("be.ssh.connect.closedByServer");
    case Kind::ExternalRejected: return orv_i18n::Msg("be.ssh.connect.externalRejected");
    case Kind::Negotiation:
      return orv_i18n::Msg("be.ssh.connect.negotiation").arg("detail", error.text());
    case Kind::Raw:
    case Kind::Other: return std::nullopt;
  }
  return std::nullopt;
}

std::string describe_error(const ConnectError& error, std::optional<std::string_view> suffix) {
  std::string text;
  if (error.kind() == Kind::Raw) {
    text = error.text();
  } else if (error.kind() == Kind::Other) {
    // Text that already holds Korean is shown alone; other text is placed in the "failedWith"
    // sentence as its detail.
    text = has_hangul(error.text())
               ? error.text()
               : orv_i18n::Msg("be.ssh.connect.failedWith").arg("detail", error.text()).render();
  } else {
    text = error_msg(error)->render();
  }
  // The suffix is set in parentheses after the text, so "text" with suffix "x" becomes "text (x)".
  if (suffix) {
    text += " (";
    text += *suffix;
    text += ')';
  }
  return text;
}

// Uses the current language, while loss_reason gives the same loss in Korean for records.
std::string describe_loss(const ConnectError& cause) {
  if (auto msg = loss_msg(cause)) return msg->render();
  return cause.text();
}

std::string loss_reason(const ConnectError& cause) {
  // loss_msg has nothing for Raw, so this branch goes through reason(), which can still turn the
  // text into Korean.
  if (cause.kind() == Kind::Raw) return cause.reason();
  if (auto msg = loss_msg(cause)) return msg->render_in("ko");
  return cause.text();
}

std::string external_rejected() { return orv_i18n::Msg("be.ssh.connect.externalRejected").render(); }

// Library failures with a clear meaning become kinds without text. Key exchange failures and
// unknown ones keep the library's text, which later serves as the detail, and I/O errors are
// sorted by their system code.
ConnectError classify(const LibError& error) {
  using K = LibError::Kind;
  switch (error.kind) {
    case K::KexStart:
    case K::NoCommonAlgorithm:
    case K::KexFailed: return ConnectError::negotiation(error.text);
    case K::UnknownServerKey: return ConnectError(Kind::HostKey);
    case K::Disconnected: return ConnectError(Kind::ClosedByServer);
    case K::ConnectTimeout:
    case K::KeepaliveTimeout:
    case K::InactivityTimeout: return ConnectError(Kind::Timeout);
    case K::Io: return classify_io(error.io);
    case K::Other: break;
  }
  return ConnectError::other(error.text);
}

ConnectError classify_io(std::error_code error) {
  if (is_system(error)) {
    switch (error.value()) {
      case ECONNREFUSED: return ConnectError::from_io(Kind::Refused, error);
      // The three codes share one kind, but the original code stays with the error. was_reset
      // reads it later to tell a reset from an orderly close.
      case ECONNRESET:
      case ECONNABORTED:
      case EPIPE: return ConnectError::from_io(Kind::ClosedByServer, error);
      case EHOSTUNREACH:
      case ENETUNREACH: return ConnectError::from_io(Kind::Unreachable, error);
      case ETIMEDOUT: return ConnectError::from_io(Kind::Timeout, error);
      default: break;
    }
  }
  // Reached for codes not listed above and for errors of other categories, which keep just their
  // text.
  return ConnectError::other(orv_i18n::param_text(error));
}

ConnectError signer_error(const SignerError& error) {
  switch (error.kind) {
    case SignerError::Kind::SessionGone: return ConnectError(Kind::ClosedByServer);
    case SignerError::Kind::Text: return ConnectError::other(error.text);
    // The signer passed on a library error, so it gets the same kind as if the connection itself
    // had raised it.
    case SignerError::Kind::Library: return classify(error.library);
  }
  return ConnectError::other(error.text);
}

// A cancelled error is worded in the language in use at the time of the call, not at the time of
// the error. Rendered texts are cached for the life of the process, one per language, because the
// returned view needs storage that outlives the call.
std::string_view OpenError::message() const {
  if (!cancelled_) return message_;
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<const std::string>, std::less<>> cache;
  const std::string_view lang = orv_i18n::language();
  // Protects lookup and insertion against concurrent callers. Entries are not changed or erased
  // afterwards, so the returned view stays valid once the lock is released.
  std::lock_guard lock(mu);
  auto it = cache.find(lang);
  if (it == cache.end()) {
    it = cache
             .emplace(std::string(lang), std::make_unique<const std::string>(
                                             orv_i18n::Msg("be.ssh.connect.cancelled").render_in(lang)))
             .first;
  }
  return *it->second;
}

// Builds the record of one failed attempt. The "reasonKey", "level" and "code" members appear only
// for the kinds that have them, so readers must expect them to be absent.
Json fail_detail(records::Purpose purpose, std::string_view method, const ConnectError& error,
                 std::chrono::steady_clock::time_point start) {
  Json out = Json::object();
  out["purpose"] = records::purpose_label(purpose);
  out["method"] = method;
  out["reason"] = error.reason();
  // The reason is written in one fixed language; its key lets a viewer show it in its own.
  switch (error.kind()) {
    case Kind::Cancelled: out["reasonKey"] = "be.ssh.connect.cancelled"; break;
    case Kind::ClosedByServer: out["reasonKey"] = "be.ssh.connect.closedByServer"; break;
    case Kind::ExternalRejected: out["reasonKey"] = "be.ssh.connect.externalRejected"; break;
    default: break;
  }
  switch (error.kind()) {
    case Kind::AuthFailed:
    case Kind::ExternalRejected: out["level"] = "client-authentication"; break;
    case Kind::Timeout: out["level"] = "client-timeout"; break;
    case Kind::Refused: out["code"] = "ECONNREFUSED"; break;
    case Kind::NotFound: out["code"] = "ENOTFOUND"; break;
    case Kind::Unreachable: out["code"] = "EHOSTUNREACH"; break;
    default: break;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A start time later than now would give a negative count, which the unsigned cast would turn
  // into a huge duration; it is recorded as 0.
  out["durationMs"] = static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
  return out;
}

// Works backwards from a finished message to a stage by asking each catalog message whether it
// recognizes the text. A message whose wording is in neither the jump checks nor the table, such
// as a cancellation, gives "other".
std::string_view failure_reason(std::string_view message) {
  if (orv_i18n::Msg("be.ssh.jump.targetUnreachableNamed")
          .recognizes(message, {"jump", "target", "host", "port"}, true) ||
      orv_i18n::Msg("be.ssh.jump.targetUnreachable").recognizes(message, {}, true)) {
    return "connect";
  }
  static constexpr std::pair<const char*, std::string_view> kOrder[] = {
      {"be.ssh.connect.authFailed", "auth"},      {"be.ssh.connect.externalRejected", "auth"},
      {"be.ssh.connect.hostKeyRejected", "hostkey"}, {"be.ssh.connect.timeout", "connect"},
      {"be.ssh.connect.refused", "connect"},      {"be.ssh.connect.hostNotFound", "connect"},
      {"be.ssh.connect.unreachable", "connect"},  {"be.ssh.connect.closedByServer", "connect"},
  };
  // The first match wins, so the table order would matter if two messages could recognize the same
  // text.
  for (const auto& [key, stage] : kOrder) {
    if (orv_i18n::Msg(key).recognizes(message, {}, true)) return stage;
  }
  return "other";
}

std::optional<std::string> failure_code(const ConnectError& error, bool proxy_command,
                                        const std::optional<std::string>& detail_code) {
  switch (error.kind()) {
    // A cancelled attempt gets no code at all, which sets it apart from every failure kind.
    case Kind::Cancelled: return std::nullopt;
    case Kind::AuthFailed: return "auth_failed";
    case Kind::Timeout: return "connect_timeout";
    case Kind::Refused: return "connect_refused";
    case Kind::NotFound: return "dns_failed";
    case Kind::Unreachable: return "host_unreachable";
    case Kind::HostKey: return "hostkey_rejected";
    // With a proxy command the server is reached through that command, so a closed connection is
    // charged to the proxy.
    case Kind::ClosedByServer: return proxy_command ? "proxy_failed" : "closed_by_server";
    case Kind::ExternalRejected: return "external_rejected";
    // Only this kind uses the finer code: "no_common_kex" is passed through if given, and without
    // one the general code stands.
    case Kind::Negotiation: return detail_code.value_or("negotiation_failed");
    case Kind::Raw:
    case Kind::Other: return proxy_command ? "proxy_failed" : "ssh_other";
  }
  return "ssh_other";
}

std::string_view diag_stage(const ConnectError& error, bool proxy_command,
                            std::uint32_t chain_total) {
  switch (error.kind()) {
    case Kind::AuthFailed:
    case Kind::ExternalRejected: return "auth";
    case Kind::HostKey: return "hostkey";
    case Kind::NotFound: return "dns";
    case Kind::Timeout:
    case Kind::Refused:
    // A chain_total of 2 or more means jump hosts are involved, so a network failure is put under
    // "jump"; 0 or 1 gives "tcp".
    case Kind::Unreachable: return chain_total >= 2 ? "jump" : "tcp";
    case Kind::ClosedByServer: return proxy_command ? "proxy" : "kex";
    case Kind::Negotiation: return "kex";
    case Kind::Cancelled:
    case Kind::Raw:
    case Kind::Other: break;
  }
  return proxy_command ? "proxy" : "other";
}

void set_code_resolver(CodeResolver resolver) {
  CodeList& list = code_list();
  std::lock_guard lock(list.mu);
  // The first resolver stays for the life of the process, and later calls have no effect.
  if (!list.resolver) list.resolver = std::make_shared<const CodeResolver>(std::move(resolver));
}

// Translates the code through the resolver and stores the result for take_failure_code. Without a
// resolver, or when it gives nothing or an empty code, the list is unchanged and an earlier code
// for the connection remains.
void record_failure_code(std::string_view conn_id, std::string_view code) {
  CodeList& list = code_list();
  std::shared_ptr<const CodeResolver> resolver;
  {
    // Only the shared pointer is copied under the lock. The resolver then runs unlocked, so it may
    // call back into these functions without deadlocking on the non-recursive mutex.
    std::lock_guard lock(list.mu);
    resolver = list.resolver;
  }
  if (!resolver || !*resolver) return;
  std::optional<std::string> public_code = (*resolver)(code);
  if (!public_code || public_code->empty()) return;
  std::lock_guard lock(list.mu);
  // The old entry is removed and the new one appended, so recording again also makes the
  // connection the newest and the last to be dropped.
  std::erase_if(list.codes, [&](const auto& pair) { return pair.first == conn_id; });
  list.codes.emplace_back(std::string(conn_id), std::move(*public_code));
  while (list.codes.size() > kMaxCodes) list.codes.pop_front();
}

// Reading removes the entry: a second call for the same connection gives nothing until another
// code is recorded.
std::optional<std::string> take_failure_code(std::string_view conn_id) {
  CodeList& list = code_list();
  std::lock_guard lock(list.mu);
  for (auto it = list.codes.begin(); it != list.codes.end(); ++it) {
    if (it->first == conn_id) {
      std::string code = std::move(it->second);
      list.codes.erase(it);
      return code;
    }
  }
  return std::nullopt;
}

// Fills in what the client offered, and for a failed match also what the server offered. The
// profile's lists are written first as a base, then the list that failed is replaced by the values
// the library reported.
void note_handshake_failure(AttemptDetail& detail, config::AlgorithmProfile profile,
                            const LibError& error) {
  const config::Preferred lists = config::preferred(profile);
  auto& algos = detail.algorithms;
  algos.kex.client = lists.kex;
  algos.hostKey.client = lists.key;
  algos.cipher.client = lists.cipher;
  algos.mac.client = lists.mac;
  // Clears a code left by an earlier attempt, since the early return below would otherwise keep
  // it.
  detail.code.reset();
  if (error.kind != LibError::Kind::NoCommonAlgorithm || !error.no_common) return;
  const NoCommonAlgorithm& nc = *error.no_common;
  orv_diag::conn::Offers* pair = nullptr;
  switch (nc.kind) {
    case AlgorithmKind::Kex: detail.code = "no_common_kex"; pair = &algos.kex; break;
    case AlgorithmKind::HostKey: detail.code = "no_common_hostkey"; pair = &algos.hostKey; break;
    case AlgorithmKind::Cipher: detail.code = "no_common_cipher"; pair = &algos.cipher; break;
    case AlgorithmKind::Mac: detail.code = "no_common_mac"; pair = &algos.mac; break;
    // The detail has no offer pair used for compression, so pair stays null and only the general
    // code is set.
    case AlgorithmKind::Compression: detail.code = "negotiation_failed"; break;
  }
  if (pair) {
    pair->client = nc.client;
    pair->server = nc.server;
  }
}

bool is_password_prompt(std::string_view prompt) {
  std::string lower(prompt);
  for (char& c : lower) {
    // Only ASCII letters are changed, so the bytes of the Korean words searched for below stay
    // intact. "Password:" and "PASSWORD for x" both match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("password") != std::string::npos ||
         lower.find("\uBE44\uBC00\uBC88\uD638") != std::string::npos ||  // 비밀번호
         lower.find("\uC554\uD638") != std::string::npos;                 // 암호
}

// The name is compared exactly, including case, as SSH method names are case-sensitive.
bool wants_keyboard(const std::vector<std::string>& methods) {
  for (const std::string& m : methods) {
    if (m == "keyboard-interactive") return true;
  }
  return false;
}

// Replaces a leading "~" with the home folder: with HOME set to "/home/u", "~/.ssh/id" becomes
// "/home/u/.ssh/id". Other paths, and all paths when no home is known, come back unchanged.
std::string expand_key_path(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  const char* home = std::getenv("HOME");
  // USERPROFILE is the Windows counterpart. It is consulted only when HOME is not set; a HOME that
  // is set but empty leaves the path unexpanded.
  if (!home) home = std::getenv("USERPROFILE");
  if (!home || !*home) return std::string(path);
  // Leading separators must go, because joining a std::filesystem path with an absolute one
  // discards the left side and would lose the home folder.
  std::string_view rest = path.substr(1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  return (std::filesystem::path(home) / std::filesystem::path(rest)).string();
}

plan::Plan login_steps(const orv_store::servers::ServerEntry& entry,
                       const orv_vault::types::CredentialSecret* account) {
  plan::Plan plan = plan::steps_of(entry.auth_steps(), entry.auth_method());
  // A stored account decides the single step, public key or password, but steps listed explicitly
  // in the entry take precedence over it.
  if (account && !plan.is_explicit) {
    plan.steps = {account->kind == orv_vault::types::VaultKind::Key ? plan::AuthStep::PublicKey
                                                                      : plan::AuthStep::Password};
  }
  return plan;
}

config::ClientConfigOptions ssh_config_options(std::uint32_t keepalive_secs,
                                               std::uint32_t keepalive_count,
                                               config::AlgorithmProfile profile) {
  config::ClientConfigOptions out;
  // Zero leaves the interval as ClientConfigOptions sets it, instead of storing an interval of
  // zero seconds.
  if (keepalive_secs != 0) out.keepalive_interval_secs = keepalive_secs;
  // A count of zero is raised to 1, so the options never carry a count of zero.
  out.keepalive_count = keepalive_count == 0 ? 1 : keepalive_count;
  // The window holds 64 packets of the maximum size: 64 * 32768 = 2097152 bytes.
  out.window_size = 2097152;
  out.maximum_packet_size = 32768;
  out.profile = profile;
  return out;
}

}  // namespace orv_ssh::failure
