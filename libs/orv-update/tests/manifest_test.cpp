/*
 * Exercises the update manifest from its JSON text to a verified signature: parsing with its
 * refusals, the choice of a download, the version check and the key lookup. The parsing tests
 * start from one valid document, change a member and compare the part of the error message that
 * names the fault, which is why the fixture fixes the language to English. The signature tests
 * build on the same fixture and sign with a key pair made in memory. The last test signs with
 * Python and the openssl tool instead, so it needs python3 with its cryptography package and a
 * shell.
 */
#include "orv_update/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "orv_i18n/message.hpp"
#include "signing.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace orv_update::manifest {
namespace {

using testing::Signer;

// A valid entry without the optional url. The digest is 64 lower-case hex digits and the size lies
// between 1 and 1073741824, so a case that changes one member has just that fault to report.
Json file_entry() {
  return Json{{"platform", "win32"}, {"arch", "x64"}, {"kind", "nsis"}, {"name", "Varnhelm Setup 1.2.0 (x64).exe"},
              {"size", 1234}, {"sha256", std::string(64, 'a')}};
}

// Builds a new document on each call, so the change made by one case can't carry over into the
// next.
Json manifest_doc() {
  return Json{{"schema", 1}, {"product", "Varnhelm"}, {"version", "1.2.0"}, {"kid", "k"},
              {"files", Json::array({file_entry()})}};
}

std::string text(const Json& j) { return j.dump(); }

// Cuts an error down to the words between the parentheses. The prefix has 37 characters and the
// last two, the closing parenthesis and the full stop, are dropped: a 42-character message ending
// in "(kid)." gives 42 - 37 - 2 = 3 characters, "kid". A message with another opening comes back
// whole, so the comparison in the caller shows it in full.
std::string what_of(const std::expected<Manifest, UpdateError>& r) {
  if (r) return "<ok>";
  // EXPECT and not ASSERT, because an ASSERT returns without a value and so doesn't compile in a
  // function that returns a string. Broken JSON must carry this kind too.
  EXPECT_EQ(r.error().kind, "schema");
  const std::string prefix = "The update information is not valid (";
  if (!r.error().message.starts_with(prefix)) return r.error().message;
  return r.error().message.substr(prefix.size(), r.error().message.size() - prefix.size() - 2);
}

class ManifestTest : public ::testing::Test {
 protected:
  // what_of matches the English wording, so the language is set before each test and the result
  // doesn't hang on what ran earlier.
  void SetUp() override { orv_i18n::set_language("en"); }
};

TEST_F(ManifestTest, MembersAreCheckedWithTheirWhat) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    // The text what_of must give, "<ok>" when the change still leaves a valid manifest.
    std::string what;
  };
  // The rows sit on both sides of the limits. 64 files pass and 65 don't; a size of 1073741824 (2
  // to the 30th) passes and one byte more doesn't. Numbers count by value, so 1.0 is a good schema
  // or size while 1.5 is not a size. The long address has 18 + 2031 = 2049 characters. A wrong
  // list or a text in it is reported as "files", a missing arch or an unknown arch or kind as
  // "files entry", and name, size, sha256 and url under words of their own.
  const Case cases[] = {
      {"schema 1.0", [](Json& d) { d["schema"] = 1.0; }, "<ok>"},
      {"schema text", [](Json& d) { d["schema"] = "1"; }, "schema"},
      {"schema 2", [](Json& d) { d["schema"] = 2; }, "schema"},
      {"no schema", [](Json& d) { d.erase("schema"); }, "schema"},
      {"lower product", [](Json& d) { d["product"] = "varnhelm"; }, "product"},
      {"former product", [](Json& d) { d["product"] = "Ornivale"; }, "<ok>"},
      {"v version", [](Json& d) { d["version"] = "v1.2.0"; }, "version"},
      {"short version", [](Json& d) { d["version"] = "1.2"; }, "version"},
      {"kid number", [](Json& d) { d["kid"] = 5; }, "kid"},
      {"no files", [](Json& d) { d["files"] = Json::array(); }, "files"},
      {"65 files", [](Json& d) { d["files"] = Json::array(); for (int i = 0; i < 65; ++i) d["files"].push_back(file_entry()); }, "files"},
      {"64 files", [](Json& d) { d["files"] = Json::array(); for (int i = 0; i < 64; ++i) d["files"].push_back(file_entry()); }, "<ok>"},
      {"text entry", [](Json& d) { d["files"][0] = "x"; }, "files"},
      {"no arch", [](Json& d) { d["files"][0].erase("arch"); }, "files entry"},
      {"bad arch", [](Json& d) { d["files"][0]["arch"] = "ia32"; }, "files entry"},
      {"bad kind", [](Json& d) { d["files"][0]["kind"] = "msi"; }, "files entry"},
      {"unsafe name", [](Json& d) { d["files"][0]["name"] = "../x"; }, "file name"},
      {"size 0", [](Json& d) { d["files"][0]["size"] = 0; }, "file size"},
      {"size 1.5", [](Json& d) { d["files"][0]["size"] = 1.5; }, "file size"},
      {"size -1", [](Json& d) { d["files"][0]["size"] = -1; }, "file size"},
      {"size over", [](Json& d) { d["files"][0]["size"] = 1073741825; }, "file size"},
      {"size max", [](Json& d) { d["files"][0]["size"] = 1073741824; }, "<ok>"},
      {"size 1.0", [](Json& d) { d["files"][0]["size"] = 1.0; }, "<ok>"},
      {"upper sha", [](Json& d) { d["files"][0]["sha256"] = std::string(64, 'A'); }, "sha256"},
      {"short sha", [](Json& d) { d["files"][0]["sha256"] = std::string(63, 'a'); }, "sha256"},
      {"url null", [](Json& d) { d["files"][0]["url"] = nullptr; }, "<ok>"},
      {"url number", [](Json& d) { d["files"][0]["url"] = 5; }, "file address"},
      {"url long", [](Json& d) { d["files"][0]["url"] = "https://a.example/" + std::string(2049 - 18, 'a'); }, "file address"},
      {"url relative", [](Json& d) { d["files"][0]["url"] = "/download/x"; }, "file address"},
  };
  for (const auto& c : cases) {
    Json d = manifest_doc();
    c.change(d);
    EXPECT_EQ(what_of(parse_manifest(text(d))), c.what) << c.name;
  }
  // Text that doesn't parse and JSON that parses but is no object are told apart, though both
  // carry the kind "schema".
  EXPECT_EQ(what_of(parse_manifest("{")), "JSON error");
  EXPECT_EQ(what_of(parse_manifest("[]")), "format");
}

