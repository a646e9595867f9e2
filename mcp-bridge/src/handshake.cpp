/*
 * Brings a fresh connection to the point where the relay can start, and words what the user sees
 * when that fails. The app speaks first; after its greeting is checked, the run either presents an
 * existing key or asks to pair and stores the key it is granted. Both ways end with a "ready"
 * message, whose connection id is the result. A new key is written to disk before the app is told
 * it is stored. The text helpers choose Korean or English from one flag, worked out once from the
 * environment.
 */
#include "handshake.hpp"

#include <cstdio>

#include "dlog.hpp"
#include "orv_i18n/josa.hpp"

namespace vmcp {

using namespace std::chrono_literals;

// Two codes, "revoked" and "expired", get a repair hint; for the rest the app's message passes
// through unchanged, in a Korean terminal too. With the label "default" the hint names
// `varnhelm-mcp --client default --repair`.
std::string app_error_text(std::string_view code, std::string_view message, std::string_view label, bool korean) {
  const bool ended = code == "revoked" || code == "expired";
  if (!ended) return std::string(message);
  const std::string repair = "`varnhelm-mcp --client " + std::string(label) + " --repair`";
  // The app's message is English: a Korean terminal gets the bridge's own words for the two it can name.
  if (korean) {
    return std::string(code == "revoked" ? "Varnhelm에서 이 에이전트를 폐기했습니다." : "이 에이전트의 페어링이 만료되었습니다.") +
           " 다시 페어링하려면 " + repair + " 명령을 실행하세요.";
  }
  return std::string(message) + " Run " + repair + " to pair again.";
}

// Ends in a newline because it is printed as it stands; the denied and refused texts below have
// none, as they travel inside a Failure.
std::string paired_text(std::string_view client_id, bool korean) {
  if (korean) return "Varnhelm과 페어링했습니다(클라이언트 " + std::string(client_id) + ").\n";
  return "Paired with Varnhelm as " + std::string(client_id) + ".\n";
}

// The reason must match exactly, letter case included; an unknown one gets the general sentence,
// so a reason added on the app's side still gives a readable answer.
std::string pair_denied_text(std::string_view reason, bool korean) {
  if (korean) {
    if (reason == "denied") return "Varnhelm에서 페어링을 거부했습니다.";
    if (reason == "expired") return "페어링 코드가 만료되었습니다. 명령을 다시 실행하세요.";
    if (reason == "replaced") return "더 새로운 요청이 이 페어링을 대신했습니다.";
    if (reason == "tooManyWrong") return "코드를 너무 많이 틀려 요청이 거부되었습니다.";
    return "페어링이 거부되었습니다.";
  }
  if (reason == "denied") return "Pairing was denied in Varnhelm.";
  if (reason == "expired") return "The pairing code expired. Run the command again.";
  if (reason == "replaced") return "Pairing was replaced by a newer request.";
  if (reason == "tooManyWrong") return "Wrong code entered too many times. The request was rejected.";
  return "Pairing was denied.";
}

std::string pair_refused_text(std::string_view reason, bool korean) {
  if (korean) {
    if (reason == "rate") return "페어링 요청이 너무 많습니다. 몇 분 뒤에 다시 시도하세요.";
    if (reason == "policy") return "조직 정책이 페어링을 막고 있습니다.";
    if (reason == "disabled") return "Varnhelm에서 MCP가 꺼져 있습니다. 먼저 설정에서 켜세요.";
    if (reason == "inProgress") return "다른 페어링 요청이 Varnhelm에서 기다리고 있습니다. 먼저 그 요청을 마치거나 취소하세요.";
    if (reason == "maxClients") return "Varnhelm에 페어링된 클라이언트가 이미 최대 수입니다. 먼저 하나를 지우세요.";
    return "페어링이 거절되었습니다.";
  }
  if (reason == "rate") return "Too many pairing requests. Try again in a few minutes.";
  if (reason == "policy") return "Pairing is blocked by your organization's policy.";
  if (reason == "disabled") return "MCP is turned off in Varnhelm. Turn it on in Settings first.";
  if (reason == "inProgress") return "Another pairing request is already waiting in Varnhelm. Finish or cancel it first.";
  if (reason == "maxClients") return "Varnhelm already has the maximum number of paired clients. Remove one first.";
  return "Pairing was refused.";
}

// The first of the three variables that is set and not empty decides alone, in the usual locale
// precedence: LC_ALL=C with LANG=ko_KR.UTF-8 gives English.
bool korean_locale(const EnvLookup& env) {
  for (const std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = env(name);
    if (!value || value->empty()) continue;
    const std::string_view v = *value;
    // "ko" and "ko_KR.UTF-8" match, while "kok_IN" does not, as its third character is no
    // separator. The size test must come before v[2], which a two-letter value does not have.
    return v.starts_with("ko") && (v.size() == 2 || std::string_view("_.@-").find(v[2]) != std::string_view::npos);
  }
  return false;
}

std::string pair_code_text(std::string_view code, std::string_view seconds, bool korean) {
  if (korean) {
    // The Korean object particle has two forms, chosen by how the word before it ends, so it has
    // to be worked out from the code itself.
    const std::string_view particle = orv_i18n::josa::josa(code, orv_i18n::josa::Pair::EulReul);
    return "Varnhelm에서 코드 " + std::string(code) + std::string(particle) + " 입력하세요 (" + std::string(seconds) + "초)\n";
  }
  return "Enter code " + std::string(code) + " in Varnhelm (" + std::string(seconds) + " s)\n";
}

namespace {

// The text in the terminal's language.
std::string in(bool korean, std::string_view english, std::string_view korean_text) {
  return std::string(korean ? korean_text : english);
}

// Reads one line and turns it into a JSON value. Time-out, connection error, closed stream,
// oversized line and bad JSON each become a Failure with its own text, so callers can pass the
// error straight on.
std::expected<json::Value, Failure> read_msg(relay::LineReader& reader, bool korean) {
  auto line = reader.next();
  if (!line) {
    if (line.error().kind == io::ErrKind::TimedOut) {
      return std::unexpected(Failure{in(korean, "Varnhelm did not answer in time.", "Varnhelm이 제때 답하지 않았습니다.")});
    }
    return std::unexpected(Failure{in(korean, "Connection error: ", "연결 오류: ") + line.error().text});
  }
  switch (line->kind) {
    case relay::Line::Kind::End:
      return std::unexpected(Failure{in(korean, "Varnhelm closed the connection.", "Varnhelm이 연결을 닫았습니다.")});
    case relay::Line::Kind::OverLimit: return std::unexpected(Failure{"Varnhelm sent an oversized message."});
    case relay::Line::Kind::Text: break;
  }
  auto doc = json::parse(line->bytes);
  // The raw line may carry a new secret, so it is wiped before the parse result is looked at; a
  // line that failed to parse is wiped too.
  wipe(line->bytes.data(), line->bytes.size());
  if (!doc) return std::unexpected(Failure{"Varnhelm sent an unreadable message."});
  return std::move(doc->value);
}

std::expected<void, Failure> send(conn::Transport& transport, const json::Value& msg, bool korean) {
  // The newline ends the message, as the stream is read line by line.
  const std::string line = json::dump(msg) + "\n";
  if (auto w = transport.write_all(line); !w) {
    return std::unexpected(Failure{in(korean, "Connection error: ", "연결 오류: ") + w.error().text});
  }
  return {};
}

// A non-negative integer member, or nothing.
std::optional<std::uint64_t> unsigned_of(const json::Value& msg, std::string_view name) {
  const json::Value* v = json::find(msg, name);
  // 120 passes; -1, 1.5 and the string "120" give nothing, the same as a missing member.
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

// Secret-bearing messages are wiped once read.
void wipe_member(json::Value& msg, std::string_view name) {
  // get_ref below needs an object, so other values are left alone.
  if (!msg.is_object()) return;
  for (auto& [key, value] : msg.get_ref<json::Value::object_t&>()) {
    if (key == name && value.is_string()) {
      auto& s = value.get_ref<std::string&>();
      // The member stays in place with its length, filled with zero bytes, so a caller must copy
      // the secret out before wiping it.
      wipe(s.data(), s.size());
    }
  }
}

}  // namespace

// Returns the connection id from "ready". An empty `creds` means pairing, which needs `key_base`;
// a stored key needs it as well, because a rotation writes the new secret there. The time limit
// set last stays on the transport after the return, so a caller that wants another one must set
// it.
std::expected<std::string, Failure> handshake(conn::Transport& transport, relay::LineReader& reader,
                                              std::string_view label, const Creds& creds,
                                              const wire::Claimed& claimed,
                                              const std::optional<std::filesystem::path>& key_base) {
  const bool korean = korean_locale(process_env());
  // Covers the greeting; both paths below replace it with a longer limit once they have sent their
  // first message.
  transport.set_time_limit(5s);
  auto greeting = read_msg(reader, korean);
  if (!greeting) return std::unexpected(greeting.error());
  // The object test comes first, so that other JSON values are turned away before their kind is
  // asked for.
  if (!greeting->is_object() || wire::kind(*greeting) != "srv") {
    return std::unexpected(Failure{"Unexpected greeting from the socket (is this Varnhelm?)."});
  }
  // A missing or non-integer "proto" is an empty optional, which equals no number and so counts as
  // a mismatch.
  if (unsigned_of(*greeting, "proto") != std::uint64_t{wire::kProto}) {
    return std::unexpected(Failure{in(korean, "Protocol version mismatch. Update Varnhelm or varnhelm-mcp.",
                                      "프로토콜 버전이 맞지 않습니다. Varnhelm이나 varnhelm-mcp를 업데이트하세요.")});
  }
  // The nonce comes in padded standard Base64, unlike the client secret below, which is in the
  // URL-safe form.
  auto nonce = unb64(wire::field(*greeting, "nonce"));
  if (!nonce) return std::unexpected(Failure{"Bad greeting from Varnhelm."});

  if (!std::holds_alternative<std::monostate>(creds)) {
    // One of these two pointers is set here, and the lines below rely on it: whatever is not from
    // the environment is read through `stored`.
    const auto* env = std::get_if<EnvCreds>(&creds);
    const auto* stored = std::get_if<keyfile::Key>(&creds);
    const std::string& client_id = env ? env->client_id : stored->client_id;
    auto secret = unb64url(env ? env->secret.view() : stored->secret.view());
    if (!secret) {
      return std::unexpected(Failure{in(korean, "The stored key is unreadable. Run with --repair.",
                                        "저장된 키를 읽을 수 없습니다. --repair를 붙여 실행하세요.")});
    }
    // Made anew for each handshake; if the generator fails, the run ends before hello is sent.
    std::array<std::uint8_t, 16> client_nonce{};
    if (!random_bytes(client_nonce)) return std::unexpected(Failure{"No random bytes for the client nonce."});
    if (auto s = send(transport, wire::hello(label, client_id, secret->bytes(), nonce->bytes(), client_nonce,
                                             kVersion, claimed), korean);
        !s) {
      return std::unexpected(s.error());
    }
    transport.set_time_limit(70s);
    // Loops because the app may send a rotation before "ready"; an unknown kind ends the
    // handshake.
    for (;;) {
      auto msg = read_msg(reader, korean);
      if (!msg) return std::unexpected(msg.error());
      const std::string t = wire::kind(*msg);
      if (t == "ready") return wire::field(*msg, "connectionId");
      if (t == "error") {
        return std::unexpected(Failure{app_error_text(wire::field(*msg, "code"), wire::field(*msg, "message"), label,
                                                    korean)});
      }
      if (t == "rotate" && stored) {
        // A rotation replaces the secret alone: client id and expiry are carried over from the
        // stored key. The secret is copied before the message member is wiped.
        const keyfile::Key fresh{stored->client_id, SecretText(json::text(*msg, "secret").value_or("")), stored->expires_at};
        wipe_member(*msg, "secret");
        if (auto w = keyfile::write(*key_base, label, fresh); !w) {
          return std::unexpected(Failure{"Cannot store the new key: " + w.error().text});
        }
        // Sent after the write has succeeded. Confirming first could leave the app counting on a
        // key that a failed write had lost.
        if (auto s = send(transport, wire::rotate_stored(), korean); !s) return std::unexpected(s.error());
        continue;
      }
      // A key from the environment has no file to update, so the offered secret is wiped, no
      // confirmation goes out, and the wait for "ready" continues.
      if (t == "rotate") {
        wipe_member(*msg, "secret");
        continue;
      }
      return std::unexpected(Failure{"Unexpected message from Varnhelm."});
    }
  }

  // Checked before the pair request, so that the user is not asked to enter a code for a key that
  // could not be kept.
  if (!key_base) {
    return std::unexpected(Failure{in(korean, "Cannot find the user data folder to store the key.",
                                      "키를 저장할 사용자 데이터 폴더를 찾을 수 없습니다.")});
  }
  if (auto s = send(transport, wire::pair(label, kVersion, claimed), korean); !s) return std::unexpected(s.error());
  // Longer than the 120 s assumed for a code whose message gives no validity, leaving 50 s beyond
  // its end for the app's answer.
  transport.set_time_limit(170s);
  for (;;) {
    auto msg = read_msg(reader, korean);
    if (!msg) return std::unexpected(msg.error());
    const std::string t = wire::kind(*msg);
    if (t == "pair-code") {
      const std::string code = wire::format_code(wire::field(*msg, "code"));
      const std::string secs = std::to_string(unsigned_of(*msg, "validSec").value_or(120));
      // Goes to standard error, so standard output carries none of it. A later "pair-code" message
      // prints its new code the same way.
      std::fputs(pair_code_text(code, secs, korean).c_str(), stderr);
      continue;
    }
    if (t == "pair-denied") {
      return std::unexpected(Failure{pair_denied_text(wire::field(*msg, "reason"), korean)});
    }
    if (t == "pair-refused") {
      return std::unexpected(Failure{pair_refused_text(wire::field(*msg, "reason"), korean)});
    }
    if (t == "pair-granted") {
      // Stays 0 when "expiresAt" is missing or is not an integer.
      std::int64_t expires = 0;
      if (const json::Value* e = json::find(*msg, "expiresAt")) expires = json::as_int(*e).value_or(0);
      const keyfile::Key key{wire::field(*msg, "clientId"), SecretText(json::text(*msg, "secret").value_or("")), expires};
      wipe_member(*msg, "secret");
      if (auto w = keyfile::write(*key_base, label, key); !w) {
        return std::unexpected(Failure{"Cannot store the key: " + w.error().text});
      }
      // The same order as in a rotation: the key is on disk before the app hears that it is
      // stored.
      if (auto s = send(transport, wire::pair_stored(), korean); !s) return std::unexpected(s.error());
      dlog::info("paired with the app; key stored");
      std::fputs(paired_text(key.client_id, korean).c_str(), stderr);
      // The grant does not end the handshake; the loop goes on until "ready" brings the connection
      // id, so a new pairing needs no second connection.
      continue;
    }
    if (t == "ready") return wire::field(*msg, "connectionId");
    if (t == "error") {
      return std::unexpected(Failure{app_error_text(wire::field(*msg, "code"), wire::field(*msg, "message"), label,
                                                    korean)});
    }
    return std::unexpected(Failure{"Unexpected message from Varnhelm."});
  }
}

}  // namespace vmcp
