#include "redact_patterns.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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

std::string kv_source() {
  std::string source(kKvHead);
  source.append(kKvKeywords).append(kKvTail);
  return source;
}

}  // namespace

// Block bodies are walked a run of non-hyphens at a time: a boundary line can
// only begin at a hyphen, and the walk keeps one backtracking step per run.
const char* const kPemPriv =
    R"re(-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----(?:[^-]++|-)*?(?:-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----|\z))re";
const Pattern& pem_priv() {
  static const Pattern& p = build(kPemPriv);
  return p;
}

const char* const kPemPub =
    R"re(-----BEGIN (?:CERTIFICATE|PUBLIC KEY|CERTIFICATE REQUEST|X509 CRL|PGP PUBLIC KEY BLOCK|PGP SIGNATURE|PGP MESSAGE)-----(?:[^-]++|-)*?-----END [A-Z0-9 ]+-----)re";
const Pattern& pem_pub() {
  static const Pattern& p = build(kPemPub);
  return p;
}

const char* const kSshPub =
    R"re((?:ssh-rsa|ssh-ed25519|ssh-dss|ecdsa-sha2-nistp[0-9]+|sk-ssh-ed25519@openssh\.com) AAAA[A-Za-z0-9+/=]+)re";
const Pattern& ssh_pub() {
  static const Pattern& p = build(kSshPub);
  return p;
}

// "LS0tLS1CRUdJTi" begins the base64 of "-----BEGIN ".
const char* const kB64Pem =
    R"re(LS0tLS1CRUdJTi[A-Za-z0-9+/=]{20,})re";
const Pattern& b64_pem() {
  static const Pattern& p = build(kB64Pem);
  return p;
}

const char* const kTgTail =
    R"re(:[A-Za-z0-9_\-]{35}\b)re";
const Pattern& tg_tail() {
  static const Pattern& p = build(kTgTail);
  return p;
}

const Pattern& kv() {
  static const Pattern& p = build(kv_source().c_str());
  return p;
}

const char* const kFlagSpace =
    R"re((?i)(?:^|\s)--(?:password|passwd|pass|token|secret|api-?key|access-?key|secret-?key|client-?secret|auth-?token|passphrase)[ \t]+("[^"\n]*"|'[^'\n]*'|[^\s"'-][^\s]*))re";
const Pattern& flag_space() {
  static const Pattern& p = build(kFlagSpace);
  return p;
}

const char* const kSshpass =
    R"re(\b(?:sshpass|ldapsearch|ldapadd|ldapmodify)\b[^\n]*?\s-[pwW][ \t]*("[^"\n]*"|'[^'\n]*'|[^\s"'][^\s]*))re";
const Pattern& sshpass() {
  static const Pattern& p = build(kSshpass);
  return p;
}

const char* const kMysqlP =
    R"re(\b(?:mysql|mysqldump|mysqladmin|mariadb|mariadb-dump|mysqlimport|mysqlcheck)\b[^\n]*?\s-p("[^"\n]+"|'[^'\n]+'|[^\s"'-][^\s]*))re";
const Pattern& mysql_p() {
  static const Pattern& p = build(kMysqlP);
  return p;
}

const char* const kCurlU =
    R"re(\b(?:curl|wget|http|https)\b[^\n]*?\s(?:-u|--user|--http-password|--proxy-user|--password)[ =]+(?:"|')?[^\s:"']+:([^\s"']+))re";
const Pattern& curl_u() {
  static const Pattern& p = build(kCurlU);
  return p;
}

const char* const kRedisA =
    R"re(\b(?:redis-cli|mongo|mongosh|psql|pg_dump|mosquitto_pub|mosquitto_sub)\b[^\n]*?\s(?:-a|--pass|--password|-P)[ =]+("[^"\n]+"|'[^'\n]+'|[^\s"'-][^\s]*))re";
const Pattern& redis_a() {
  static const Pattern& p = build(kRedisA);
  return p;
}

const char* const kDockerLogin =
    R"re(\b(?:docker|podman|nerdctl|buildah|skopeo|helm|oc|crane|ctr)\b[^\n]*?\blogin\b[^\n]*?\s(?:-p|--password|--creds)[ =]+(?:"|')?(?:[^\s:"']+:)?("[^"\n]+"|'[^'\n]+'|[^\s"'-][^\s]*))re";
const Pattern& docker_login() {
  static const Pattern& p = build(kDockerLogin);
  return p;
}