// Defects in these optional members don't refuse the manifest. A text that is too long is cut, and
// a prerelease that is the text "true" instead of a boolean counts as false.
TEST_F(ManifestTest, OptionalMembersAreCutAndKept) {
  Json d = manifest_doc();
  d["releasedAt"] = std::string(50, 'x');
  d["prerelease"] = "true";
  // 19999 ASCII units, then a character of two units that would overshoot.
  d["notes"] = std::string(19999, 'n') + "\xF0\x9F\x98\x80" + "tail";
  // The capital in the host and the ".." segment are what a URL normaliser would rewrite, so the
  // comparison below fails if the address is rebuilt instead of kept.
  d["files"][0]["url"] = "https://A.example/x/../y";
  auto m = parse_manifest(text(d));
  // ASSERT, because the lines below dereference m.
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->released_at.size(), 40u);
  EXPECT_FALSE(m->prerelease);
  // The character that doesn't fit is dropped whole, not split, and the cut ends there: the "tail"
  // after it is gone as well.
  EXPECT_EQ(m->notes, std::string(19999, 'n'));
  EXPECT_EQ(m->files[0].url, "https://A.example/x/../y");  // byte for byte
  EXPECT_EQ(m->files[0].size, 1234u);
  // Comparing the dumped text makes the member order part of the check, with url last.
  EXPECT_EQ(m->files[0].to_json().dump(),
            R"({"platform":"win32","arch":"x64","kind":"nsis","name":"Varnhelm Setup 1.2.0 (x64).exe","size":1234,"sha256":")" +
                std::string(64, 'a') + R"(","url":"https://A.example/x/../y"})");
}

