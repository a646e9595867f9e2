// Key descriptions: what a public key tells, and the JSON record kept in the
// vault, read back under its failure rules.
#include "orv_ssh/key_meta.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_tools.hpp"
#include "orv_core/json.hpp"
#include "orv_core/base64.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "wire.hpp"

namespace orv_ssh::keys::meta {
namespace {

namespace fs = std::filesystem;
using orv_core::Json;

std::string blob_of(const std::string& line) {
  std::istringstream in(line);
  std::string type, b64;
  in >> type >> b64;
  auto raw = orv_core::base64::decode(b64);
  return raw ? std::string(raw->view()) : std::string();
}

Json parsed(std::string_view text) {
  auto j = orv_core::json::parse(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : Json();
}

TEST(KeyMeta, FromPublicTellsTypeBitsAndFingerprintAsSshKeygenDoes) {
  test_support::ScratchDir dir("key-meta");
  struct Case {
    std::vector<std::string> args;
    std::string type;
    std::optional<std::uint32_t> bits;
  };
  const std::vector<Case> cases = {
      {{"-t", "ed25519"}, "ssh-ed25519", std::nullopt},
      {{"-t", "rsa", "-b", "3072"}, "ssh-rsa", 3072},
      {{"-t", "rsa", "-b", "1031"}, "ssh-rsa", 1031},  // modulus not a whole number of bytes
      {{"-t", "ecdsa", "-b", "256"}, "ecdsa-sha2-nistp256", 256},
      {{"-t", "ecdsa", "-b", "521"}, "ecdsa-sha2-nistp521", 521},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const fs::path key = dir / ("k" + std::to_string(i++));
    std::vector<std::string> argv = {"ssh-keygen", "-q", "-N", "", "-C", "c", "-f", key.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(test_support::run(argv));
    const std::string line = test_support::read_file(key.string() + ".pub");
    const KeyMeta m = from_public(blob_of(line), "  laptop key \n", true);
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.bits, c.bits);
    EXPECT_EQ(m.fingerprint, orv_ssh::testing::keygen_fingerprint(key));
    EXPECT_EQ(m.comment, "laptop key");
    EXPECT_TRUE(m.encrypted);
    EXPECT_FALSE(m.passphrase_stored);
    EXPECT_FALSE(m.cert.has_value());
  }
}

TEST(KeyMeta, RsaBitsCountTheModulusSignificantBitsOnly) {
  auto rsa = [](std::string_view n_magnitude) {
    wire::Writer w;
    w.string("ssh-rsa");
    w.mpint("\x01\x00\x01");
    w.mpint(n_magnitude);  // the writer adds the sign byte where the top bit is set
    return w.data();
  };
  EXPECT_EQ(from_public(rsa(std::string("\x80") + std::string(127, '\x01')), "", false).bits, 1024u);
  EXPECT_EQ(from_public(rsa(std::string("\x01") + std::string(127, '\xff')), "", false).bits, 1017u);
  EXPECT_EQ(from_public(rsa(""), "", false).bits, std::nullopt);  // zero
  // A negative modulus: the top bit set without a sign byte.
  wire::Writer negative;
  negative.string("ssh-rsa");
  negative.mpint("\x03");
  negative.string("\x80\x01");
  EXPECT_EQ(from_public(negative.data(), "", false).bits, std::nullopt);
  wire::Writer other;
  other.string("ssh-dss");
  EXPECT_EQ(from_public(other.data(), "", false).bits, std::nullopt);
  EXPECT_EQ(from_public(other.data(), "", false).type, "ssh-dss");
}

TEST(KeyMeta, CommentsKeepTheirValidUtf8PrefixTrimmed) {
  wire::Writer ed;
  ed.string("ssh-ed25519");
  ed.string(std::string(32, 'k'));
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::nullopt},
      {" \t\n\xE3\x80\x80", std::nullopt},  // ideographic space is white space too
      {" work laptop ", "work laptop"},
      {"caf\xC3\xA9 \xE2\x82", "caf\xC3\xA9"},  // a sequence cut at the end
      {"ok \xFF then more", "ok"},
      {"\xC0\xAFlate", std::nullopt},  // an overlong form at the start
  };
  for (const auto& [comment, expected] : cases) {
    SCOPED_TRACE(comment);
    EXPECT_EQ(from_public(ed.data(), comment, false).comment, expected);
  }
}

TEST(KeyMeta, WritesItsMembersInOrderLeavingOutTheAbsent) {
  KeyMeta m{"ssh-rsa", 3072, "SHA256:abc", "c", false, false, std::nullopt};
  EXPECT_EQ(to_json(m).dump(),
            R"({"type":"ssh-rsa","bits":3072,"fingerprint":"SHA256:abc","comment":"c","encrypted":false})");
  m.bits.reset();
  m.comment.reset();
  EXPECT_EQ(to_json(m).dump(), R"({"type":"ssh-rsa","fingerprint":"SHA256:abc","encrypted":false})");
  m.passphrase_stored = true;
  m.cert = CertMeta{"ssh-rsa-cert-v01@openssh.com", "id", 7, {"root"}, 0, std::nullopt, "SHA256:ca"};
  EXPECT_EQ(to_json(m).dump(),
            R"({"type":"ssh-rsa","fingerprint":"SHA256:abc","encrypted":false,"passphraseStored":true,)"
            R"("cert":{"type":"ssh-rsa-cert-v01@openssh.com","keyId":"id","serial":"7","principals":["root"],)"
            R"("validAfter":0,"validBefore":null,"caFingerprint":"SHA256:ca"}})");
  const auto back = key_meta_from_json(to_json(m));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, m);
}

