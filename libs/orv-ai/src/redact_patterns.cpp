#include "redact_patterns.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace orv_ai::redact::patterns {
namespace {

// Several rules walk the rest of a line lazily from a command word, so one
// attempt can take a step per byte of a long line; this budget covers lines
// of megabytes while a runaway search still gives up.
constexpr std::uint32_t kMatchLimit = 10'000'000;

// Built once and never freed: redaction may run on other threads during exit.
const Pattern& build(const char* source) { return *new Pattern(source, kMatchLimit); }

// The keywords of key=value passwords, between the fixed head and tail.
// A name runs to the end of its run of name characters, since a separator
// must follow it. So the leftmost match in a run starts where the run
// starts (the look-behind), the rest of the name never gives characters
// back (the possessive tail), and the look-ahead checks once per run that a
// separator and a value follow. None of this changes what matches; it keeps
// a long run from being walked once per character or per keyword in it.
constexpr std::string_view kKvHead =
    R"re((?i)(?<![A-Za-z0-9_.\-])(?=[A-Za-z0-9_.\-]*+["']?[ \t]*[=:][ \t]*(?:"[^"\n]*"|'[^'\n]*'|[^\s"',;&)}\]]))(?P<name>(?P<pre>[A-Za-z0-9_.\-]*?)(?P<kw>)re";
constexpr std::string_view kKvKeywords =
    "pass(?:word|wd|phrase|code)?|pwd|secret|token|api[_-]?key|apikey|access[_-]?key|"
    "private[_-]?key|credentials?|passwd|auth[_-]?(?:token|key)|client[_-]?secret|"
    "signing[_-]?key|encryption[_-]?key";
constexpr std::string_view kKvTail =
    R"re()(?P<post>[A-Za-z0-9_.\-]*+))(?P<q>["']?)[ \t]*(?P<sep>[=:])[ \t]*(?P<val>"[^"\n]*"|'[^'\n]*'|[^\s"',;&)}\]]+))re";

}  // namespace

// Block bodies are walked a run of non-hyphens at a time: a boundary line can
// only begin at a hyphen, and the walk keeps one backtracking step per run.
const Pattern& pem_priv() {
  static const Pattern& p = build(
      R"re(-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----(?:[^-]++|-)*?(?:-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----|\z))re");
  return p;
}

const Pattern& pem_pub() {
  static const Pattern& p = build(
      R"re(-----BEGIN (?:CERTIFICATE|PUBLIC KEY|CERTIFICATE REQUEST|X509 CRL|PGP PUBLIC KEY BLOCK|PGP SIGNATURE|PGP MESSAGE)-----(?:[^-]++|-)*?-----END [A-Z0-9 ]+-----)re");
  return p;
}

const Pattern& ssh_pub() {
  static const Pattern& p = build(
      R"re((?:ssh-rsa|ssh-ed25519|ssh-dss|ecdsa-sha2-nistp[0-9]+|sk-ssh-ed25519@openssh\.com) AAAA[A-Za-z0-9+/=]+)re");
  return p;
}

// "LS0tLS1CRUdJTi" begins the base64 of "-----BEGIN ".
const Pattern& b64_pem() {
  static const Pattern& p = build(R"re(LS0tLS1CRUdJTi[A-Za-z0-9+/=]{20,})re");
  return p;
}

const Pattern& tg_tail() {
  static const Pattern& p = build(R"re(:[A-Za-z0-9_\-]{35}\b)re");
  return p;
}

const Pattern& kv() {
  static const Pattern& p = []() -> const Pattern& {
    std::string source(kKvHead);
    source.append(kKvKeywords).append(kKvTail);
    return build(source.c_str());
  }();
  return p;
}

const Pattern& flag_space() {
  static const Pattern& p = build(
      R"re((?i)(?:^|\s)--(?:password|passwd|pass|token|secret|api-?key|access-?key|secret-?key|client-?secret|auth-?token|passphrase)[ \t]+("[^"\n]*"|'[^'\n]*'|[^\s"'-][^\s]*))re");
  return p;
}

const Pattern& sshpass() {
  static const Pattern& p = build(
      R"re(\b(?:sshpass|ldapsearch|ldapadd|ldapmodify)\b[^\n]*?\s-[pwW][ \t]*("[^"\n]*"|'[^'\n]*'|[^\s"'][^\s]*))re");
  return p;
}

const Pattern& mysql_p() {
  static const Pattern& p = build(
      R"re(\b(?:mysql|mysqldump|mysqladmin|mariadb|mariadb-dump|mysqlimport|mysqlcheck)\b[^\n]*?\s-p("[^"\n]+"|'[^'\n]+'|[^\s"'-][^\s]*))re");
  return p;
}

