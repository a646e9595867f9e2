// Private-key texts of every accepted kind, made by ssh-keygen and openssl,
// go in; what comes out is judged by ssh-keygen (public key, signature).
#include "orv_ssh/key_format.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "key_tools.hpp"
#include "openssh_container.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/cert.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "wire.hpp"

namespace orv_ssh::keys::format {
namespace {

namespace fs = std::filesystem;
using orv_ssh::testing::first_two_fields;
using orv_ssh::testing::keygen_fingerprint;
using orv_ssh::testing::keygen_public;
using orv_ssh::testing::keygen_signs;
using orv_ssh::testing::write_key_file;
using test_support::read_file;
using test_support::run;

std::string msg(const char* key) { return orv_i18n::Msg(key).render(); }

class KeyFormats : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }

  // Runs `command` with $K set to the key's path; the key's text.
  std::string make(const std::string& name, const std::string& command) {
    const fs::path k = dir_ / name;
    EXPECT_TRUE(run({"sh", "-c", "K='" + k.string() + "'; " + command})) << name << ": " << command;
    return read_file(k);
  }
  fs::path path(const std::string& name) const { return dir_ / name; }

  test_support::ScratchDir dir_{"key-format"};
};

struct DetectCase {
  std::string name;
  std::string text;
  std::optional<Detected> detected;  // none: refused
  KeyError::Kind kind = KeyError::Kind::Unsupported;
  const char* message = nullptr;
};