const char* const kHtpasswd =
    R"re(\bhtpasswd\b[^\n]*?\s-[a-zA-Z]*b[a-zA-Z]*\s+\S+\s+\S+\s+("[^"\n]+"|'[^'\n]+'|[^\s"']\S*))re";
const Pattern& htpasswd() {
  static const Pattern& p = build(kHtpasswd);
  return p;
}

const char* const kDockerAuth =
    R"re("auth"\s*:\s*"([A-Za-z0-9+/=]{8,})")re";
const Pattern& docker_auth() {
  static const Pattern& p = build(kDockerAuth);
  return p;
}

const char* const kEchoPipe =
    R"re(\becho\s+(?:-n\s+)?("[^"\n]+"|'[^'\n]+'|[^\s|"']+)\s*\|\s*(?:sudo\s+-S|docker\s+login[^\n]*--password-stdin|passwd|chpasswd|kinit|su\b))re";
const Pattern& echo_pipe() {
  static const Pattern& p = build(kEchoPipe);
  return p;
}

const char* const kRedisConf =
    R"re((?im)^[ \t]*(?:requirepass|masterauth)[ \t]+("[^"\n]+"|'[^'\n]+'|\S+))re";
const Pattern& redis_conf() {
  static const Pattern& p = build(kRedisConf);
  return p;
}

const char* const kNetrc =
    R"re(\blogin\s+\S+\s+password\s+(\S+))re";
const Pattern& netrc() {
  static const Pattern& p = build(kNetrc);
  return p;
}

const char* const kNetrc2 =
    R"re((?m)^[ \t]*password[ \t]+(\S+)[ \t]*$)re";
const Pattern& netrc2() {
  static const Pattern& p = build(kNetrc2);
  return p;
}

const char* const kPromptVisible =
    R"re((?im)(?:pass(?:word|phrase|code|wd)|암호|비밀\s?번호|패스워드|\bpin\b|\botp\b|verification code|인증\s?(?:코드|번호)|\bmfa\b|\b2fa\b)(?:[ \t(\x27"\p{Hangul}][^\n:：]{0,60})?[:：][ \t]+(\S[^\n]*?)[ \t]*\r?$)re";
const Pattern& prompt_visible() {
  static const Pattern& p = build(kPromptVisible);
  return p;
}

const char* const kRandom =
    R"re([A-Za-z0-9+/_=\-]{32,})re";
const Pattern& random() {
  static const Pattern& p = build(kRandom);
  return p;
}

const char* const kIpv4 =
    R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b)re";
const Pattern& ipv4() {
  static const Pattern& p = build(kIpv4);
  return p;
}

const char* const kIpv6 =
    R"re([0-9A-Fa-f]{0,4}(?::[0-9A-Fa-f]{0,4}){2,7})re";
const Pattern& ipv6() {
  static const Pattern& p = build(kIpv6);
  return p;
}

const char* const kEmail =
    R"re(\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)+\b)re";
const Pattern& email() {
  static const Pattern& p = build(kEmail);
  return p;
}

// Public domains, the Korean commercial second level and private suffixes.
const char* const kTld =
    R"re((?i)\.(?:com|net|org|info|biz|dev|cloud|kr|jp|cn|de|uk|us|io|co\.kr|local|lan|corp|internal|intra)\b)re";
const Pattern& tld() {
  static const Pattern& p = build(kTld);
  return p;
}

struct TokenSource {
  std::string_view name;
  const char* source;
  int group;
};