const Pattern& curl_u() {
  static const Pattern& p = build(
      R"re(\b(?:curl|wget|http|https)\b[^\n]*?\s(?:-u|--user|--http-password|--proxy-user|--password)[ =]+(?:"|')?[^\s:"']+:([^\s"']+))re");
  return p;
}

const Pattern& redis_a() {
  static const Pattern& p = build(
      R"re(\b(?:redis-cli|mongo|mongosh|psql|pg_dump|mosquitto_pub|mosquitto_sub)\b[^\n]*?\s(?:-a|--pass|--password|-P)[ =]+("[^"\n]+"|'[^'\n]+'|[^\s"'-][^\s]*))re");
  return p;
}

const Pattern& docker_login() {
  static const Pattern& p = build(
      R"re(\b(?:docker|podman|nerdctl|buildah|skopeo|helm|oc|crane|ctr)\b[^\n]*?\blogin\b[^\n]*?\s(?:-p|--password|--creds)[ =]+(?:"|')?(?:[^\s:"']+:)?("[^"\n]+"|'[^'\n]+'|[^\s"'-][^\s]*))re");
  return p;
}

const Pattern& htpasswd() {
  static const Pattern& p = build(
      R"re(\bhtpasswd\b[^\n]*?\s-[a-zA-Z]*b[a-zA-Z]*\s+\S+\s+\S+\s+("[^"\n]+"|'[^'\n]+'|[^\s"']\S*))re");
  return p;
}

const Pattern& docker_auth() {
  static const Pattern& p = build(R"re("auth"\s*:\s*"([A-Za-z0-9+/=]{8,})")re");
  return p;
}

const Pattern& echo_pipe() {
  static const Pattern& p = build(
      R"re(\becho\s+(?:-n\s+)?("[^"\n]+"|'[^'\n]+'|[^\s|"']+)\s*\|\s*(?:sudo\s+-S|docker\s+login[^\n]*--password-stdin|passwd|chpasswd|kinit|su\b))re");
  return p;
}

const Pattern& redis_conf() {
  static const Pattern& p =
      build(R"re((?im)^[ \t]*(?:requirepass|masterauth)[ \t]+("[^"\n]+"|'[^'\n]+'|\S+))re");
  return p;
}

const Pattern& netrc() {
  static const Pattern& p = build(R"re(\blogin\s+\S+\s+password\s+(\S+))re");
  return p;
}

const Pattern& netrc2() {
  static const Pattern& p = build(R"re((?m)^[ \t]*password[ \t]+(\S+)[ \t]*$)re");
  return p;
}

const Pattern& prompt_visible() {
  static const Pattern& p = build(
      R"re((?im)(?:pass(?:word|phrase|code|wd)|암호|비밀\s?번호|패스워드|\bpin\b|\botp\b|verification code|인증\s?(?:코드|번호)|\bmfa\b|\b2fa\b)(?:[ \t(\x27"\p{Hangul}][^\n:：]{0,60})?[:：][ \t]+(\S[^\n]*?)[ \t]*\r?$)re");
  return p;
}

const Pattern& random() {
  static const Pattern& p = build(R"re([A-Za-z0-9+/_=\-]{32,})re");
  return p;
}

const Pattern& ipv4() {
  static const Pattern& p = build(R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b)re");
  return p;
}

const Pattern& ipv6() {
  static const Pattern& p = build(R"re([0-9A-Fa-f]{0,4}(?::[0-9A-Fa-f]{0,4}){2,7})re");
  return p;
}

const Pattern& email() {
  static const Pattern& p =
      build(R"re(\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)+\b)re");
  return p;
}

// Public domains, the Korean commercial second level and private suffixes.
const Pattern& tld() {
  static const Pattern& p = build(
      R"re((?i)\.(?:com|net|org|info|biz|dev|cloud|kr|jp|cn|de|uk|us|io|co\.kr|local|lan|corp|internal|intra)\b)re");
  return p;
}