TEST_F(KeyFormats, DetectTellsTheFormatOrWhyItIsRefused) {
  using K = KeyError::Kind;
  const std::string rsa = "-----BEGIN RSA PRIVATE KEY-----\n";
  const std::string ec = "-----BEGIN EC PRIVATE KEY-----\n";
  const std::string proc = "Proc-Type: 4,ENCRYPTED\n";
  const std::string ppk3 = "PuTTY-User-Key-File-3: ssh-ed25519\n";
  const std::vector<DetectCase> cases = {
      {"empty", "", {}, K::Unsupported, "be.ssh.key.unsupportedFormat"},
      {"white space", " \r\n\t \xE2\x80\x83\n", {}, K::Unsupported, "be.ssh.key.unsupportedFormat"},
      {"ed25519 public line", "ssh-ed25519 AAAAC3Nza me", {}, K::Unsupported, "be.ssh.key.publicKey"},
      {"ecdsa public line", "ecdsa-sha2-nistp256 AAAA", {}, K::Unsupported, "be.ssh.key.publicKey"},
      {"security key line", "sk-ssh-ed25519@openssh.com AAAA", {}, K::Unsupported, "be.ssh.key.publicKey"},
      {"sk- alone", "sk-", {}, K::Unsupported, "be.ssh.key.publicKey"},
      {"certificate line", "ssh-ed25519-cert-v01@openssh.com AAAA", {}, K::Unsupported, "be.ssh.key.publicKey"},
      {"PEM public key", "-----BEGIN PUBLIC KEY-----\nMCow\n-----END PUBLIC KEY-----", {}, K::Unsupported,
       "be.ssh.key.publicKey"},
      {"PEM RSA public key", "-----BEGIN RSA PUBLIC KEY-----\nMCow", {}, K::Unsupported, "be.ssh.key.publicKey"},
      {"RFC 4716 public key", "---- BEGIN SSH2 PUBLIC KEY ----\nAAAA\n---- END SSH2 PUBLIC KEY ----", {},
       K::Unsupported, "be.ssh.key.unsupportedFormat"},
      {"certificate", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----", {}, K::Unsupported,
       "be.ssh.key.unsupportedFormat"},
      {"label in other case", "-----BEGIN private key-----\n", {}, K::Unsupported, "be.ssh.key.unsupportedFormat"},
      {"ppk version 1", "PuTTY-User-Key-File-1: ssh-rsa\n", {}, K::Unsupported, "be.ssh.key.ppkVersion"},
      {"ppk version 22", "PuTTY-User-Key-File-22: ssh-rsa\n", {}, K::Unsupported, "be.ssh.key.ppkVersion"},
      {"ppk no version", "PuTTY-User-Key-File-: ssh-rsa\n", {}, K::Unsupported, "be.ssh.key.ppkVersion"},
      {"ppk3 dss", "PuTTY-User-Key-File-3: ssh-dss\nEncryption: none\n", {}, K::Unsupported,
       "be.ssh.key.dsaUnsupported"},
      {"ppk3 plain", ppk3 + "Encryption: none\nComment: c\n", Detected{KeyFormat::Ppk3, false}},
      {"ppk2 encrypted", "PuTTY-User-Key-File-2: ssh-rsa\nEncryption: aes256-cbc\n", Detected{KeyFormat::Ppk2, true}},
      {"ppk none then cipher", ppk3 + "Encryption: none\nEncryption: aes256-cbc\n", Detected{KeyFormat::Ppk3, true}},
      {"ppk indented line", ppk3 + "  Encryption: aes256-cbc\n", Detected{KeyFormat::Ppk3, false}},
      {"ppk no encryption line", ppk3, Detected{KeyFormat::Ppk3, false}},
      {"pkcs8", "-----BEGIN PRIVATE KEY-----\nMC4C\n", Detected{KeyFormat::Pkcs8, false}},
      {"pkcs8 encrypted", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n", Detected{KeyFormat::Pkcs8, true}},
      {"pkcs1", rsa + "MIIE\n", Detected{KeyFormat::PemPkcs1, false}},
      {"pkcs1 encrypted", rsa + proc + "DEK-Info: AES-128-CBC,00\n", Detected{KeyFormat::PemPkcs1, true}},
      {"pkcs1 Proc-Type on line 5", rsa + "a\nb\nc\n" + proc, Detected{KeyFormat::PemPkcs1, false}},
      {"pkcs1 Proc-Type on line 4", rsa + "a\nb\n" + proc, Detected{KeyFormat::PemPkcs1, true}},
      {"sec1", ec + "MHcC\n", Detected{KeyFormat::PemSec1, false}},
      {"sec1 encrypted", ec + proc, {}, K::Unsupported, "be.ssh.key.encryptedPem"},
      {"dsa PEM", "-----BEGIN DSA PRIVATE KEY-----\nMIIB\n", {}, K::Unsupported, "be.ssh.key.dsaUnsupported"},
      {"openssh not base64", "-----BEGIN OPENSSH PRIVATE KEY-----\n!!!!\n-----END OPENSSH PRIVATE KEY-----\n", {},
       K::Invalid, "be.ssh.key.invalidFile"},
      {"BOMs and CRLF", "\xEF\xBB\xBF\xEF\xBB\xBF\r\n-----BEGIN PRIVATE KEY-----\r\nMC4C\r\n",
       Detected{KeyFormat::Pkcs8, false}},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = detect(c.text);
    if (c.detected) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->format, c.detected->format);
      EXPECT_EQ(got->encrypted, c.detected->encrypted);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), c.kind);
      EXPECT_EQ(got.error().message(), msg(c.message));
      // parse refuses the same way before any decoding.
      const auto parsed = parse(c.text, "pw");
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message(), msg(c.message));
    }
  }
}

TEST_F(KeyFormats, OpensshDsaIsRefusedWhetherTheContainerDecodesOrNot) {
  const std::string text = make("dsa", "ssh-keygen -q -t dsa -N '' -C d -f \"$K\"");
  ASSERT_NE(text.find("OPENSSH PRIVATE KEY"), std::string::npos);
  EXPECT_TRUE(openssh_body_has_dsa(text));
  // Cut a base64 quantum from the body's end: still base64, no longer a container.
  const std::size_t end = text.find("-----END");
  const std::string cut = text.substr(0, end - 5) + "\n" + text.substr(end);
  EXPECT_FALSE(openssh::decode(cut).has_value());
  for (const std::string& t : {text, cut}) {
    const auto got = detect(t);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), msg("be.ssh.key.dsaUnsupported"));
  }
  EXPECT_FALSE(openssh_body_has_dsa("-----BEGIN OPENSSH PRIVATE KEY-----\n!!\n-----END OPENSSH PRIVATE KEY-----"));
}