TEST_F(ManifestTest, SafeFileNames) {
  // The accepted names include a lone digit and 128 characters, the longest length that passes
  // here; spaces, parentheses, plus, hyphen and underscore are fine after the first character.
  for (const std::string& ok : {std::string("Varnhelm Setup 1.2.0 (x64).exe"), std::string("a_b-c+d"), std::string("9"), std::string(128, 'a')}) {
    EXPECT_TRUE(is_safe_file_name(ok)) << ok;
  }
  // One fault a name: empty, a leading dot or hyphen, two dots in a row even without a separator,
  // either slash, 129 characters, a byte outside ASCII, and the colon, which on Windows marks a
  // drive or a stream.
  for (std::string bad : {std::string(), std::string(".hidden"), std::string("-x"), std::string("a..b"),
                          std::string("a/b"), std::string("a\\b"), std::string(129, 'a'), std::string("caf\xC3\xA9"),
                          std::string("a:b")}) {
    EXPECT_FALSE(is_safe_file_name(bad)) << bad;
  }
}

TEST_F(ManifestTest, SelectFileTakesTheFirstMatch) {
  Json d = manifest_doc();
  // Same platform, arch and kind as file_entry, so position alone decides between the two.
  Json second = file_entry();
  second["name"] = "second.exe";
  Json linux_file = file_entry();
  linux_file["platform"] = "linux";
  linux_file["kind"] = "deb";
  linux_file["name"] = "v.deb";
  // The Linux entry comes first to show that the members are compared: a lookup that took the
  // front of the list would give v.deb for win32.
  d["files"] = Json::array({linux_file, file_entry(), second});
  auto m = parse_manifest(text(d));
  ASSERT_TRUE(m);
  EXPECT_EQ(select_file(*m, "win32", "x64", "nsis")->name, "Varnhelm Setup 1.2.0 (x64).exe");
  EXPECT_EQ(select_file(*m, "linux", "x64", "deb")->name, "v.deb");
  // Platform and kind fit but the arch doesn't. There is no fallback to the x64 entry; the result
  // is empty.
  EXPECT_FALSE(select_file(*m, "linux", "arm64", "deb"));
}

TEST_F(ManifestTest, VersionAgainstTagAndRunningVersion) {
  auto m = parse_manifest(text(manifest_doc()));
  ASSERT_TRUE(m);
  // The tag may carry the "v" that the manifest version must not have, and the running version is
  // older, so this passes.
  EXPECT_TRUE(check_manifest_version(*m, "v1.2.0", "1.1.9"));
  struct Case {
    const char* tag;
    const char* current;
    const char* kind;
  };
  // The manifest says 1.2.0 in each row. A tag of 1.2.1 is a mismatch although the running 1.0.0
  // is older. With a matching tag, a running version that is equal counts as a downgrade just like
  // a newer one, and a running version that can't be parsed is an error of its own instead of
  // being taken as old.
  for (const Case& c : {Case{"1.2.1", "1.0.0", "version-mismatch"}, Case{"v1.2.0", "1.2.0", "downgrade"},
                        Case{"1.2.0", "1.3.0", "downgrade"}, Case{"1.2.0", "garbage", "version"}}) {
    auto r = check_manifest_version(*m, c.tag, c.current);
    ASSERT_FALSE(r) << c.tag;
    EXPECT_EQ(r.error().kind, c.kind) << c.tag << " " << c.current;
  }
}

// Inherits the English setup and adds a document, a key list and a signer. googletest builds a new
// fixture for each test, so a test may alter keys freely.
class SignatureTest : public ManifestTest {
 protected:
  // Must stay above keys: members are initialised in the order of their declaration, and the
  // initialiser of keys calls signer.key.
  Signer signer;
  // The space before the 1 is deliberate in its effect: a verifier that wrote the JSON out again
  // would lose it and check other bytes than were signed.
  std::string doc = R"({"kid":"k1","channel":"stable","x": 1})";
  // k1 is a production key for two channels. dev has no channel list and isn't a production key;
  // its pair comes from a temporary Signer, so nothing here can sign for it.
  std::vector<keys::UpdateKey> keys{signer.key("k1", {"stable", "beta"}), Signer().key("dev", {}, false)};