// The vendors' published prefixes, and the shapes of headers, keys in
// connection strings and credentials in addresses.
constexpr std::array<TokenSource, 26> kTokens = {{
    {"aws-key-id", R"re(\b(?:AKIA|ASIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA)[A-Z0-9]{16}\b)re", 0},
    {"aws-secret", R"re((?i)aws_?secret_?access_?key["']?\s*[:=\s]\s*["']?([A-Za-z0-9/+=]{40}))re", 1},
    {"github", R"re(\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{30,}\b)re", 0},
    {"github-pat", R"re(\bgithub_pat_[A-Za-z0-9_]{22,}\b)re", 0},
    {"gitlab", R"re(\bglpat-[A-Za-z0-9_\-]{20,})re", 0},
    {"slack", R"re(\bxox[abposr]-[A-Za-z0-9\-]{10,})re", 0},
    {"google-api", R"re(\bAIza[A-Za-z0-9_\-]{35}\b)re", 0},
    {"anthropic", R"re(\bsk-ant-[A-Za-z0-9_\-]{20,})re", 0},
    {"openai", R"re((?:^|[^\w\-])(sk-(?:proj-|svcacct-|admin-)?[A-Za-z0-9_\-]{20,}))re", 1},
    {"stripe", R"re(\b(?:sk_live_|sk_test_|rk_live_|rk_test_)[A-Za-z0-9]{16,}\b)re", 0},
    {"stripe-wh", R"re(\bwhsec_[A-Za-z0-9]{24,}\b)re", 0},
    {"npm", R"re(\bnpm_[A-Za-z0-9]{36}\b)re", 0},
    {"pypi", R"re(\bpypi-AgEI[A-Za-z0-9_\-]{50,})re", 0},
    {"huggingface", R"re(\bhf_[A-Za-z0-9]{30,}\b)re", 0},
    {"sendgrid", R"re(\bSG\.[A-Za-z0-9_\-]{20,}\.[A-Za-z0-9_\-]{30,})re", 0},
    {"dockerhub", R"re(\bdckr_pat_[A-Za-z0-9_\-]{20,})re", 0},
    {"digitalocean", R"re(\b(?:dop_v1_|doo_v1_|dor_v1_)[a-f0-9]{64}\b)re", 0},
    {"shopify", R"re(\b(?:shpat_|shpca_|shppa_|shpss_)[a-f0-9]{32}\b)re", 0},
    {"mailgun", R"re(\bkey-[a-f0-9]{32}\b)re", 0},
    {"jwt", R"re(\beyJ[A-Za-z0-9_\-]{8,}\.eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,})re", 0},
    {"auth-header", R"re((?i)\bauthorization["']?\s*[:=]\s*["']?(?:bearer|basic|token|digest|negotiate)\s+([^\s"']+))re", 1},
    {"bearer", R"re(\bBearer\s+([A-Za-z0-9._~+/=\-]{20,}))re", 1},
    {"azure-key", R"re((?i)\b(?:AccountKey|SharedAccessKey|SharedAccessSignature)\s*=\s*([^;\s]{16,}))re", 1},
    {"sas-sig", R"re([?&]sig=([A-Za-z0-9%+/=]{20,}))re", 1},
    {"url-password", R"re(://[^\s:/@]*:([^\s@/]+)@)re", 1},
    {"slack-webhook", R"re(hooks\.slack\.com/services/(T[A-Z0-9]+/B[A-Z0-9]+/[A-Za-z0-9]+))re", 1},
}};

std::span<const TokenRow> tokens() {
  static const auto* rows = [] {
    auto* built = new std::vector<TokenRow>();
    built->reserve(kTokens.size());
    for (const auto& t : kTokens) built->push_back(TokenRow{t.name, t.source, build(t.source), t.group});
    return built;
  }();
  return *rows;
}

void each(const std::function<void(std::string_view, std::string_view, const Pattern&)>& fn) {
  static const std::string kKv = kv_source();
  const struct {
    std::string_view name;
    std::string_view source;
    const Pattern& (*get)();
  } constants[] = {
      {"PEM_PRIV", kPemPriv, pem_priv},
      {"PEM_PUB", kPemPub, pem_pub},
      {"SSH_PUB", kSshPub, ssh_pub},
      {"B64_PEM", kB64Pem, b64_pem},
      {"TG_TAIL", kTgTail, tg_tail},
      {"KV", kKv, kv},
      {"FLAG_SPACE", kFlagSpace, flag_space},
      {"SSHPASS", kSshpass, sshpass},
      {"MYSQL_P", kMysqlP, mysql_p},
      {"CURL_U", kCurlU, curl_u},
      {"REDIS_A", kRedisA, redis_a},
      {"DOCKER_LOGIN", kDockerLogin, docker_login},
      {"HTPASSWD", kHtpasswd, htpasswd},
      {"DOCKER_AUTH", kDockerAuth, docker_auth},
      {"ECHO_PIPE", kEchoPipe, echo_pipe},
      {"REDIS_CONF", kRedisConf, redis_conf},
      {"NETRC", kNetrc, netrc},
      {"NETRC2", kNetrc2, netrc2},
      {"PROMPT_VISIBLE", kPromptVisible, prompt_visible},
      {"RANDOM", kRandom, random},
      {"IPV4", kIpv4, ipv4},
      {"IPV6", kIpv6, ipv6},
      {"EMAIL", kEmail, email},
      {"TLD", kTld, tld},
  };
  for (const auto& c : constants) fn(c.name, c.source, c.get());
  for (const auto& row : tokens()) fn(row.name, row.source, row.pattern);
}

}  // namespace orv_ai::redact::patterns