// The text as a Windows editor may save it: byte-order marks, CRLF.
std::string windows_text(std::string_view text) {
  std::string out = "\xEF\xBB\xBF\xEF\xBB\xBF";
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct Recipe {
  std::string name;
  std::string command;  // makes $K
  std::string passphrase;
  KeyFormat format;
  std::string type;
};

// The public key of an Ed25519 PKCS#8 file as OpenSSL reads it (this
// ssh-keygen reads no PEM Ed25519 keys).
std::string openssl_ed25519_public(const fs::path& key, const std::string& passphrase) {
  const fs::path der = key.string() + ".pub.der";
  if (!run({"openssl", "pkey", "-in", key.string(), "-passin", "pass:" + passphrase, "-pubout", "-outform", "DER",
            "-out", der.string()}))
    return "(refused)";
  const std::string spki = read_file(der);
  wire::Writer blob;
  blob.string("ssh-ed25519");
  blob.string(std::string_view(spki).substr(spki.size() - 32));
  return public_line(blob.data(), "");
}

TEST_F(KeyFormats, KeysOfEveryAcceptedKindParseConvertAndSign) {
  const std::string pw = "pass w\xc3\xb6rd";
  const std::vector<Recipe> recipes = {
      {"openssh-ed", "ssh-keygen -q -t ed25519 -N '' -C 'my key' -f \"$K\"", "", KeyFormat::OpenSsh, "ssh-ed25519"},
      {"openssh-ec-enc", "ssh-keygen -q -t ecdsa -b 384 -N \"$P\" -f \"$K\"", pw, KeyFormat::OpenSsh,
       "ecdsa-sha2-nistp384"},
      {"pkcs1", "ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f \"$K\"", "", KeyFormat::PemPkcs1, "ssh-rsa"},
      {"pkcs1-keygen-enc", "ssh-keygen -q -t rsa -b 2048 -m PEM -N \"$P\" -f \"$K\"", pw, KeyFormat::PemPkcs1,
       "ssh-rsa"},
      {"pkcs1-aes128", "openssl genrsa -traditional -aes128 -passout \"pass:$P\" -out \"$K\" 2048", pw,
       KeyFormat::PemPkcs1, "ssh-rsa"},
      {"pkcs1-des3", "openssl genrsa -traditional -des3 -passout \"pass:$P\" -out \"$K\" 2048", pw,
       KeyFormat::PemPkcs1, "ssh-rsa"},
      {"sec1-256", "ssh-keygen -q -t ecdsa -b 256 -m PEM -N '' -f \"$K\"", "", KeyFormat::PemSec1,
       "ecdsa-sha2-nistp256"},
      {"sec1-384-compressed",
       "openssl ecparam -name secp384r1 -genkey -noout -conv_form compressed -out \"$K\"", "", KeyFormat::PemSec1,
       "ecdsa-sha2-nistp384"},
      {"pkcs8-ec521", "ssh-keygen -q -t ecdsa -b 521 -m PKCS8 -N '' -f \"$K\"", "", KeyFormat::Pkcs8,
       "ecdsa-sha2-nistp521"},
      {"pkcs8-rsa-keygen-enc", "ssh-keygen -q -t rsa -b 2048 -m PKCS8 -N \"$P\" -f \"$K\"", pw, KeyFormat::Pkcs8,
       "ssh-rsa"},
      {"pkcs8-ed", "openssl genpkey -algorithm ED25519 -out \"$K\"", "", KeyFormat::Pkcs8, "ssh-ed25519"},
      {"pkcs8-ed-aes256",
       "openssl genpkey -algorithm ED25519 -out \"$K.src\" && "
       "openssl pkcs8 -topk8 -v2 aes-256-cbc -passout \"pass:$P\" -in \"$K.src\" -out \"$K\"",
       pw, KeyFormat::Pkcs8, "ssh-ed25519"},
      {"pkcs8-ec-scrypt",
       "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out \"$K.src\" && "
       "openssl pkcs8 -topk8 -scrypt -passout \"pass:$P\" -in \"$K.src\" -out \"$K\"",
       pw, KeyFormat::Pkcs8, "ecdsa-sha2-nistp256"},
  };
  for (const Recipe& r : recipes) {
    SCOPED_TRACE(r.name);
    const std::string text = make(r.name, "P='" + r.passphrase + "'; " + r.command);
    const bool encrypted = !r.passphrase.empty();
    const auto detected = detect(text);
    ASSERT_TRUE(detected.has_value()) << detected.error().message();
    EXPECT_EQ(detected->format, r.format);
    EXPECT_EQ(detected->encrypted, encrypted);

    const auto parsed = parse(text, encrypted ? std::optional<std::string_view>(r.passphrase) : "ignored");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->format, r.format);
    EXPECT_EQ(parsed->encrypted, encrypted);
    EXPECT_EQ(parsed->key.type, r.type);
    const std::string line = public_line(parsed->key.public_blob, "");
    const bool pem_ed25519 = r.type == "ssh-ed25519" && r.format == KeyFormat::Pkcs8;
    EXPECT_EQ(line, pem_ed25519 ? openssl_ed25519_public(path(r.name), r.passphrase)
                                : keygen_public(path(r.name), r.passphrase));
    // Byte-order marks and CRLF line ends change nothing.
    const auto crlf = parse(windows_text(text), r.passphrase);
    ASSERT_TRUE(crlf.has_value()) << crlf.error().message();
    EXPECT_EQ(crlf->key.public_blob, parsed->key.public_blob);
    EXPECT_TRUE(crlf->key.fields.view() == parsed->key.fields.view());
    if (r.name == "openssh-ed") { EXPECT_EQ(parsed->key.comment, "my key"); }

    // The private numbers are those ssh-keygen finds when it rewrites the
    // file in its own format (it reads no PEM Ed25519 keys; signing below
    // covers them).
    if (!pem_ed25519) {
      const fs::path copy = write_key_file(path(r.name + ".rewritten"), text);
      ASSERT_TRUE(run({"ssh-keygen", "-q", "-p", "-P", r.passphrase, "-N", "", "-f", copy.string()}));
      const auto reference = openssh::decode(read_file(copy));
      ASSERT_TRUE(reference.has_value());
      const auto opened = openssh::open(*reference, "");
      ASSERT_TRUE(opened.has_value());
      EXPECT_TRUE(opened->fields.view() == parsed->key.fields.view());
    }

    // Written out as OpenSSH text, ssh-keygen reads it, fingerprints it alike
    // and signs with it.
    const auto converted = to_openssh_text(parsed->key, std::nullopt);
    ASSERT_TRUE(converted.has_value());
    const fs::path out = write_key_file(path(r.name + ".converted"), converted->view());
    EXPECT_EQ(keygen_fingerprint(out), cert::fingerprint(parsed->key.public_blob));
    EXPECT_TRUE(keygen_signs(out, line));
    const auto again = detect(converted->view());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->format, KeyFormat::OpenSsh);
    EXPECT_FALSE(again->encrypted);
  }
}