  // Turns the outcome into one word, "<ok>" or the error kind. The defaults are the strict ones:
  // test keys refused and the channel "stable" required.
  std::string kind_of(std::string_view document, std::string_view sig, bool allow_test = false,
                      std::optional<std::string_view> channel = "stable") {
    auto r = verify_signature(document, sig, keys, allow_test, channel);
    return r ? "<ok>" : r.error().kind;
  }
};

TEST_F(SignatureTest, SignatureTextRules) {
  const std::string sig = signer.sign(doc);
  // A signature has 64 bytes, which base64 writes as 88 characters with two padding signs at the
  // end; without them 86 remain.
  ASSERT_TRUE(sig.ends_with("=="));
  const std::string bare = sig.substr(0, sig.size() - 2);
  struct Case {
    std::string sig;
    std::string kind;
  };
  // Padding may be complete or left out, but not in excess. White space around the text is
  // ignored, the three-byte U+3000 included, while a space inside it is refused. The 1024 letters
  // decode to 768 bytes, far from the 64 of a signature.
  const Case cases[] = {
      {sig, "<ok>"},
      {bare, "<ok>"},
      {"\r\n  " + sig + "\n\n", "<ok>"},
      {"\xE3\x80\x80" + sig, "<ok>"},  // ideographic space
      {sig + "=", "signature"},
      {"", "signature"},
      {"==", "signature"},
      {bare + "!", "signature"},
      {sig.substr(0, 40) + " " + sig.substr(40), "signature"},
      {std::string(1025, 'A'), "signature"},
      {std::string(1024, 'A'), "signature"},  // well-formed, not a signature
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(doc, c.sig), c.kind) << c.sig;
  // On success the value is the id of the key that verified the document.
  EXPECT_EQ(verify_signature(doc, sig, keys, false, "stable").value_or(""), "k1");
}

TEST_F(SignatureTest, OrderOfChecks) {
  const std::string sig = signer.sign(doc);
  std::string changed = doc;
  // Swaps the closing brace for a space and adds the brace again: the same JSON value, one byte
  // longer. It must fail, since the signature covers bytes and not their meaning.
  changed.back() = ' ';
  changed += "}";
  EXPECT_EQ(kind_of(changed, sig), "signature");
  EXPECT_EQ(kind_of(doc + " ", sig), "signature");
  // From here "!!!" is no valid signature text, so an answer other than "signature" proves that an
  // earlier check spoke first. The order is parsing, key id, channel, signature.
  EXPECT_EQ(kind_of("not json", "!!!"), "parse");
  EXPECT_EQ(kind_of(R"({"channel":"stable"})", "!!!"), "unknown-kid");
  // An array is valid JSON, so this isn't a parse error; it has no kid to look up and ends as an
  // unknown one.
  EXPECT_EQ(kind_of(R"(["k1"])", "!!!"), "unknown-kid");
  EXPECT_EQ(kind_of(doc, "!!!", false, "preview"), "key-channel");
  // Without a channel to compare, the channel check is left out.
  EXPECT_EQ(kind_of(doc, sig, false, std::nullopt), "<ok>");
  const std::string dev_doc = R"({"kid":"dev"})";
  // A key that isn't for production is treated as absent unless test keys are allowed. Once they
  // are, the empty channel list of dev lets "preview" through, and the call gets as far as the
  // signature.
  EXPECT_EQ(kind_of(dev_doc, "AAAA"), "unknown-kid");
  EXPECT_EQ(kind_of(dev_doc, "AAAA", true, "preview"), "signature");
  EXPECT_EQ(verify_signature(doc, sig, {}, true, "stable").error().kind, "unknown-kid");
  // A key whose PEM is no Ed25519 key fails as a signature.
  keys[0].public_key = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----";
  EXPECT_EQ(kind_of(doc, sig), "signature");
}