TEST(KeyMeta, ReadsObjectsAndArraysUnderTheRules) {
  const std::string cert =
      R"({"type":"t","keyId":"k","serial":"1","principals":[],"validAfter":0,"caFingerprint":"f"})";
  struct Case {
    std::string json;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"type":"ssh-ed25519","fingerprint":"SHA256:x","encrypted":true})", true},
      {R"({"type":"ssh-ed25519","fingerprint":"SHA256:x","encrypted":true,"later":{"a":1}})", true},
      {R"({"type":"ssh-rsa","bits":null,"fingerprint":"f","comment":null,"encrypted":false,"cert":null})", true},
      {R"({"type":"ssh-rsa","bits":4294967295,"fingerprint":"f","encrypted":false,"passphraseStored":false})", true},
      {R"({"type":"t","fingerprint":"f","encrypted":false,"cert":)" + cert + "}", true},
      {R"({"type":"ssh-ed25519","fingerprint":"SHA256:x"})", false},
      {R"({"fingerprint":"f","encrypted":false})", false},
      {R"({"type":"t","encrypted":false})", false},
      {R"({"type":1,"fingerprint":"f","encrypted":false})", false},
      {R"({"type":"t","bits":4294967296,"fingerprint":"f","encrypted":false})", false},
      {R"({"type":"t","bits":-1,"fingerprint":"f","encrypted":false})", false},
      {R"({"type":"t","bits":256.0,"fingerprint":"f","encrypted":false})", false},
      {R"({"type":"t","fingerprint":"f","encrypted":"yes"})", false},
      {R"({"type":"t","fingerprint":"f","encrypted":false,"passphraseStored":null})", false},
      {R"({"type":"t","fingerprint":"f","comment":5,"encrypted":false})", false},
      {R"({"type":"t","fingerprint":"f","encrypted":false,"cert":{"type":"t"}})", false},
      {R"(["t",256,"f","c",true])", true},
      {R"(["t",null,"f",null,false,true])", true},
      {R"(["t",null,"f",null,false,false,)" + cert + "]", true},
      {R"(["t",null,"f",null])", false},
      {R"(["t",null,"f",null,false,false,null,1])", false},
      {R"(["t","256","f",null,false])", false},
      {R"("ssh-rsa")", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto got = key_meta_from_json(parsed(c.json));
    EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error());
  }
  const auto minimal = key_meta_from_json(parsed(cases[0].json));
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(*minimal, (KeyMeta{"ssh-ed25519", std::nullopt, "SHA256:x", std::nullopt, true, false, std::nullopt}));
  const auto array = key_meta_from_json(parsed(R"(["t",null,"f",null,false,true])"));
  ASSERT_TRUE(array.has_value());
  EXPECT_TRUE(array->passphrase_stored);
  EXPECT_EQ(key_meta_from_json(parsed(R"({"fingerprint":"f","encrypted":false})")).error(),
            "member \"type\": missing");

  // The reader merges a repeated key; a value that still holds one is refused.
  Json twice = parsed(cases[0].json);
  twice.get_ref<Json::object_t&>().push_back({"encrypted", false});
  EXPECT_EQ(key_meta_from_json(twice).error(), "member \"encrypted\": given twice");
}

}  // namespace
}  // namespace orv_ssh::keys::meta
