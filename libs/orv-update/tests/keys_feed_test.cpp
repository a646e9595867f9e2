/*
 * Checks the parsing and lookup of signing keys and the rules that turn settings and environment
 * into feed addresses. The functions get their key list, flags and environment lookup as
 * arguments, so the cases need neither network nor real variables. Refused addresses fall back to
 * the built-in endpoint instead of giving an error, which is why many cases compare with
 * primary_endpoint. Where a result depends on the kind of build, the expectation follows
 * built_in::kDevBuild, so the same tests hold for both kinds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "built_in.hpp"
#include "orv_update/feed.hpp"
#include "orv_update/keys.hpp"
#include "signing.hpp"

namespace orv_update {
namespace {

using testing::b64;

// The lookup owns its copy of the map, so it stays usable after the caller's variables are gone.
orv_core::envvar::Lookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Uses CRLF line ends and spaces around the body on purpose: the parser has to accept both.
std::string pem(std::string_view der) {
  return "-----BEGIN PUBLIC KEY-----\r\n  " + b64(der) + "  \r\n-----END PUBLIC KEY-----\r\n";
}

TEST(Keys, RawKeyNeedsTheEd25519Header) {
  // The length is given because the header ends in a zero byte, which a plain C string would lose.
  const std::string header("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  const std::string raw(32, '\x07');
  auto good = keys::ed25519_raw(pem(header + raw));
  ASSERT_TRUE(good);
  EXPECT_EQ(std::string(good->begin(), good->end()), raw);
  // 31 key bytes here and 33 on the next line: the length must be exactly 32, with nothing missing
  // and nothing trailing.
  EXPECT_FALSE(keys::ed25519_raw(pem(header + raw.substr(1))));
  EXPECT_FALSE(keys::ed25519_raw(pem(header + raw + "x")));
  std::string other = header + raw;
  other[9] = 0x71;  // Ed448's OID
  EXPECT_FALSE(keys::ed25519_raw(pem(other)));
  // Padding must be canonical: the 44-byte body ends "=", never without.
  std::string body = b64(header + raw);
  // 44 bytes encode to 60 characters with one "=" at the end. Without this check the pop_back
  // below might remove a key character and test something else.
  ASSERT_TRUE(body.ends_with("="));
  body.pop_back();
  EXPECT_FALSE(keys::ed25519_raw("-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----"));
}

TEST(Keys, BuiltInKeysAreWellFormedAndReleaseBuildsHaveNoTestKey) {
  const auto list = keys::update_keys();
  for (const auto& k : list) {
    EXPECT_GE(k.id.size(), 14u) << k.id;
    EXPECT_LE(k.id.size(), 17u) << k.id;
    // 112 is a 26-character first line, 60 characters of base64 and a 24-character last line with
    // two single line feeds between them, and no line feed at the end.
    EXPECT_EQ(k.public_key.size(), 112u) << k.id;
    EXPECT_TRUE(keys::ed25519_raw(k.public_key)) << k.id;
  }
  const auto tests = std::ranges::count_if(list, [](const auto& k) { return !k.production; });
  // A developer's build carries exactly one key that isn't for production, other builds none. The
  // production keys number three in both.
  EXPECT_EQ(tests, built_in::kDevBuild ? 1 : 0);
  EXPECT_EQ(list.size() - static_cast<std::size_t>(tests), 3u);
}

// The last argument of find_key admits keys that aren't for production. Ids are compared with
// their case, and of two entries with the same id the first one wins.
TEST(Keys, FindKeyAndChannels) {
  const std::vector<keys::UpdateKey> list = {{"dev", "pem-a", {}, false},
                                             {"prod", "pem-b", {"stable", "beta"}, true},
                                             {"prod", "pem-c", {}, true}};
  EXPECT_FALSE(keys::find_key(list, "dev", false));
  EXPECT_EQ(keys::find_key(list, "dev", true)->public_key, "pem-a");
  EXPECT_EQ(keys::find_key(list, "prod", false)->public_key, "pem-b");
  EXPECT_FALSE(keys::find_key(list, "Prod", true));
  EXPECT_FALSE(keys::find_key({}, "prod", true));
  // An empty channel list means the key is valid for every channel.
  for (const char* c : {"stable", "beta", "preview"}) EXPECT_TRUE(list[0].valid_for(c)) << c;
  EXPECT_TRUE(list[1].valid_for("beta"));
  EXPECT_FALSE(list[1].valid_for("preview"));
}

// With false as first argument no variable is needed. With true, one of the two variables must be
// exactly "1"; "01" or " 1" doesn't count.
TEST(Feed, DevOverridesNeedExactlyOne) {
  EXPECT_TRUE(feed::dev_overrides_allowed(false, env_of({})));
  EXPECT_TRUE(feed::dev_overrides_allowed(true, env_of({{"VARNHELM_DEV", "1"}})));
  EXPECT_TRUE(feed::dev_overrides_allowed(true, env_of({{"QUORBEL_DEV", "1"}})));
  for (const char* v : {"true", "01", " 1", "0"}) {
    EXPECT_FALSE(feed::dev_overrides_allowed(true, env_of({{"VARNHELM_DEV", v}}))) << v;
  }
  EXPECT_FALSE(feed::dev_overrides_allowed(true, env_of({})));
}

// Accepted addresses lose their trailing slashes and get a lower-case host. A refused one gives
// the built-in address.
TEST(Feed, SettingsAddressMustBeHttpsWithoutQueryOrFragment) {
  const auto none = env_of({});
  const std::string builtin = feed::primary_endpoint(false);
  struct Case {
    std::string in;
    std::string base;
  };
  const Case cases[] = {
      {"https://feed.example/updates/", "https://feed.example/updates"},
      {"https://feed.example/updates//", "https://feed.example/updates"},
      {"https://FEED.example", "https://feed.example"},
      {"https://feed.example/u?x=1", builtin},
      {"https://feed.example/u#top", builtin},
      {"http://feed.example/updates", builtin},
      {"ftp://feed.example/updates", builtin},
      {"https://", builtin},
      {"https://user@/x", builtin},
      {"feed.example/updates", builtin},
  };
  for (const auto& c : cases) {
    const auto f = feed::resolve_feed(none, false, false, c.in);
    EXPECT_EQ(f.base, c.base) << c.in;
    // custom is set just when the address from the settings was taken, so a refused one isn't
    // reported as the user's own feed.
    EXPECT_EQ(f.custom, c.base != builtin) << c.in;
    EXPECT_FALSE(f.allow_insecure) << c.in;
  }
  const auto plain = feed::resolve_feed(none, false, false, std::nullopt);
  EXPECT_EQ(plain.base, builtin);
  // The built-in feed brings its fallback host along.
  EXPECT_EQ(plain.fallbacks, std::vector{feed::fallback_endpoint(false)});
  EXPECT_TRUE(plain.base.ends_with("/updates"));
  EXPECT_TRUE(feed::resolve_feed(none, true, true, std::nullopt).base.ends_with("/test/updates"));
  // No build reaches anyone's host by default.
  EXPECT_NE(plain.base.find(".invalid/"), std::string::npos);
}

// The second argument is what permits the override. Even then a build without kDevBuild ignores
// it, while a developer's build also takes plain http.
TEST(Feed, EnvironmentOverrideExistsOnlyInDevelopersBuilds) {
  const auto env = env_of({{"VARNHELM_UPDATE_FEED", "http://127.0.0.1:9/feed/"}});
  const auto f = feed::resolve_feed(env, true, false, std::nullopt);
  if (built_in::kDevBuild) {
    EXPECT_EQ(f.base, "http://127.0.0.1:9/feed");
    EXPECT_TRUE(f.allow_insecure);
  } else {
    EXPECT_EQ(f.base, feed::primary_endpoint(false));
    EXPECT_FALSE(f.allow_insecure);
  }
  // Refused overrides never read the variable.
  EXPECT_EQ(feed::resolve_feed(env, false, false, std::nullopt).base, feed::primary_endpoint(false));
  const auto ftp = env_of({{"VARNHELM_UPDATE_FEED", "ftp://127.0.0.1/feed"}});
  // Permission to override doesn't widen the schemes to ftp: the built-in address is used.
  EXPECT_EQ(feed::resolve_feed(ftp, true, false, std::nullopt).base, feed::primary_endpoint(false));
}

// The insecure flag adds http and nothing else. The scheme is matched without regard to case, and
// a relative or empty address is refused with either flag.
TEST(Feed, AddressRules) {
  struct Case {
    const char* url;
    bool secure_only;
    bool with_insecure;
  };
  const Case cases[] = {
      {"https://a.example/x", true, true},  {"HTTPS://a.example/x", true, true},
      {"http://a.example/x", false, true},  {"ftp://a.example/x", false, false},
      {"file:///etc/passwd", false, false}, {"/relative", false, false},
      {"", false, false},                   {"javascript:alert(1)", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(feed::url_allowed(c.url, false), c.secure_only) << c.url;
    EXPECT_EQ(feed::url_allowed(c.url, true), c.with_insecure) << c.url;
  }
}

TEST(Feed, DerivedAddressesAndIdentity) {
  EXPECT_EQ(feed::channel_url("https://f.example/updates//", "stable"), "https://f.example/updates/stable.json");
  // The last segment "updates" is swapped for "download", then version and file name follow. The
  // space in the name is kept as it is.
  EXPECT_EQ(feed::derived_file_url("https://f.example/updates/", "1.2.3", "Varnhelm Setup.exe"),
            "https://f.example/download/1.2.3/Varnhelm Setup.exe");
  // Without a final "/updates" segment there is nothing to swap, so no address is derived.
  EXPECT_FALSE(feed::derived_file_url("https://f.example/update", "1.2.3", "a"));
  EXPECT_FALSE(feed::derived_file_url("updates", "1.2.3", "a"));
  for (bool test : {false, true}) {
    const auto identity = feed::fallback_endpoint(test);
    // Primary and fallback share one identity, with or without trailing slashes, so state kept for
    // one host also holds for the other.
    EXPECT_EQ(feed::feed_state_base(feed::primary_endpoint(test)), identity);
    EXPECT_EQ(feed::feed_state_base(feed::primary_endpoint(test) + "/"), identity);
    EXPECT_EQ(feed::feed_state_base(identity + "//"), identity);
  }
  EXPECT_NE(feed::feed_state_base(feed::primary_endpoint(false)), feed::feed_state_base(feed::primary_endpoint(true)));
  // An address that isn't built in is returned unchanged, even its trailing slash.
  EXPECT_EQ(feed::feed_state_base("https://own.example/updates/"), "https://own.example/updates/");
}

}  // namespace
}  // namespace orv_update