TEST_F(KeyFormats, PassphrasesDecideBetweenNeedsWrongAndOpen) {
  using K = KeyError::Kind;
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"openssh", "ssh-keygen -q -t ed25519 -N right -f \"$K\""},
      {"pkcs1", "openssl genrsa -traditional -aes128 -passout pass:right -out \"$K\" 2048"},
      {"pkcs8", "openssl genpkey -algorithm ED25519 -aes-256-cbc -pass pass:right -out \"$K\""},
  };
  struct Try {
    std::optional<std::string_view> passphrase;
    std::optional<K> refused;
  };
  const std::vector<Try> tries = {
      {std::nullopt, K::NeedsPassphrase}, {"", K::NeedsPassphrase}, {"wrong", K::WrongPassphrase}, {"right", {}}};
  for (const auto& [name, command] : keys) {
    const std::string text = make(name, command);
    for (const Try& t : tries) {
      SCOPED_TRACE(name + " with " + (t.passphrase ? "\"" + std::string(*t.passphrase) + "\"" : "none"));
      const auto got = parse(text, t.passphrase);
      if (!t.refused) {
        EXPECT_TRUE(got.has_value()) << got.error().message();
        continue;
      }
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), *t.refused);
    }
  }
  // The passphrase errors render in the language of the moment they are shown.
  const KeyError needs = KeyError::needs_passphrase();
  orv_i18n::set_language("ko");
  EXPECT_EQ(needs.message(), "개인 키가 패스프레이즈로 보호되어 있습니다.");
  EXPECT_EQ(KeyError::wrong_passphrase().message(), "키 패스프레이즈가 맞지 않습니다.");
}

