// OpenSSH certificates made by ssh-keygen: what the parser reads equals what
// `ssh-keygen -L` lists, the validity checks fall on the right side of every
// boundary, and damaged input is always refused with the format message.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_ssh/cert.hpp"
#include "orv_ssh/cert_meta.hpp"
#include "orv_core/base64.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace orv_ssh::keys::cert {
namespace {

namespace fs = std::filesystem;
using orv_core::Json;
using test_support::read_file;

std::string msg(const char* key) { return orv_i18n::Msg(key).render(); }

// Cuts the tail only: leading blanks stay, and a tab at the end stops the loop.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// Word number `index`, from 0, of a line split at single spaces: field 1 of "ssh-rsa AAAA
// key@test" is "AAAA". On the last word find() gives npos, and the oversized length makes substr
// take the rest. The word must exist: one step past the last blank, npos + 1 wraps to 0 and the
// first word comes back.
std::string field(const std::string& line, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = line.find(' ', start) + 1;
  return line.substr(start, line.find(' ', start) - start);
}

// Text that does not decode gives an empty string, so a caller that needs a real blob has to check
// for that.
std::string decode64(const std::string& text) {
  auto raw = orv_core::base64::decode(text);
  return raw ? std::string(raw->view()) : std::string();
}

std::string encode64(const std::string& bytes) {
  return orv_core::base64::encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The layout in which ssh-keygen lists times: 0 gives "1970-01-01T00:00:00". It can equal the
// listing because the fixture sets TZ to UTC.
std::string iso_utc(std::uint64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, because a byte of 0x80 or more in a signed char would be negative and c >> 4 would
  // index before the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// What `ssh-keygen -L` prints of a certificate, by heading.
struct Listing {
  std::map<std::string, std::string> fields;  // "Type", "Key ID", ...
  std::map<std::string, std::vector<std::string>> lists;  // "Principals", ...
};

// Tells lines apart by their indent: 8 blanks start a heading, 16 blanks an item of the heading
// above. "        Serial: 42" is stored as fields["Serial"] = "42". Lines that are neither, such
// as the file name at the top, are skipped.
Listing read_listing(const std::string& out) {
  Listing l;
  std::string section;
  std::size_t pos = 0;
  while (pos < out.size()) {
    const auto end = out.find('\n', pos);
    std::string line = out.substr(pos, end - pos);
    // A last line without a newline leaves `end` at npos: substr takes the rest, and pos moves to
    // the end so that the loop stops.
    pos = end == std::string::npos ? out.size() : end + 1;
    // Has to come before the heading check, since 16 blanks also begin with the 8 of a heading and
    // an item may itself contain ": ".
    if (line.starts_with("                ")) {
      l.lists[section].push_back(line.substr(16));
      continue;
    }
    const auto colon = line.find(": ");
    if (!line.starts_with("        ") || colon == std::string::npos) continue;
    section = line.substr(8, colon - 8);
    std::string value = trim(line.substr(colon + 2));
    l.fields[section] = value;
    l.lists[section];  // a heading with no items is an empty list
    // No items belong to a heading marked "(none)". With the section cleared, a stray indented
    // line lands under the empty name and the list of this heading stays empty.
    if (value == "(none)") section.clear();
  }
  return l;
}

// ssh-keygen's own rendering of one option line.
std::string option_line(const CertOption& o, bool critical) {
  static const std::vector<std::string> known_flags{
      "verify-required",        "permit-X11-forwarding", "permit-agent-forwarding", "permit-port-forwarding",
      "permit-pty",             "permit-user-rc",        "no-touch-required"};
  if (o.data.empty()) {
    const bool known = std::find(known_flags.begin(), known_flags.end(), o.name) != known_flags.end();
    return known ? o.name : o.name + " UNKNOWN FLAG OPTION";
  }
  // These two are shown as text only among the critical options. Under extensions, or when `text`
  // is not set, they fall through to the hex form.
  if (critical && (o.name == "force-command" || o.name == "source-address") && o.text) {
    return o.name + " " + *o.text;
  }
  // `data` is dumped raw, with the length that precedes the value inside it: "value" is shown as
  // 0000000576616c7565 (len 9).
  return o.name + " UNKNOWN OPTION: " + hex(o.data) + " (len " + std::to_string(o.data.size()) + ")";
}

// The four wordings of the "Valid" line. A start of 0 and an end of kNoBound mean that this side
// is open. Both open has to be tested first, or it would be taken for "before ...". The window
// 20250101000000Z:20260101000000Z gives "from 2025-01-01T00:00:00 to 2026-01-01T00:00:00".
std::string validity_text(const Certificate& c) {
  if (c.valid_after == 0 && c.valid_before == kNoBound) return "forever";
  if (c.valid_after == 0) return "before " + iso_utc(c.valid_before);
  if (c.valid_before == kNoBound) return "after " + iso_utc(c.valid_after);
  return "from " + iso_utc(c.valid_after) + " to " + iso_utc(c.valid_before);
}

// Runs the real ssh-keygen in a scratch directory. keygen() makes a key pair, sign() turns its
// public half into a certificate beside it, and listing() reads that certificate back through
// `ssh-keygen -L`, so for one key they have to be called in this order. windowed() is the short
// cut for tests that need only the parsed fields.
class CertTest : public ::testing::Test {
 protected:
  // msg() and the expected texts render in the current language, which must not depend on what an
  // earlier test has set.
  void SetUp() override { orv_i18n::set_language("en"); }

  // A key pair `name` (private key file) made by ssh-keygen.
  fs::path keygen(const std::string& name, const std::string& type, const std::string& bits = "") {
    const fs::path path = dir_ / name;
    // The empty -N passphrase keeps ssh-keygen from prompting. The -C text ends up in the .pub
    // line and from there in the certificate line, where cert.comment is checked.
    std::vector<std::string> argv{"ssh-keygen", "-q", "-t", type, "-N", "", "-C", name + "@test",
                                  "-f", path.string()};
    if (!bits.empty()) argv.insert(argv.end(), {"-b", bits});
    // EXPECT and not ASSERT, which returns void and so cannot stand in a function with a result.
    // The path is returned even when the run failed.
    EXPECT_TRUE(test_support::run(argv, &log_)) << read_file(log_);
    return path;
  }

  // Signs `key`.pub with `ca`; the certificate line, empty when refused.
  std::string sign(const fs::path& ca, const fs::path& key, std::vector<std::string> args) {
    std::vector<std::string> argv{"ssh-keygen", "-q", "-s", ca.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The file to sign follows the options. ssh-keygen writes the result to <key>-cert.pub, so
    // signing the same key again replaces the earlier certificate; callers keep the returned line
    // instead.
    argv.push_back(key.string() + ".pub");
    EXPECT_TRUE(test_support::run(argv, &log_)) << read_file(log_);
    return trim(read_file(key.string() + "-cert.pub"));
  }

  Listing listing(const fs::path& key) {
    const fs::path out = dir_ / "listing.txt";
    // Without this, a failed run could leave the listing of an earlier certificate to be read as
    // the new one.
    fs::remove(out);
    EXPECT_TRUE(test_support::run({"ssh-keygen", "-L", "-f", key.string() + "-cert.pub"}, &out));
    return read_listing(read_file(out));
  }

  std::string public_blob(const fs::path& key) { return decode64(field(read_file(key.string() + ".pub"), 1)); }

  // A user certificate for a fresh Ed25519 key valid in [after, before).
  Certificate windowed(std::uint64_t after, std::uint64_t before) {
    // ssh-keygen runs on the first call only. Later calls copy the kept certificate and replace
    // its bounds. The signed blob inside still has the old bounds, so the result suits checks on
    // parsed fields and not a second parse.
    if (!base_) {
      const auto ca = keygen("base_ca", "ed25519");
      const auto key = keygen("base_key", "ed25519");
      auto parsed = parse(sign(ca, key, {"-I", "base", "-n", "alice,ops"}));
      EXPECT_TRUE(parsed.has_value());
      base_ = *parsed;
    }
    Certificate c = *base_;
    c.valid_after = after;
    c.valid_before = before;
    return c;
  }

  // Members are initialised in the order of declaration: scratch_ has to stay ahead of dir_ and
  // log_, whose initialisers use it.
  test_support::ScratchDir scratch_;
  fs::path dir_ = scratch_.path();
  fs::path log_ = scratch_ / "keygen.log";
  test_support::ScopedEnv tz_{"TZ", "UTC"};  // ssh-keygen lists times in local time
  std::optional<Certificate> base_;
};

TEST_F(CertTest, FieldsEqualTheKeygenListing) {
  // Empty bits leave out -b, as for ed25519, whose keys have a single size.
  struct Case {
    std::string ca_type, ca_bits, key_type, key_bits;
    std::vector<std::string> args;
  };
  // Between them the rows have both bounds open, each one open alone and both set, the largest
  // serial (2^64 - 1), quotes inside a key ID, and options that ssh-keygen knows and does not
  // know. "-O clear" drops the default permit-* extensions, so only those named after it remain,
  // while the row "defaults" keeps them all.
  const std::vector<Case> cases{
      {"ed25519", "", "ed25519", "", {"-I", "plain", "-V", "always:forever"}},
      {"ed25519", "", "ecdsa", "256", {"-I", "ops \"quoted\" id", "-n", "alice,bob,root", "-z", "42",
                                       "-V", "20250101000000Z:20260101000000Z"}},
      {"ecdsa", "384", "ecdsa", "384", {"-I", "after", "-V", "20240229120000Z:forever", "-z",
                                        "18446744073709551615", "-n", "deploy"}},
      {"ecdsa", "521", "ecdsa", "521", {"-I", "before", "-V", "always:20991231235959Z"}},
      {"rsa", "3072", "rsa", "2048", {"-I", "opts", "-n", "a", "-V", "-5m:+1h", "-O", "clear", "-O",
                                      "force-command=/usr/bin/true", "-O", "source-address=10.0.0.0/8",
                                      "-O", "permit-pty", "-O", "extension:custom@example.com=value",
                                      "-O", "critical:flag@example.com"}},
      {"rsa", "2048", "ed25519", "", {"-I", "rsa-sha256", "-t", "rsa-sha2-256", "-O", "no-port-forwarding",
                                      "-O", "verify-required", "-O", "extension:flag@example.com"}},
      {"ecdsa", "256", "rsa", "3072", {"-I", "defaults"}},
      {"ed25519", "", "dsa", "", {"-I", "dsa", "-n", "x"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cases share one directory, so the number keeps their key files apart.
    const std::string tag = std::to_string(n++);
    SCOPED_TRACE("case " + tag + ": " + c.ca_type + " CA signs " + c.key_type);
    const auto ca = keygen("ca" + tag, c.ca_type, c.ca_bits);
    const auto key = keygen("key" + tag, c.key_type, c.key_bits);
    const std::string line = sign(ca, key, c.args);
    auto parsed = parse(line);
    ASSERT_TRUE(parsed.has_value()) << parsed.error() << "\n" << line;
    const Certificate& cert = *parsed;
    const Listing l = listing(key);

    EXPECT_EQ(l.fields.at("Type"), cert.type + " user certificate");
    EXPECT_EQ(cert.type, field(line, 0));
    // The listing has a short type name and then the fingerprint, so word 1 is taken. The
    // fingerprint is that of the plain public key, not of the certificate blob.
    EXPECT_EQ(field(l.fields.at("Public key"), 1), fingerprint(cert.public_blob));
    EXPECT_EQ(cert.public_blob, public_blob(key));
    EXPECT_EQ(cert.key_type, field(read_file(key.string() + ".pub"), 0));
    // The CA's short type name is copied from the listing itself, so this line really compares the
    // fingerprint and the signature algorithm.
    EXPECT_EQ(l.fields.at("Signing CA"), field(l.fields.at("Signing CA"), 0) + " " + fingerprint(cert.ca_blob) +
                                             " (using " + cert.signature_algorithm + ")");
    EXPECT_EQ(cert.ca_blob, public_blob(ca));
    // Quotes inside the ID are not escaped: ops "quoted" id is listed as "ops "quoted" id".
    EXPECT_EQ(l.fields.at("Key ID"), "\"" + cert.key_id + "\"");
    EXPECT_EQ(l.fields.at("Serial"), std::to_string(cert.serial));
    EXPECT_EQ(l.fields.at("Valid"), validity_text(cert));
    // at() throws on a missing heading. A certificate without principals passes because
    // read_listing stores an empty list for "(none)".
    EXPECT_EQ(l.lists.at("Principals"), cert.principals);
    std::vector<std::string> critical, extensions;
    for (const auto& o : cert.critical_options) critical.push_back(option_line(o, true));
    for (const auto& o : cert.extensions) extensions.push_back(option_line(o, false));
    EXPECT_EQ(l.lists.at("Critical Options"), critical);
    EXPECT_EQ(l.lists.at("Extensions"), extensions);
    EXPECT_EQ(cert.comment, "key" + tag + "@test");

    const auto m = meta(cert);
    EXPECT_EQ(m.type, cert.type);
    EXPECT_EQ(m.key_id, cert.key_id);
    EXPECT_EQ(m.serial, cert.serial);
    EXPECT_EQ(m.principals, cert.principals);
    EXPECT_EQ(m.ca_fingerprint, field(l.fields.at("Signing CA"), 1));
    // A plain cast is enough here, as these starts lie far below INT64_MAX; MetaCapsBounds has the
    // larger ones.
    EXPECT_EQ(m.valid_after, static_cast<std::int64_t>(cert.valid_after));
    EXPECT_EQ(m.valid_before.has_value(), cert.valid_before != kNoBound);
  }
}

TEST_F(CertTest, ValuesCarriedThroughExactly) {
  const auto ca = keygen("ca", "ed25519");
  const auto key = keygen("key", "ed25519");
  auto cert = parse(sign(ca, key,
                         {"-I", "id-1", "-n", "zed,alice", "-z", "18446744073709551615", "-V",
                          "20300101000000Z:20300201000000Z", "-O", "force-command=ls -l"}));
  ASSERT_TRUE(cert.has_value()) << cert.error();
  EXPECT_EQ(cert->principals, (std::vector<std::string>{"zed", "alice"}));  // certificate order
  EXPECT_EQ(cert->serial, UINT64_MAX);
  // The -V window in seconds since 1970: 2030-01-01 and, 31 days or 2678400 s later, 2030-02-01,
  // both at 00:00 UTC.
  EXPECT_EQ(cert->valid_after, 1893456000u);
  EXPECT_EQ(cert->valid_before, 1896134400u);
  ASSERT_EQ(cert->critical_options.size(), 1u);
  EXPECT_EQ(cert->critical_options[0].text, "ls -l");
  // The serial is written as text, because a JSON reader that keeps numbers as doubles loses
  // digits above 2^53.
  EXPECT_EQ(to_json(meta(*cert))["serial"], "18446744073709551615");
}

TEST_F(CertTest, TextLayoutAndRefusals) {
  const auto ca = keygen("ca", "ed25519");
  const auto key = keygen("key", "ecdsa", "256");
  const std::string line = sign(ca, key, {"-I", "id", "-n", "alice"});
  // Signed by the same CA but with -h, which makes it a host certificate, so it is refused for its
  // kind and not for its format.
  const std::string host_line = [&] {
    const auto host = keygen("host", "ed25519");
    return sign(ca, host, {"-I", "host", "-h", "-n", "server.example"});
  }();
  const std::string body = field(line, 1);
  std::string tampered_type = line;
  // Only the name in the text changes. The blob still carries the ECDSA certificate type, so the
  // two disagree.
  tampered_type.replace(0, field(line, 0).size(), "ssh-ed25519-cert-v01@openssh.com");

  struct Case {
    std::string name, text, refusal;  // empty refusal: parses
  };
  // Blank and comment lines are skipped, and the first other line decides: garbage after the
  // certificate is ignored, garbage before it is refused. Dropping the first character of the body
  // shifts each later 6-bit group of the base64. The oversized row appends kMaxCertBytes of
  // comment to a good certificate, so it is the length that gets it refused.
  const std::vector<Case> cases{
      {"only blanks and comments", "\n  \n# a comment\r\n\t\n", msg("be.ssh.cert.empty")},
      {"nothing", "", msg("be.ssh.cert.empty")},
      {"comment before", "# issued today\n" + line + "\n", ""},
      {"crlf and indent", "\r\n   " + line + "  \r\n", ""},
      {"garbage after", line + "\nthis is not a certificate\n\x01\x02", ""},
      {"no comment", field(line, 0) + " " + body, ""},
      {"host certificate", host_line, msg("be.ssh.cert.notUser")},
      {"plain public key", trim(read_file(key.string() + ".pub")), msg("be.ssh.cert.invalidFormat")},
      {"type alone", field(line, 0), msg("be.ssh.cert.invalidFormat")},
      {"name differs from blob", tampered_type, msg("be.ssh.cert.invalidFormat")},
      {"bad base64", field(line, 0) + " " + body.substr(1), msg("be.ssh.cert.invalidFormat")},
      {"garbage first", "garbage\n" + line, msg("be.ssh.cert.invalidFormat")},
      {"oversized line", field(line, 0) + " " + body + " " + std::string(kMaxCertBytes, 'x'),
       msg("be.ssh.cert.invalidFormat")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse(c.text);
    if (c.refusal.empty()) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      // Shows that the certificate line was the one read, and not merely that something parsed.
      EXPECT_EQ(parsed->principals, std::vector<std::string>{"alice"});
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.refusal);
    }
  }
}

// Every prefix of a certificate and a fixed-seed stream of damaged copies
// are refused with the format message or, where the damage stays within
// free-form fields, still decode; nothing reads past the end.
TEST_F(CertTest, DamagedCertificatesAreRefused) {
  const auto ca = keygen("ca", "rsa", "2048");
  const auto key = keygen("key", "ecdsa", "384");
  const std::string line = sign(ca, key, {"-I", "id", "-n", "alice,bob", "-O", "force-command=x"});
  const std::string type = field(line, 0);
  const std::string blob = decode64(field(line, 1));
  // With an empty blob the prefix loop would check nothing, and rng() % damaged.size() below would
  // divide by zero.
  ASSERT_FALSE(blob.empty());
  const std::string invalid = msg("be.ssh.cert.invalidFormat");

  // Starts at 0, a type name with no data behind it, and stops one byte short of the whole blob,
  // which would parse.
  for (std::size_t n = 0; n < blob.size(); ++n) {
    auto parsed = parse(type + " " + encode64(blob.substr(0, n)));
    ASSERT_FALSE(parsed.has_value()) << "prefix " << n;
    EXPECT_EQ(parsed.error(), invalid) << "prefix " << n;
  }
  // A complete certificate followed by a single extra byte is refused too: the blob has to end
  // where its last field ends.
  EXPECT_EQ(parse(type + " " + encode64(blob + '\0')).error(), invalid);

  // The sequence of mt19937 for a given seed is fixed by the C++ standard, but the keys are made
  // afresh in each run, so the same edits fall on different bytes.
  std::mt19937 rng(20261219);
  int refused = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string damaged = blob;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % damaged.size();
      // Overwrites a byte, flips one bit, deletes up to 8 bytes or inserts up to 4 equal ones. An
      // overwrite may hit on the old value and a second flip may undo the first, so a copy can
      // come out undamaged.
      switch (rng() % 4) {
        case 0: damaged[at] = static_cast<char>(rng()); break;
        case 1: damaged[at] = static_cast<char>(damaged[at] ^ (1 << (rng() % 8))); break;
        case 2: damaged.erase(at, 1 + rng() % 8); break;
        default: damaged.insert(at, std::string(1 + rng() % 4, static_cast<char>(rng()))); break;
      }
      // The next edit takes rng() % damaged.size(), which needs at least one byte.
      if (damaged.empty()) damaged.push_back('\0');
    }
    // Lengths set to huge values are the classic overrun.
    if (round % 5 == 0 && damaged.size() > 8) {
      const std::size_t at = rng() % (damaged.size() - 4);
      // As a big-endian length this is 16 below 2^32, so adding it to an offset in 32 bits would
      // wrap to a small number and pass a simple bounds check.
      damaged.replace(at, 4, "\xff\xff\xff\xf0");
    }
    auto parsed = parse(type + " " + encode64(damaged));
    if (!parsed) {
      ++refused;
      // An edit can also hit the field that tells user from host certificates, so that refusal is
      // accepted as well.
      EXPECT_TRUE(parsed.error() == invalid || parsed.error() == msg("be.ssh.cert.notUser")) << parsed.error();
    } else {
      // A copy that still parses has to report the bytes it was given, not a repaired form of
      // them.
      EXPECT_EQ(parsed->blob, damaged);
      EXPECT_EQ(parsed->type, type);
    }
  }
  // More than three in four of the 4000 copies must be refused, so a parser that let most damage
  // through would fail here even though each single acceptance is allowed.
  EXPECT_GT(refused, 3000);
}

TEST_F(CertTest, ValidityBoundaries) {
  // The bounds are 100000000 s apart, about 1157 days, so a row close to one bound is far from the
  // other.
  constexpr std::uint64_t kAfter = 1700000000;
  constexpr std::uint64_t kBefore = 1800000000;
  const std::int64_t end = static_cast<std::int64_t>(kBefore);
  const std::string from = format_time(static_cast<std::int64_t>(kAfter));
  const std::string at = format_time(end);
  struct Case {
    std::string name;
    std::uint64_t after, before;
    std::int64_t now;
    std::optional<std::string> blocking;
    std::vector<std::string> warnings;
  };
  auto days = [&](int n) {
    return orv_i18n::Msg("be.ssh.cert.warnExpiresInDays").arg("days", n).arg("until", at).render();
  };
  const std::string soon = orv_i18n::Msg("be.ssh.cert.warnExpiresSoon").arg("until", at).render();
  const std::string expired_block = orv_i18n::Msg("be.ssh.cert.expired").arg("at", at).render();
  const std::string expired_warn = orv_i18n::Msg("be.ssh.cert.warnExpired").arg("at", at).render();
  const std::string early_block = orv_i18n::Msg("be.ssh.cert.notYetValid").arg("from", from).render();
  const std::string early_warn = orv_i18n::Msg("be.ssh.cert.warnNotYetValid").arg("from", from).render();
  // The start second is valid and the end second is not. Days left are rounded down: 172799 /
  // 86400 gives 1, 604800 / 86400 gives 7. Below 86400 s the "soon" text is used, and from 604801
  // s on there is no warning. Before the start only the early warning appears, even if the end is
  // 10 s behind it. An end above the signed range is treated as INT64_MAX, and kNoBound as a start
  // blocks nothing, not even at INT64_MIN.
  const std::vector<Case> cases{
      {"forever", 0, kNoBound, 1750000000, std::nullopt, {}},
      {"forever, at 1970", 0, kNoBound, 0, std::nullopt, {}},
      {"one second before start", kAfter, kBefore, 1699999999, early_block, {early_warn}},
      {"at start, far from end", kAfter, kBefore, 1700000000, std::nullopt, {}},
      {"not yet valid and nearly over", kAfter, kAfter + 10, 1699999999, early_block, {early_warn}},
      {"no start bound", kNoBound, kBefore, 0, std::nullopt, {}},
      {"at the end", kAfter, kBefore, end, expired_block, {expired_warn}},
      {"after the end", kAfter, kBefore, end + 86400 * 400, expired_block, {expired_warn}},
      {"one second left", kAfter, kBefore, end - 1, std::nullopt, {soon}},
      {"86399 left", kAfter, kBefore, end - 86399, std::nullopt, {soon}},
      {"86400 left", kAfter, kBefore, end - 86400, std::nullopt, {days(1)}},
      {"two days less a second", kAfter, kBefore, end - 172799, std::nullopt, {days(1)}},
      {"604800 left", kAfter, kBefore, end - 604800, std::nullopt, {days(7)}},
      {"604801 left", kAfter, kBefore, end - 604801, std::nullopt, {}},
      {"end above signed range", 0, UINT64_MAX - 1, INT64_MAX - 10, std::nullopt,
       {orv_i18n::Msg("be.ssh.cert.warnExpiresSoon").arg("until", format_time(INT64_MAX)).render()}},
      {"end above signed range, reached", 0, UINT64_MAX - 1, INT64_MAX,
       orv_i18n::Msg("be.ssh.cert.expired").arg("at", format_time(INT64_MAX)).render(),
       {orv_i18n::Msg("be.ssh.cert.warnExpired").arg("at", format_time(INT64_MAX)).render()}},
      {"at 1970, end above signed range", 0, UINT64_MAX - 1, 0, std::nullopt, {}},
      {"no start bound, far past", kNoBound, kBefore, INT64_MIN, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Certificate cert = windowed(c.after, c.before);
    EXPECT_EQ(blocking_message(cert, c.now), c.blocking);
    // Without a user name no principal warning can mix with those about time.
    EXPECT_EQ(warnings(cert, std::nullopt, c.now), c.warnings);
  }
}

TEST_F(CertTest, PrincipalWarning) {
  const Certificate cert = windowed(0, kNoBound);  // principals alice, ops
  const std::string bob = orv_i18n::Msg("be.ssh.cert.warnNoPrincipal").arg("user", "bob").render();
  // Principals are compared with case: "Alice" does not match "alice".
  const std::string upper = orv_i18n::Msg("be.ssh.cert.warnNoPrincipal").arg("user", "Alice").render();
  EXPECT_EQ(warnings(cert, "alice", 0), std::vector<std::string>{});
  EXPECT_EQ(warnings(cert, "ops", 0), std::vector<std::string>{});
  EXPECT_EQ(warnings(cert, "Alice", 0), std::vector<std::string>{upper});
  EXPECT_EQ(warnings(cert, "bob", 0), std::vector<std::string>{bob});
  // An empty name is treated like no name: there is nobody to compare, so no warning.
  EXPECT_EQ(warnings(cert, "", 0), std::vector<std::string>{});
  EXPECT_EQ(warnings(cert, std::nullopt, 0), std::vector<std::string>{});

  Certificate none = cert;
  // An empty list does not mean that everybody is allowed: it warns for "bob" just as a list
  // without him does.
  none.principals.clear();
  EXPECT_EQ(warnings(none, "bob", 0), std::vector<std::string>{bob});

  // Time first, then the principal: two at most.
  const Certificate ending = windowed(0, 1000);
  // At 999 one second is left before the end at 1000, so the warning about time comes first and
  // "bob" second.
  const auto both = warnings(ending, "bob", 999);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1], bob);
}

TEST_F(CertTest, ForLogin) {
  const auto ca = keygen("ca", "ecdsa", "256");
  const auto key = keygen("key", "rsa", "2048");
  // The same type and size as `key`, so a mismatch can come only from the key itself.
  const auto other = keygen("other", "rsa", "2048");
  const std::string window = sign(ca, key, {"-I", "w", "-n", "alice", "-V", "20300101000000Z:20300201000000Z"});
  const std::string forever = sign(ca, other, {"-I", "f", "-V", "always:forever"});
  const std::int64_t end = 1896134400;  // 2030-02-01

  // `soon` and `until` are compared only where `refusal` is empty; the refused rows leave them at
  // their defaults.
  struct Case {
    std::string name, text, blob;
    std::int64_t now;
    std::optional<std::string> refusal;
    bool soon = false;
    std::int64_t until = 0;
  };
  // With exactly 604800 s left the certificate already counts as expiring soon, with 604801 s it
  // does not. The end itself is expired, as in ValidityBoundaries. 1893455999 is one second before
  // the start at 2030-01-01. Without an end, `until` is kNoEnd.
  const std::vector<Case> cases{
      {"forever", forever, public_blob(other), 0, std::nullopt, false, kNoEnd},
      {"seven days left", window, public_blob(key), end - 604800, std::nullopt, true, end},
      {"seven days and a second", window, public_blob(key), end - 604801, std::nullopt, false, end},
      {"one second left", window, public_blob(key), end - 1, std::nullopt, true, end},
      {"expired", window, public_blob(key), end,
       orv_i18n::Msg("be.ssh.cert.expired").arg("at", format_time(end)).render()},
      {"not yet", window, public_blob(key), 1893455999,
       orv_i18n::Msg("be.ssh.cert.notYetValid").arg("from", "2030-01-01 00:00 UTC").render()},
      // The key is compared before the time: an expired certificate of another key.
      {"other key, expired", window, public_blob(other), end, msg("be.ssh.cert.keyMismatch")},
      {"not a certificate", "# nothing", public_blob(key), 0, msg("be.ssh.cert.empty")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto login = for_login(c.text, c.blob, c.now);
    if (c.refusal) {
      ASSERT_FALSE(login.has_value());
      EXPECT_EQ(login.error(), *c.refusal);
    } else {
      ASSERT_TRUE(login.has_value()) << login.error();
      EXPECT_EQ(login->expires_soon, c.soon);
      EXPECT_EQ(login->until, c.until);
      EXPECT_EQ(login->cert.public_blob, c.blob);
    }
  }
}

TEST(CertTime, FormatTime) {
  // Seconds are dropped by rounding down, below zero too: -1 is 23:59 of the day before 1970, not
  // 00:00. 2000 has a 29 February, while in 2100 the second after 28 February is already 1 March.
  // Years are neither padded away nor cut at four digits: year 1 is written "0001" and the year
  // after 9999 "10000".
  const std::vector<std::pair<std::int64_t, std::string>> cases{
      {0, "1970-01-01 00:00 UTC"},
      {-1, "1969-12-31 23:59 UTC"},
      {86399, "1970-01-01 23:59 UTC"},
      {1741356359, "2025-03-07 14:05 UTC"},  // 14:05:59, seconds dropped
      {951782400, "2000-02-29 00:00 UTC"},
      {1709164800 + 3599, "2024-02-29 00:59 UTC"},
      {4107456000, "2100-02-28 00:00 UTC"},
      {4107542400, "2100-03-01 00:00 UTC"},  // 2100 is not a leap year
      {-62135596800, "0001-01-01 00:00 UTC"},
      {253402300799, "9999-12-31 23:59 UTC"},
      {253402300800, "10000-01-01 00:00 UTC"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(format_time(secs), text) << secs;
  // The extremes stay well-formed.
  EXPECT_TRUE(format_time(INT64_MAX).ends_with(" UTC"));
  // 2^63 seconds are about 292 billion years, more than the int year of std::tm can hold where int
  // has 32 bits. Only the ending is checked.
  EXPECT_TRUE(format_time(INT64_MIN).ends_with(" UTC"));
}

TEST(CertTime, NowIsTheSystemClock) {
  // time() reads the coarse clock, a tick behind near a second's turn: it
  // bounds from below only.
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t now = now_secs();
  // Read last and from system_clock: a value from time() could still lag a second behind
  // now_secs() and break the upper bound.
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  EXPECT_GE(now, before);
  EXPECT_LE(now, after.count());
}

TEST(CertMessages, CataloguedInBothLanguages) {
  const char* keys[] = {"be.ssh.cert.empty",          "be.ssh.cert.invalidFormat",  "be.ssh.cert.notUser",
                        "be.ssh.cert.keyMismatch",    "be.ssh.cert.notYetValid",    "be.ssh.cert.expired",
                        "be.ssh.cert.warnNotYetValid", "be.ssh.cert.warnExpired",   "be.ssh.cert.warnExpiresInDays",
                        "be.ssh.cert.warnExpiresSoon", "be.ssh.cert.warnNoPrincipal"};
  // Finds a missing text if Msg falls back to the key when it has nothing to render.
  for (const char* key : keys) {
    EXPECT_NE(orv_i18n::Msg(key).render_in("en"), key);
    EXPECT_NE(orv_i18n::Msg(key).render_in("ko"), key);
  }
  // The number picks the English form: 1 gives "1 day", 7 gives "7 days".
  EXPECT_EQ(orv_i18n::Msg("be.ssh.cert.warnExpiresInDays").arg("days", 1).arg("until", "U").render_in("en"),
            "Expires in 1 day (U).");
  EXPECT_EQ(orv_i18n::Msg("be.ssh.cert.warnExpiresInDays").arg("days", 7).arg("until", "U").render_in("en"),
            "Expires in 7 days (U).");
  EXPECT_EQ(orv_i18n::Msg("be.ssh.cert.warnExpiresInDays").arg("days", 7).arg("until", "U").render_in("ko"),
            "7일 안에 만료됩니다(U).");
}

TEST_F(CertTest, MetaCapsBounds) {
  struct Case {
    std::uint64_t after, before;
    std::int64_t meta_after;
    std::optional<std::int64_t> meta_before;
  };
  // The certificate has unsigned bounds and the meta signed ones, so a value above INT64_MAX is
  // capped: INT64_MAX + 1 stays INT64_MAX where a plain cast would turn negative. kNoBound becomes
  // 0 as a start and no value as an end.
  const std::vector<Case> cases{
      {0, kNoBound, 0, std::nullopt},
      {kNoBound, 5, 0, 5},
      {UINT64_MAX - 1, UINT64_MAX - 1, INT64_MAX, INT64_MAX},
      {static_cast<std::uint64_t>(INT64_MAX), static_cast<std::uint64_t>(INT64_MAX) + 1, INT64_MAX, INT64_MAX},
  };
  for (const auto& c : cases) {
    const auto m = meta(windowed(c.after, c.before));
    EXPECT_EQ(m.valid_after, c.meta_after);
    EXPECT_EQ(m.valid_before, c.meta_before);
  }
  // A key id that is not UTF-8 still writes as JSON.
  Certificate odd = windowed(0, kNoBound);
  // 0xff and 0xfe cannot occur in UTF-8. Each is replaced on its own by U+FFFD, the bytes EF BF
  // BD, so two of them are expected.
  odd.key_id = "id\xff\xfe";
  // 0xc3 opens a two-byte character whose second byte is missing. The result is not compared, but
  // dump() below has to get through it.
  odd.principals = {"a\xc3"};
  const auto json = to_json(meta(odd));
  EXPECT_EQ(json["keyId"], "id\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_NO_THROW((void)json.dump());
}

}  // namespace
}  // namespace orv_ssh::keys::cert

namespace orv_ssh::keys::meta {
namespace {

using orv_core::Json;

// Carries edge values: the serial is 2^64 - 1, above the signed range, and the start is negative,
// before 1970.
CertMeta sample() {
  return CertMeta{"ssh-ed25519-cert-v01@openssh.com", "id", 18446744073709551615u, {"alice", "bob"}, -5,
                  1800000000, "SHA256:abc"};
}

TEST(CertMetaJson, WritesAllSevenInOrder) {
  const Json j = to_json(sample());
  std::vector<std::string> keys;
  // items() runs in the order of writing, so this checks the order of the names and not just their
  // presence.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "keyId", "serial", "principals", "validAfter", "validBefore",
                                            "caFingerprint"}));
  EXPECT_EQ(j["serial"], "18446744073709551615");
  EXPECT_EQ(j["validAfter"], -5);

  CertMeta forever = sample();
  forever.valid_before.reset();
  const Json f = to_json(forever);
  // A certificate without an end writes null and does not leave the member out. `f` is const, and
  // operator[] on a const object needs the key to exist, so that is asserted first.
  ASSERT_TRUE(f.contains("validBefore"));
  EXPECT_TRUE(f["validBefore"].is_null());
  EXPECT_EQ(cert_meta_from_json(f), forever);
  EXPECT_EQ(cert_meta_from_json(to_json(sample())), sample());
}

TEST(CertMetaJson, Reading) {
  const Json good = to_json(sample());
  // Both helpers change a copy, so each row differs from `good` in one member only.
  auto without = [&](const char* key) {
    Json j = good;
    j.erase(key);
    return j;
  };
  auto with = [&](const char* key, Json v) {
    Json j = good;
    j[key] = std::move(v);
    return j;
  };
  Json array = Json::array();
  // The array form has the same seven values without names, in the order in which to_json writes
  // them. Position is all that identifies a value there.
  for (const auto& [k, v] : good.items()) array.push_back(v);
  Json long_array = array;
  long_array.push_back(1);
  Json short_array = array;
  short_array.erase(short_array.size() - 1);
  Json array_no_end = array;
  // Counted from 0, index 5 is validBefore, after type, keyId, serial, principals and validAfter.
  array_no_end[5] = nullptr;

  struct Case {
    std::string name;
    Json value;
    bool ok;
  };
  // validBefore may be absent or null, and an object may have members that are not known. An array
  // has to have exactly seven entries. The serial must be decimal text that fits 64 bits:
  // 18446744073709551616 is 2^64, one too many. 9223372036854775808 is 2^63, one above the largest
  // signed start.
  const std::vector<Case> cases{
      {"object", good, true},
      {"extra member", with("addedLater", Json::object()), true},
      {"no validBefore", without("validBefore"), true},
      {"array", array, true},
      {"array, no end", array_no_end, true},
      {"no caFingerprint", without("caFingerprint"), false},
      {"no type", without("type"), false},
      {"no principals", without("principals"), false},
      {"serial as number", with("serial", 5), false},
      {"serial not decimal", with("serial", "0x10"), false},
      {"serial too big", with("serial", "18446744073709551616"), false},
      {"serial empty", with("serial", ""), false},
      {"validAfter beyond signed", with("validAfter", 9223372036854775808u), false},
      {"validAfter fraction", with("validAfter", 1.5), false},
      {"validBefore text", with("validBefore", "never"), false},
      {"principal not text", with("principals", Json::array({"a", 1})), false},
      {"null type", with("type", nullptr), false},
      {"array too long", long_array, false},
      {"array too short", short_array, false},
      {"a string", Json("cert"), false},
      {"null", Json(nullptr), false},
  };
  for (const auto& c : cases) {
    auto read = cert_meta_from_json(c.value);
    EXPECT_EQ(read.has_value(), c.ok) << c.name << (read ? "" : ": " + read.error());
  }
  EXPECT_EQ(cert_meta_from_json(without("validBefore"))->valid_before, std::nullopt);
  EXPECT_EQ(cert_meta_from_json(array), sample());
  // The lowest signed value is still a valid start, so the range check must not cut it off.
  EXPECT_EQ(cert_meta_from_json(with("validAfter", INT64_MIN))->valid_after, INT64_MIN);
}

}  // namespace
}  // namespace orv_ssh::keys::meta
