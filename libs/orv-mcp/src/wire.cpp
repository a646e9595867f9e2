/*
 * Translates the handshake between app and bridge to and from lines of JSON, and computes the
 * proofs by which a paired client authenticates. Outgoing messages become one line in wiping
 * memory, because some carry a secret; incoming lines become a typed message or nothing. For a
 * proof, the shared secret yields a client key, and the hash of that key is the stored key. The
 * client masks its key with a signature over both nonces, and the verifier unmasks it knowing only
 * the stored key. The functions keep no state between calls.
 */
#include "orv_mcp/wire.hpp"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "orv_core/base64.hpp"
#include "orv_core/hex.hpp"

namespace orv_mcp::wire {
namespace {

using orv_core::Json;

constexpr char kHex[] = "0123456789abcdef";

Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest out{};
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

// HMAC writes the 32 bytes of SHA-256 into out. The length it reports is always the same and is
// not needed.
Digest hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Digest out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
  return out;
}

// Negative numbers, fractions and strings are refused, and so is anything too large: 4294967295
// passes, 4294967296 does not.
std::optional<std::uint32_t> as_u32(const Json& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  const auto n = v.get<std::uint64_t>();
  if (n > 0xFFFF'FFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Writes a four-byte big-endian length and then the bytes: "v1" becomes 00 00 00 02 76 31. The
// lengths keep neighbouring fields apart, so "ab", "c" and "a", "bc" give different output.
void put_field(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The members of "hello" and "pair", in their order, with whether each is a
// string (else "proto" or "claimed").
constexpr std::string_view kHelloMembers[] = {"proto", "label", "clientId", "nonce", "proof",
                                              "bridgeVersion", "claimed"};
// parse_bridge reads the values by position, so reordering either list means changing the indexes
// there.
constexpr std::string_view kPairMembers[] = {"proto", "label", "bridgeVersion", "claimed"};

// Finds the values of a message in the order of names, for either form. The pointers lead into
// root, which must outlive them. All N members are required, and one unknown member rejects the
// message.
template <std::size_t N>
std::optional<std::vector<const Json*>> members_of(const Json& root, bool array_form,
                                                   const std::string_view (&names)[N]) {
  std::vector<const Json*> values(N, nullptr);
  if (array_form) {
    // The tag takes the first place, so a "pair" with its four members must have exactly five
    // elements.
    if (root.size() != N + 1) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) values[i] = &root[i + 1];
    return values;
  }
  for (auto it = root.begin(); it != root.end(); ++it) {
    // The tag has already been read by the caller and is not one of the names.
    if (it.key() == "t") continue;
    std::size_t i = 0;
    while (i < N && names[i] != it.key()) ++i;
    if (i == N || values[i] != nullptr) return std::nullopt;  // unknown or repeated
    values[i] = &it.value();
  }
  for (const Json* v : values) {
    if (v == nullptr) return std::nullopt;
  }
  return values;
}

std::optional<std::string> str(const Json* v) {
  if (!v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Builds the JSON string straight in the wiping buffer, so no ordinary string ever holds the
// escaped secret. Quotes and backslashes get a backslash; bytes from 0x20 up, UTF-8 included, pass
// unchanged.
void append_json_string(orv_core::SecretBytes& out, std::string_view text) {
  out.append(std::string_view("\""));
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      const char esc[2] = {'\\', c};
      out.append(std::string_view(esc, 2));
    } else if (u < 0x20) {
      const char esc[6] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 15]};
      out.append(std::string_view(esc, 6));
    } else {
      out.append(std::string_view(&c, 1));
    }
  }
  out.append(std::string_view("\""));
}

}  // namespace

// The first 8 bytes of the hash, written as 16 hex digits.
std::string name_hash(std::string_view text) {
  const Digest d = sha256(bytes_of(text));
  return orv_core::hex::encode(std::span(d).first(8));
}

// Hashes the decimal text of the uid, so 1000 goes in as "1000"; the same user gets the same name
// each time.
std::string socket_name(std::uint32_t uid) { return std::string(kSocketPrefix) + name_hash(std::to_string(uid)); }

std::string pipe_name(std::string_view sid) { return std::string(kPipePrefix) + name_hash(sid); }