TEST_F(KeyFormats, DecoderFailuresMapToWhatTheUserCanDo) {
  using K = KeyError::Kind;
  struct Case {
    std::string name;
    std::string command;
    std::optional<std::string_view> passphrase;
    K kind;
    const char* message;  // for the text-carrying kinds
  };
  const std::vector<Case> cases = {
      {"explicit-sec1", "openssl ecparam -name prime256v1 -genkey -noout -param_enc explicit -out \"$K\"",
       std::nullopt, K::Unsupported, "be.ssh.key.ecExplicitCurve"},
      {"explicit-pkcs8",
       "openssl ecparam -name prime256v1 -genkey -noout -param_enc explicit -out \"$K.src\" && "
       "openssl pkcs8 -topk8 -nocrypt -in \"$K.src\" -out \"$K\"",
       std::nullopt, K::Unsupported, "be.ssh.key.ecExplicitCurve"},
      {"pkcs12-pbe",
       "openssl genpkey -algorithm ED25519 -out \"$K.src\" && "
       "openssl pkcs8 -topk8 -v1 PBE-SHA1-3DES -passout pass:pw -in \"$K.src\" -out \"$K\"",
       "pw", K::Unsupported, "be.ssh.key.unsupportedFormat"},
      {"pkcs8-dsa", "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out \"$K.par\" && "
                    "openssl genpkey -paramfile \"$K.par\" -out \"$K\"",
       std::nullopt, K::Unsupported, "be.ssh.key.dsaUnsupported"},
      {"pkcs8-x25519", "openssl genpkey -algorithm X25519 -out \"$K\"", std::nullopt, K::Unsupported,
       "be.ssh.key.unsupportedFormat"},
      {"sec1-other-curve", "openssl ecparam -name secp256k1 -genkey -noout -out \"$K\"", std::nullopt,
       K::Unsupported, "be.ssh.key.unsupportedFormat"},
      {"pkcs1-unknown-cipher",
       "printf -- '-----BEGIN RSA PRIVATE KEY-----\\nProc-Type: 4,ENCRYPTED\\nDEK-Info: NO-SUCH-CIPHER,0011\\n\\n"
       "MIIB\\n-----END RSA PRIVATE KEY-----\\n' > \"$K\"",
       "pw", K::Unsupported, "be.ssh.key.unsupportedFormat"},
      {"pkcs8-damaged",
       "printf -- '-----BEGIN PRIVATE KEY-----\\nMC4CAQAwBQYDK2VwBCIEI\\n-----END PRIVATE KEY-----\\n' > \"$K\"",
       std::nullopt, K::Invalid, "be.ssh.key.invalidFile"},
      {"pkcs1-legacy-encrypted-truncated",
       "openssl genrsa -traditional -aes128 -passout pass:pw -out \"$K.src\" 2048 && "
       "head -n 10 \"$K.src\" > \"$K\" && tail -n 1 \"$K.src\" >> \"$K\"",
       "pw", K::WrongPassphrase, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse(make(c.name, c.command), c.passphrase);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), c.kind);
    if (c.message != nullptr) { EXPECT_EQ(got.error().message(), msg(c.message)); }
  }
}

// An encrypted PKCS#8 text whose PBES2 parameters ask for `iterations`
// rounds of PBKDF2; made without running the derivation.
std::string pbes2_text(int iterations) {
  using Sig = std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)>;
  using Alg = std::unique_ptr<X509_ALGOR, decltype(&X509_ALGOR_free)>;
  const Alg scheme(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), iterations, nullptr, 0, nullptr, NID_hmacWithSHA256),
                   X509_ALGOR_free);
  const Sig sig(X509_SIG_new(), X509_SIG_free);
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* body = nullptr;
  X509_SIG_getm(sig.get(), &alg, &body);
  const std::string sealed(64, 'x');
  if (!scheme || X509_ALGOR_copy(alg, scheme.get()) != 1 ||
      ASN1_OCTET_STRING_set(body, reinterpret_cast<const unsigned char*>(sealed.data()), 64) != 1)
    return {};
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8(bio, sig.get());
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

