/*
 * Builds the JSON messages the bridge sends in the handshake, with the key proof inside the hello,
 * and works out where this user's socket lies. hello passes the client id and both nonces through
 * auth_msg, has proof sign the result, and stores it as base64 beside the client nonce.
 * default_endpoint picks a private folder and appends socket_name. Secrets and nonces come in as
 * arguments, and no state is kept between calls.
 */
#include "wire.hpp"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>

namespace vmcp {

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

namespace wire {

json::Value Claimed::to_json() const {
  json::Value out = json::Value::object();
  out["kind"] = kind;
  out["name"] = name;
  out["version"] = version;
  return out;
}

namespace {

// Highest byte first: 300 goes out as 00 00 01 2C. The length must fit in 32 bits.
void put_len(std::vector<std::uint8_t>& out, std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_field(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  put_len(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::vector<std::uint8_t> auth_msg(std::string_view client_id, std::span<const std::uint8_t> server_nonce,
                                   std::span<const std::uint8_t> client_nonce) {
  std::vector<std::uint8_t> out;
  // Without the lengths, the id "ab" before the nonce "c" would give the same bytes as "a" before
  // "bc", and one proof would cover both.
  put_field(out, bytes_of("v1"));
  const std::uint8_t proto[4] = {0, 0, 0, static_cast<std::uint8_t>(kProto)};
  put_field(out, proto);
  put_field(out, bytes_of(client_id));
  put_field(out, server_nonce);
  put_field(out, client_nonce);
  return out;
}

// A checker that holds just the SHA-256 of the client key can compute the same HMAC, XOR it out of
// the proof to regain the client key, and compare that key's hash with the one it holds. It does
// not need the secret.
Digest proof(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> message) {
  Digest client_key = hmac_sha256(secret, bytes_of(kKeyLabel));
  Digest stored = sha256(client_key);
  const Digest sig = hmac_sha256(stored, message);
  Digest out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = client_key[i] ^ sig[i];
  // Whoever has the client key can make a proof for any message, so it is cleared before
  // returning.
  wipe(client_key.data(), client_key.size());
  wipe(stored.data(), stored.size());
  return out;
}

json::Value hello(std::string_view label, std::string_view client_id, std::span<const std::uint8_t> secret,
                  std::span<const std::uint8_t> server_nonce, std::span<const std::uint8_t> client_nonce,
                  std::string_view version, const Claimed& claimed) {
  const Digest p = proof(secret, auth_msg(client_id, server_nonce, client_nonce));
  json::Value out = json::Value::object();
  out["t"] = "hello";
  out["proto"] = kProto;
  out["label"] = label;
  out["clientId"] = client_id;
  out["nonce"] = b64(client_nonce);
  out["proof"] = b64(p);
  out["bridgeVersion"] = version;
  out["claimed"] = claimed.to_json();
  return out;
}

json::Value pair(std::string_view label, std::string_view version, const Claimed& claimed) {
  json::Value out = json::Value::object();
  out["t"] = "pair";
  out["proto"] = kProto;
  out["label"] = label;
  out["bridgeVersion"] = version;
  out["claimed"] = claimed.to_json();
  return out;
}

json::Value pair_stored() { return {{"t", "pair-stored"}}; }
json::Value rotate_stored() { return {{"t", "rotate-stored"}}; }

std::string kind(const json::Value& msg) { return std::string(json::text(msg, "t").value_or("")); }
std::string field(const json::Value& msg, std::string_view name) {
  return std::string(json::text(msg, name).value_or(""));
}

std::string format_code(std::string_view code) {
  // Sizes are in bytes: "12é45" has six but its fourth continues the é, so it stays whole, while
  // "1é456" becomes "1é-456".
  if (code.size() != 6) return std::string(code);
  // The fourth byte must begin a character for the cut to fall between two.
  if ((static_cast<unsigned char>(code[3]) & 0xC0) == 0x80) return std::string(code);
  return std::string(code.substr(0, 3)) + "-" + std::string(code.substr(3));
}

std::string kind_of(std::string_view name) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  // The first match decides, so "codex gemini" is "codex".
  if (lower.find("claude") != std::string::npos) return "claude-code";
  if (lower.find("codex") != std::string::npos) return "codex";
  if (lower.find("gemini") != std::string::npos) return "gemini";
  return "other";
}

std::string cut(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    // Takes the first byte and its continuation bytes as one code point: "ééé" cut to 2 gives four
    // bytes.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

std::string socket_name(std::uint32_t uid) {
  const std::string id = std::to_string(uid);
  const Digest d = sha256(bytes_of(id));
  return std::string(kSocketPrefix) + hex(std::span(d).first(8));
}

}  // namespace wire

namespace peer {

namespace {
bool private_folder(const std::filesystem::path& dir, std::uint32_t uid) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  // lstat does not follow a link, so a link to a private folder fails S_ISDIR. The mask includes
  // the setuid, setgid and sticky bits, so 01700 is refused as well as 0750.
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 07777) == 0700;
}
}  // namespace

std::expected<std::filesystem::path, std::string> default_endpoint(std::uint32_t uid, const EnvLookup& env) {
  namespace fs = std::filesystem;
  std::optional<fs::path> dir;
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    const fs::path p(*runtime);
    // A value that fails here is no error; the temporary folder is tried instead.
    if (p.is_absolute() && private_folder(p, uid)) dir = p;
  }
  if (!dir) {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    const fs::path own = tmp / ("varnhelm-" + std::to_string(uid));
    // Only looked at here: the program makes the folder when it listens, so
    // a missing one means it is not running and the connect says so.
    struct stat st{};
    if (::lstat(own.c_str(), &st) == 0 && !private_folder(own, uid)) {
      return std::unexpected(own.string() + ": not a private folder of this user");
    }
    dir = own;
  }
  return *dir / wire::socket_name(uid);
}

}  // namespace peer

}  // namespace vmcp