std::span<const TokenRow> tokens() {
  static const auto* rows = new std::array<TokenRow, 26>{{
      {"aws-key-id", Pattern(R"re(\b(?:AKIA|ASIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA)[A-Z0-9]{16}\b)re", kMatchLimit), 0},
      {"aws-secret", Pattern(R"re((?i)aws_?secret_?access_?key["']?\s*[:=\s]\s*["']?([A-Za-z0-9/+=]{40}))re", kMatchLimit), 1},
      {"github", Pattern(R"re(\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{30,}\b)re", kMatchLimit), 0},
      {"github-pat", Pattern(R"re(\bgithub_pat_[A-Za-z0-9_]{22,}\b)re", kMatchLimit), 0},
      {"gitlab", Pattern(R"re(\bglpat-[A-Za-z0-9_\-]{20,})re", kMatchLimit), 0},
      {"slack", Pattern(R"re(\bxox[abposr]-[A-Za-z0-9\-]{10,})re", kMatchLimit), 0},
      {"google-api", Pattern(R"re(\bAIza[A-Za-z0-9_\-]{35}\b)re", kMatchLimit), 0},
      {"anthropic", Pattern(R"re(\bsk-ant-[A-Za-z0-9_\-]{20,})re", kMatchLimit), 0},
      {"openai", Pattern(R"re((?:^|[^\w\-])(sk-(?:proj-|svcacct-|admin-)?[A-Za-z0-9_\-]{20,}))re", kMatchLimit), 1},
      {"stripe", Pattern(R"re(\b(?:sk_live_|sk_test_|rk_live_|rk_test_)[A-Za-z0-9]{16,}\b)re", kMatchLimit), 0},
      {"stripe-wh", Pattern(R"re(\bwhsec_[A-Za-z0-9]{24,}\b)re", kMatchLimit), 0},
      {"npm", Pattern(R"re(\bnpm_[A-Za-z0-9]{36}\b)re", kMatchLimit), 0},
      {"pypi", Pattern(R"re(\bpypi-AgEI[A-Za-z0-9_\-]{50,})re", kMatchLimit), 0},
      {"huggingface", Pattern(R"re(\bhf_[A-Za-z0-9]{30,}\b)re", kMatchLimit), 0},
      {"sendgrid", Pattern(R"re(\bSG\.[A-Za-z0-9_\-]{20,}\.[A-Za-z0-9_\-]{30,})re", kMatchLimit), 0},
      {"dockerhub", Pattern(R"re(\bdckr_pat_[A-Za-z0-9_\-]{20,})re", kMatchLimit), 0},
      {"digitalocean", Pattern(R"re(\b(?:dop_v1_|doo_v1_|dor_v1_)[a-f0-9]{64}\b)re", kMatchLimit), 0},
      {"shopify", Pattern(R"re(\b(?:shpat_|shpca_|shppa_|shpss_)[a-f0-9]{32}\b)re", kMatchLimit), 0},
      {"mailgun", Pattern(R"re(\bkey-[a-f0-9]{32}\b)re", kMatchLimit), 0},
      {"jwt", Pattern(R"re(\beyJ[A-Za-z0-9_\-]{8,}\.eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,})re", kMatchLimit), 0},
      {"auth-header", Pattern(R"re((?i)\bauthorization["']?\s*[:=]\s*["']?(?:bearer|basic|token|digest|negotiate)\s+([^\s"']+))re", kMatchLimit), 1},
      {"bearer", Pattern(R"re(\bBearer\s+([A-Za-z0-9._~+/=\-]{20,}))re", kMatchLimit), 1},
      {"azure-key", Pattern(R"re((?i)\b(?:AccountKey|SharedAccessKey|SharedAccessSignature)\s*=\s*([^;\s]{16,}))re", kMatchLimit), 1},
      {"sas-sig", Pattern(R"re([?&]sig=([A-Za-z0-9%+/=]{20,}))re", kMatchLimit), 1},
      {"url-password", Pattern(R"re(://[^\s:/@]*:([^\s@/]+)@)re", kMatchLimit), 1},
      {"slack-webhook", Pattern(R"re(hooks\.slack\.com/services/(T[A-Z0-9]+/B[A-Z0-9]+/[A-Za-z0-9]+))re", kMatchLimit), 1},
  }};
  return *rows;
}

void each(const std::function<void(std::string_view name, const Pattern&)>& fn) {
  const std::pair<std::string_view, const Pattern& (*)()> constants[] = {
      {"PEM_PRIV", pem_priv},       {"PEM_PUB", pem_pub},       {"SSH_PUB", ssh_pub},
      {"B64_PEM", b64_pem},         {"TG_TAIL", tg_tail},       {"KV", kv},
      {"FLAG_SPACE", flag_space},   {"SSHPASS", sshpass},       {"MYSQL_P", mysql_p},
      {"CURL_U", curl_u},           {"REDIS_A", redis_a},       {"DOCKER_LOGIN", docker_login},
      {"HTPASSWD", htpasswd},       {"DOCKER_AUTH", docker_auth}, {"ECHO_PIPE", echo_pipe},
      {"REDIS_CONF", redis_conf},   {"NETRC", netrc},           {"NETRC2", netrc2},
      {"PROMPT_VISIBLE", prompt_visible}, {"RANDOM", random},   {"IPV4", ipv4},
      {"IPV6", ipv6},               {"EMAIL", email},           {"TLD", tld},
  };
  for (const auto& [name, get] : constants) fn(name, get());
  for (const auto& row : tokens()) fn(row.name, row.pattern);
}

}  // namespace orv_ai::redact::patterns