// Gives one JSON line ending in a newline. Messages without a secret are serialized whole; the two
// with one are written member by member.
orv_core::SecretBytes encode(const AppMsg& msg) {
  struct Visit {
    Json operator()(const app::Srv& m) const {
      return Json{{"t", "srv"}, {"proto", m.proto}, {"nonce", m.nonce}, {"appVersion", m.app_version}};
    }
    Json operator()(const app::PairCode& m) const {
      return Json{{"t", "pair-code"}, {"pairId", m.pair_id}, {"code", m.code}, {"validSec", m.valid_sec}};
    }
    Json operator()(const app::PairRefused& m) const { return Json{{"t", "pair-refused"}, {"reason", m.reason}}; }
    Json operator()(const app::PairDenied& m) const { return Json{{"t", "pair-denied"}, {"reason", m.reason}}; }
    Json operator()(const app::Ready& m) const {
      return Json{{"t", "ready"}, {"connectionId", m.connection_id}, {"expiresInDays", m.expires_in_days}};
    }
    Json operator()(const app::Error& m) const {
      return Json{{"t", "error"}, {"code", m.code}, {"message", m.message}};
    }
    // The secret goes straight into wiping memory, never through a JSON value.
    Json operator()(const app::PairGranted& m) const {
      // The null only marks where the secret belongs; the loop below writes the real value in its
      // place.
      return Json{{"t", "pair-granted"}, {"clientId", m.client_id}, {"secret", nullptr}, {"expiresAt", m.expires_at}};
    }
    Json operator()(const app::Rotate&) const { return Json{{"t", "rotate"}, {"secret", nullptr}}; }
  };
  const Json value = std::visit(Visit{}, msg);
  const orv_core::SecretString* secret = nullptr;
  if (const auto* g = std::get_if<app::PairGranted>(&msg)) secret = &g->secret;
  if (const auto* r = std::get_if<app::Rotate>(&msg)) secret = &r->secret;
  orv_core::SecretBytes out;
  if (secret == nullptr) {
    out.append(orv_core::json::to_ordered(value));
  } else {
    // Every member but the secret as JSON text, the secret as a JSON string.
    out.append(std::string_view("{"));
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out.append(std::string_view(","));
      first = false;
      out.append(orv_core::json::to_ordered(Json(it.key())));
      out.append(std::string_view(":"));
      // The key alone decides here, so a message with a secret must name that member exactly
      // "secret".
      if (it.key() == "secret") {
        append_json_string(out, secret->view());
      } else {
        out.append(orv_core::json::to_ordered(it.value()));
      }
    }
    out.append(std::string_view("}"));
  }
  out.append(std::string_view("\n"));
  return out;
}

// A value outside the enum gets the same reply as BadProof, which says no more than that
// authentication failed.
app::Error error_msg(ErrorCode code) {
  switch (code) {
    case ErrorCode::BadProof: return {"badProof", "Authentication failed."};
    case ErrorCode::Revoked: return {"revoked", "This client was revoked in Varnhelm."};
    case ErrorCode::Expired: return {"expired", "This client's pairing expired. Pair again."};
    case ErrorCode::Policy: return {"policy", "Blocked by policy."};
    case ErrorCode::Disabled: return {"disabled", "MCP is turned off in Varnhelm."};
    case ErrorCode::Rate: return {"rate", "Too many failed attempts. Wait a moment and retry."};
    case ErrorCode::Proto: return {"proto", "Protocol version mismatch. Update Varnhelm or the bridge."};
  }
  return {"badProof", "Authentication failed."};
}

// Accepts a list in the order kind, name, version or an object with those names. Parts may be
// missing and stay empty: ["a", "b"] sets kind and name only. A value that is not a string rejects
// the whole.
std::optional<backend::Claimed> read_claimed(const Json& value) {
  backend::Claimed out;
  std::string* fields[] = {&out.kind, &out.name, &out.version};
  if (value.is_array()) {
    // Also keeps the index within fields, which has three entries.
    if (value.size() > 3) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_string()) return std::nullopt;
      *fields[i] = value[i].get<std::string>();
    }
    return out;
  }
  if (!value.is_object()) return std::nullopt;
  constexpr std::string_view kNames[] = {"kind", "name", "version"};
  bool seen[3] = {false, false, false};
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (std::size_t i = 0; i < 3; ++i) {
      // A name that matches none of the three is passed over, unlike in members_of, where it
      // rejects the message.
      if (it.key() != kNames[i]) continue;
      if (seen[i] || !it.value().is_string()) return std::nullopt;
      seen[i] = true;
      *fields[i] = it.value().get<std::string>();
    }
  }
  return out;
}