TEST_F(KeyFormats, AHostileKeyDerivationCostIsRefusedBeforeItRuns) {
  const std::string hostile = pbes2_text(INT_MAX);
  ASSERT_TRUE(hostile.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
  const auto got = parse(hostile, "pw");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), KeyError::Kind::Invalid);
  EXPECT_EQ(got.error().message(), msg("be.ssh.key.invalidFile"));
  // An ordinary cost is tried, and the made-up contents do not open.
  EXPECT_EQ(parse(pbes2_text(2048), "pw").error().kind(), KeyError::Kind::WrongPassphrase);
}

TEST_F(KeyFormats, OpensshTextIsWrittenUnderThePassphraseOrPlain) {
  const std::string text = make("src", "ssh-keygen -q -t ed25519 -N '' -C 'the comment' -f \"$K\"");
  const auto parsed = parse(text, std::nullopt);
  ASSERT_TRUE(parsed.has_value());
  const std::string line = public_line(parsed->key.public_blob, "the comment");
  EXPECT_EQ(line, first_two_fields(read_file(path("src.pub"))) + " the comment");

  for (const std::string& pass : {std::string(""), std::string("new secret")}) {
    SCOPED_TRACE("passphrase \"" + pass + "\"");
    const auto out = to_openssh_text(parsed->key, pass);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->view().find('\r'), std::string_view::npos);
    const auto container = openssh::decode(out->view());
    ASSERT_TRUE(container.has_value());
    EXPECT_EQ(container->cipher, pass.empty() ? "none" : "aes256-ctr");
    const fs::path file = write_key_file(path("out" + std::to_string(pass.size())), out->view());
    EXPECT_EQ(keygen_public(file, pass), first_two_fields(line));
    if (!pass.empty()) { EXPECT_EQ(keygen_public(file, "not it"), "(refused)"); }

    // The public half reads without the passphrase; the comment only from a plain key.
    const auto half = openssh_public(out->view());
    ASSERT_TRUE(half.has_value());
    EXPECT_EQ(half->public_blob, parsed->key.public_blob);
    EXPECT_EQ(half->comment, pass.empty() ? "the comment" : "");
    const auto back = parse(out->view(), pass);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->key.comment, "the comment");
    EXPECT_EQ(back->encrypted, !pass.empty());
  }
  EXPECT_FALSE(openssh_public("-----BEGIN PRIVATE KEY-----\nMC4C\n-----END PRIVATE KEY-----").has_value());
}

TEST_F(KeyFormats, PuttyFilesGoThroughTheirReaderAndItsFailuresAreMapped) {
  const fs::path pass = path("pass.txt");
  const fs::path none = path("empty.txt");
  test_support::write_file(pass, "ppk pass\n");
  test_support::write_file(none, "");
  const std::string plain = make("plain.ppk", "puttygen -q -t ed25519 -C c -o \"$K\" -O private --ppk-param version=2 "
                                              "--new-passphrase '" + none.string() + "'");
  const std::string enc = make("enc.ppk", "puttygen -q -t ecdsa -b 256 -C c -o \"$K\" -O private --new-passphrase '" +
                                              pass.string() + "'");
  make("plain.pub", "puttygen '" + path("plain.ppk").string() + "' -O public-openssh -o \"$K\"");

  const auto p = parse(plain, std::nullopt);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->format, KeyFormat::Ppk2);
  EXPECT_EQ(public_line(p->key.public_blob, ""), first_two_fields(read_file(path("plain.pub"))));
  const auto crlf = parse(windows_text(plain), std::nullopt);
  ASSERT_TRUE(crlf.has_value()) << crlf.error().message();
  EXPECT_EQ(crlf->key.public_blob, p->key.public_blob);

  const auto e = parse(enc, "ppk pass");
  ASSERT_TRUE(e.has_value()) << e.error().message();
  EXPECT_EQ(e->format, KeyFormat::Ppk3);
  EXPECT_TRUE(e->encrypted);
  EXPECT_EQ(parse(enc, "other").error().kind(), KeyError::Kind::WrongPassphrase);

  // A damaged plain file is damaged, not a passphrase problem.
  std::string damaged = plain;
  damaged.replace(damaged.find("Private-MAC: ") + 13, 4, "0000");
  const auto d = parse(damaged, std::nullopt);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().kind(), KeyError::Kind::Invalid);
  EXPECT_EQ(d.error().message(), msg("be.ssh.key.invalidFile"));
}

}  // namespace
}  // namespace orv_ssh::keys::format