// Published vectors tie the verifier to the standard itself; signatures from Signer would only
// show that signing and verifying agree.
TEST(Ed25519, Rfc8032Vectors) {
  const auto bytes = [](std::string_view hexed) {
    std::vector<std::uint8_t> out;
    // Reads two digits a step, so "af82" gives the bytes 0xaf and 0x82. Testing i + 1 < size
    // instead of i < size - 1 keeps the empty message right, where the unsigned subtraction would
    // wrap.
    for (std::size_t i = 0; i + 1 < hexed.size(); i += 2) {
      out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hexed.substr(i, 2)), nullptr, 16)));
    }
    return out;
  };
  struct Vector {
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    const auto key = bytes(v.public_key);
    const auto message = bytes(v.message);
    // The raw key is wrapped as PEM and unwrapped again, so ed25519_raw is tested on the way to
    // the verifier.
    const std::string pem = testing::pem_of_raw(std::string(key.begin(), key.end()));
    auto raw = keys::ed25519_raw(pem);
    ASSERT_TRUE(raw);
    const std::string_view msg(reinterpret_cast<const char*>(message.data()), message.size());
    auto sig = bytes(v.signature);
    EXPECT_TRUE(keys::ed25519_verify(*raw, sig, msg)) << v.public_key;
    // Flips the lowest bit of the eleventh byte, 0xe2 to 0xe3 in the first vector. One changed bit
    // has to be enough for a refusal.
    sig[10] ^= 1;
    EXPECT_FALSE(keys::ed25519_verify(*raw, sig, msg)) << v.public_key;
  }
}

// Signatures from two tools outside the test helper must verify, which catches a mistake that
// Signer and the verifier might share.
TEST_F(ManifestTest, SecondSignersAreAccepted) {
  test_support::ScratchDir dir("orv-update-signers");
  const std::string doc = R"({"kid":"py","channel":"beta"})";
  test_support::write_file(dir / "doc.json", doc);
  // Writes the public key as PEM and the signature as base64 with a newline at the end, which
  // verify_signature has to trim. The document is read in binary mode so that the signed bytes are
  // those on disk.
  const std::string script =
      "import base64,sys\n"
      "from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey\n"
      "from cryptography.hazmat.primitives import serialization as s\n"
      "k=Ed25519PrivateKey.generate()\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "open(sys.argv[2],'w').write(k.public_key().public_bytes(s.Encoding.PEM,s.PublicFormat.SubjectPublicKeyInfo).decode())\n"
      "open(sys.argv[3],'w').write(base64.b64encode(k.sign(d)).decode()+'\\n')\n";
  test_support::write_file(dir / "sign.py", script);
  ASSERT_TRUE(test_support::run({"python3", (dir / "sign.py").string(), (dir / "doc.json").string(),
                                 (dir / "py.pem").string(), (dir / "py.sig").string()}));
  // The empty channel list lets this key sign for "beta".
  std::vector<keys::UpdateKey> list{{"py", test_support::read_file(dir / "py.pem"), {}, true}};
  auto r = verify_signature(doc, test_support::read_file(dir / "py.sig"), list, false, "beta");
  EXPECT_TRUE(r) << (r ? "" : r.error().message);

  // The openssl tool signs the exact bytes too.
  Signer signer;
  test_support::write_file(dir / "k.pem", signer.private_pem());
  const std::string ossl_doc = R"({"kid":"ossl"})";
  test_support::write_file(dir / "o.json", ossl_doc);
  // With -rawin the tool signs the file itself instead of a digest made beforehand, as Ed25519
  // needs, and -A keeps the base64 on one line.
  ASSERT_TRUE(test_support::run({"sh", "-c",
                                 "cd '" + dir.path().string() +
                                     "' && openssl pkeyutl -sign -rawin -inkey k.pem -in o.json -out o.bin && "
                                     "openssl base64 -A -in o.bin -out o.sig"}));
  list = {signer.key("ossl")};
  r = verify_signature(ossl_doc, test_support::read_file(dir / "o.sig"), list, false, std::nullopt);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
}

}  // namespace
}  // namespace orv_update::manifest