// Two forms are accepted: an object with its tag under "t", or an array with the tag first. Every
// failure gives the same empty result, without a reason.
std::optional<BridgeMsg> parse_bridge(std::string_view line) {
  // A repeated member anywhere rejects the line.
  auto parsed = orv_core::json::parse_strict(line);
  if (!parsed) return std::nullopt;
  const Json& root = *parsed;
  const bool array_form = root.is_array();
  const Json* tag = nullptr;
  if (array_form) {
    if (root.empty()) return std::nullopt;
    tag = &root[0];
  } else if (root.is_object()) {
    auto it = root.find("t");
    if (it == root.end()) return std::nullopt;
    tag = &*it;
  } else {
    return std::nullopt;
  }
  if (!tag->is_string()) return std::nullopt;
  const std::string& t = tag->get_ref<const std::string&>();

  if (t == "pair-stored" || t == "rotate-stored") {
    // These messages are the tag alone, {"t":"pair-stored"} or ["pair-stored"]; anything more is
    // refused.
    if (root.size() != 1) return std::nullopt;
    if (t == "pair-stored") return bridge::PairStored{};
    return bridge::RotateStored{};
  }
  if (t == "hello") {
    auto v = members_of(root, array_form, kHelloMembers);
    if (!v) return std::nullopt;
    bridge::Hello m;
    // The indexes follow kHelloMembers. Each conversion may fail on its own, and one test below
    // covers them all before anything is moved into the message.
    auto proto = as_u32(*(*v)[0]);
    auto label = str((*v)[1]);
    auto id = str((*v)[2]);
    auto nonce = str((*v)[3]);
    auto proof = str((*v)[4]);
    auto version = str((*v)[5]);
    // Inside the array form claimed may be a list or an object; inside the object form it must be
    // an object.
    auto claimed = (*v)[6]->is_object() || array_form ? read_claimed(*(*v)[6]) : std::nullopt;
    if (!proto || !label || !id || !nonce || !proof || !version || !claimed) return std::nullopt;
    m.proto = *proto;
    m.label = std::move(*label);
    m.client_id = std::move(*id);
    m.nonce = std::move(*nonce);
    m.proof = std::move(*proof);
    m.bridge_version = std::move(*version);
    m.claimed = std::move(*claimed);
    return m;
  }
  if (t == "pair") {
    auto v = members_of(root, array_form, kPairMembers);
    if (!v) return std::nullopt;
    bridge::Pair m;
    auto proto = as_u32(*(*v)[0]);
    auto label = str((*v)[1]);
    auto version = str((*v)[2]);
    auto claimed = (*v)[3]->is_object() || array_form ? read_claimed(*(*v)[3]) : std::nullopt;
    if (!proto || !label || !version || !claimed) return std::nullopt;
    m.proto = *proto;
    m.label = std::move(*label);
    m.bridge_version = std::move(*version);
    m.claimed = std::move(*claimed);
    return m;
  }
  return std::nullopt;
}

Nonce new_nonce() {
  Nonce n{};
  if (RAND_bytes(n.data(), static_cast<int>(n.size())) != 1) std::abort();  // no randomness: nothing is safe
  return n;
}

std::string b64(std::span<const std::uint8_t> bytes) { return orv_core::base64::encode(bytes); }

std::expected<orv_core::SecretBytes, std::string> unb64(std::string_view text) {
  return orv_core::base64::decode(text);
}

// The secret is the HMAC key and the fixed label the data, so the secret itself is never used to
// sign a message.
Digest client_key_of(std::span<const std::uint8_t> secret) { return hmac(secret, bytes_of(kKeyLabel)); }

// A one-way step: whoever holds the stored key can check a proof but cannot compute the client key
// from it.
Digest stored_key_of(std::span<const std::uint8_t> client_key) { return sha256(client_key); }

// The bytes both sides sign. Each must use the same fields in the same order, or the proofs will
// not match. Including both nonces ties a proof to one exchange.
std::vector<std::uint8_t> auth_msg(std::uint32_t proto, std::string_view client_id,
                                   std::span<const std::uint8_t> server_nonce,
                                   std::span<const std::uint8_t> client_nonce) {
  std::vector<std::uint8_t> out;
  // With 16-byte nonces the fixed part is 6 + 8 + 4 + 20 + 20 = 58 bytes, length prefixes
  // included. Other sizes would only make the vector grow again.
  out.reserve(58 + client_id.size());
  put_field(out, bytes_of("v1"));
  // Big-endian whatever the machine: version 1 is 00 00 00 01.
  const std::uint8_t version[4] = {static_cast<std::uint8_t>(proto >> 24), static_cast<std::uint8_t>(proto >> 16),
                                   static_cast<std::uint8_t>(proto >> 8), static_cast<std::uint8_t>(proto)};
  put_field(out, version);
  put_field(out, bytes_of(client_id));
  put_field(out, server_nonce);
  put_field(out, client_nonce);
  return out;
}

// The proof is the client key XORed with a signature made under the stored key, so the key does
// not travel in the open.
Digest make_proof(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> message) {
  Digest key = client_key_of(secret);
  const Digest stored = stored_key_of(key);
  const Digest signature = hmac(stored, message);
  Digest proof{};
  // One byte traced: key 5a and signature 0f give proof 55; verify_proof computes 55 with 0f and
  // gets 5a back.
  for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = key[i] ^ signature[i];
  // A plain memset of a buffer that is not read again could be optimized away; this call is not.
  OPENSSL_cleanse(key.data(), key.size());
  return proof;
}

// Undoes the mask to recover the client key and accepts it if its hash is the stored key. A
// different message or secret changes the recovered bytes, and so the hash.
bool verify_proof(const Digest& stored_key, std::span<const std::uint8_t> proof,
                  std::span<const std::uint8_t> message) {
  // Must come first: the loop below reads 32 bytes of proof.
  if (proof.size() != 32) return false;
  const Digest signature = hmac(stored_key, message);
  Digest candidate{};
  for (std::size_t i = 0; i < candidate.size(); ++i) candidate[i] = proof[i] ^ signature[i];
  const Digest check = sha256(candidate);
  // With a valid proof this is the client key itself, so it is wiped before returning.
  OPENSSL_cleanse(candidate.data(), candidate.size());
  return ct_eq(check, stored_key);
}

// Collects the differences of all bytes instead of stopping at the first, so the time taken does
// not show where two digests part. Only a difference in length returns early.
bool ct_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace orv_mcp::wire
