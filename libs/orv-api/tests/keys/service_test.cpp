// The keys channels on a real vault with key files made by ssh-keygen,
// openssl and puttygen.
#include <sys/stat.h>

#include <filesystem>

#include "keys/fixture.hpp"
#include "orv_api/keys.hpp"
#include "orv_ssh/key_format.hpp"
#include "orv_store/jsx.hpp"

namespace {

using keystest::j;
using keystest::KeysApi;
using orv_core::Json;
namespace fs = std::filesystem;
namespace fmt = orv_ssh::keys::format;

// ssh-keygen's own SHA-256 fingerprint of a key file.
std::string keygen_fingerprint(const fs::path& key, const fs::path& scratch) {
  const fs::path log = scratch / "fingerprint.log";
  // An old log is removed first, so that output of an earlier call can't be taken for this one's.
  fs::remove(log);
  EXPECT_TRUE(test_support::run({"ssh-keygen", "-l", "-E", "sha256", "-f", key.string()}, &log));
  const std::string out = apitest::read_file(log);
  const auto start = out.find("SHA256:");
  // Cuts from "SHA256:" up to the next space. In "256 SHA256:abc plain (ED25519)" start is 4 and
  // the space is at 14, so 10 characters remain: "SHA256:abc".
  return out.substr(start, out.find(' ', start) - start);
}

Json source_path(const fs::path& p) { return Json{{"path", p.string()}}; }
Json source_text(const std::string& t) { return Json{{"text", t}}; }

// The helpers send real channel requests through ok(). A refusal such as a wrong passphrase is an
// ordinary answer with "ok" false, so it comes back through them as well; err() is for calls that
// fail as calls, such as bad arguments.
class KeysService : public KeysApi {
 protected:
  Json inspect(Json source, std::optional<std::string> passphrase = std::nullopt) {
    Json in = Json::object();
    in["source"] = std::move(source);
    // Left out when not given, because a missing passphrase and a wrong one lead to different
    // answers.
    if (passphrase) in["passphrase"] = *passphrase;
    return ok("keys:inspect", {in});
  }
  Json import(Json in) { return ok("keys:import", {std::move(in)}); }
  // Sets no mode, which means the key is stored. Tests add mode, note or passphrase to the
  // returned object before they import it.
  Json import_of(Json source, std::string user = "deploy") {
    Json in = Json::object();
    in["serverId"] = "srv1";
    in["username"] = std::move(user);
    in["source"] = std::move(source);
    return in;
  }
  std::string stored_key(const std::string& account_id) {
    // Reads the vault directly, since the account summaries tell only whether there is a private
    // key. Without one the result is an empty text, so a comparison fails and nothing is
    // dereferenced.
    auto secret = vault().get_secret(account_id);
    EXPECT_TRUE(secret);
    if (!secret || !secret->private_key) return {};
    return std::string(secret->private_key->view());
  }
  Json generate(std::string user, std::string algorithm = "ed25519") {
    Json in = Json::object();
    in["serverId"] = "srv1";
    in["username"] = std::move(user);
    in["algorithm"] = std::move(algorithm);
    return ok("keys:generate", {in});
  }
};

TEST_F(KeysService, ArgumentErrorsAndShellChannels) {
  for (std::string_view channel : {"keys:inspect", "keys:import", "keys:generate", "keys:installPublic"}) {
    // A string where an object belongs: the call must fail before it gets to the vault or a file,
    // with the channel named in the message.
    auto e = err(channel, {"not an object"});
    EXPECT_EQ(e.code, "bad_args") << channel;
    EXPECT_EQ(e.message, "Invalid call (" + std::string(channel) + "): Argument 1 must be an object");
  }
  EXPECT_EQ(err("keys:exportPublic", {7}).message, "Invalid call (keys:exportPublic): Argument 1 must be a string");
  // Answered by the native shell in the running program.
  EXPECT_TRUE(ok("keys:chooseFile").is_null());
  EXPECT_TRUE(ok("keys:exportPrivate", {"a", "b"}).is_null());
}

TEST_F(KeysService, InspectAnswersFormatEncryptionAndDescription) {
  auto plain = key("plain");
  auto locked = key("locked", "ed25519", "pw-1");
  test_support::UserCa ca(keys.path());
  // Signing gives this key the certificate that certFound reports; the locked key is never signed
  // and answers false.
  ASSERT_TRUE(ca.sign(plain));

  const Json file = inspect(source_path(plain.private_path));
  // The names aren't in alphabetical order, so the comparison also fixes the order in which the
  // members are answered.
  EXPECT_EQ(names(file), (std::vector<std::string>{"ok", "format", "encrypted", "meta", "looseMode", "certFound"}));
  EXPECT_EQ(file["format"], "openssh");
  EXPECT_EQ(file["encrypted"], false);
  EXPECT_EQ(file["meta"]["fingerprint"], keygen_fingerprint(plain.private_path, keys.path()));
  EXPECT_EQ(file["meta"]["comment"], "plain");
  EXPECT_EQ(file["looseMode"], false);
  EXPECT_EQ(file["certFound"], true);
  EXPECT_EQ(inspect(source_path(locked.private_path))["certFound"], false);

  // Text wins over a path, and a text source has no file members.
  Json both = Json{{"text", text_of(plain)}, {"path", "/nowhere"}};
  // If the path were read, "/nowhere" would make this an error. The missing looseMode and
  // certFound show that only the text was used.
  EXPECT_EQ(names(inspect(both)), (std::vector<std::string>{"ok", "format", "encrypted", "meta"}));

  // The public half of an encrypted OpenSSH key needs no passphrase.
  const Json enc = inspect(source_text(text_of(locked)));
  EXPECT_EQ(enc["encrypted"], true);
  EXPECT_EQ(enc["meta"]["fingerprint"], keygen_fingerprint(locked.private_path, keys.path()));
  EXPECT_EQ(enc["meta"]["encrypted"], true);
  // The comment sits in the encrypted part of an OpenSSH key, so it takes the passphrase to read
  // it, unlike the fingerprint above.
  EXPECT_EQ(inspect(source_text(text_of(locked)), "pw-1")["meta"]["comment"], "locked");
  // A passphrase that is given gets checked. The wrong one is an error, even though the same key
  // is described when none is given at all.
  const Json wrong = inspect(source_text(text_of(locked)), "nope");
  EXPECT_EQ(wrong, (Json{{"ok", false}, {"code", "wrongPassphrase"}, {"message", "The key passphrase is incorrect."},
                         {"detail", "key_passphrase_wrong"}}));
}

TEST_F(KeysService, EncryptedPkcs8WithoutPassphraseHasNoDescription) {
  const fs::path pem = keys / "p8.pem";
  // OpenSSL writes this key as encrypted PKCS#8, which names its format in the clear but hides
  // even the key type.
  ASSERT_TRUE(test_support::run({"openssl", "genpkey", "-algorithm", "ed25519", "-aes-256-cbc", "-pass",
                                 "pass:pw-8", "-out", pem.string()}));
  const Json r = inspect(source_path(pem));
  EXPECT_EQ(r["format"], "pkcs8");
  EXPECT_EQ(r["encrypted"], true);
  // The member is present but null: the key was recognised and only its description is missing.
  // With the passphrase, the same file is described in full.
  EXPECT_TRUE(r["meta"].is_null());
  EXPECT_EQ(inspect(source_path(pem), "pw-8")["meta"]["type"], "ssh-ed25519");
}

TEST_F(KeysService, SourceReadingEdges) {
  const auto message = [](const Json& r) { return r.value("message", std::string()); };
  // A path of blanks is trimmed to nothing and counts as no source, the same as the empty object
  // below.
  EXPECT_EQ(inspect(Json{{"path", "   "}}),
            (Json{{"ok", false}, {"code", "invalid"}, {"message", "There is no key to import."}}));
  EXPECT_EQ(ok("keys:inspect", {Json::object()})["message"], "There is no key to import.");
  // An empty text reaches the format detector.
  const Json empty = inspect(source_text(""));
  EXPECT_EQ(empty["ok"], false);
  // A text that is present but empty is still a source, so it fails for another reason than a
  // missing one.
  EXPECT_NE(message(empty), "There is no key to import.");

  const fs::path missing = keys / "gone";
  EXPECT_EQ(inspect(source_path(missing)),
            (Json{{"ok", false}, {"code", "notFound"}, {"message", "Couldn't read the key file: " + missing.string()}}));
  const fs::path exact = keys / "exact";
  const fs::path over = keys / "over";
  // 1048576 bytes is 1024 times 1024 and still allowed; one byte more is refused.
  apitest::write_file(exact, std::string(1048576, 'a'));
  apitest::write_file(over, std::string(1048577, 'a'));
  // A file full of "a" is no key and fails anyway, so only the reason is checked: it must not be
  // the size.
  EXPECT_EQ(message(inspect(source_path(exact))).find("too large"), std::string::npos) << "the limit itself is read";
  EXPECT_EQ(inspect(source_path(over)),
            (Json{{"ok", false},
                  {"code", "notFound"},
                  {"message", "The key file is too large. Check that it is a private key file."}}));
  EXPECT_TRUE(orv_api::keys::read_file(exact));

  const fs::path bad = keys / "bad-utf8";
  // The literal is split after \xff because a hex escape takes in every hex digit that follows,
  // and "b" is one. \xff can't occur in UTF-8, and \xe2\x82 is a three-byte character cut off
  // after two.
  apitest::write_file(bad, "a\xff" "b\xe2\x82");
  auto read = orv_api::keys::read_file(bad);
  ASSERT_TRUE(read);
  // Each bad byte becomes one U+FFFD, written EF BF BD: one for \xff and two for the cut-off
  // character. Reading doesn't fail on such a file.
  EXPECT_EQ(read->view(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");

  // Points the home folder at the scratch folder for the rest of this test, so that "~" leads to
  // the key made next.
  test_support::ScopedEnv home("HOME", keys.path().string());
  key("home-key");
  // The blanks have to be trimmed before "~" is expanded, or the leading one would keep it from
  // being the first character.
  EXPECT_EQ(inspect(Json{{"path", " ~/home-key "}})["format"], "openssh");
}

TEST_F(KeysService, ImportStoresTrimmedOpenSshTextAndAudits) {
  auto plain = key("plain");
  // Blank lines and spaces around a pasted key must not reach the vault.
  Json in = import_of(source_text("\n\n  " + text_of(plain) + "\n\n\n"));
  in["note"] = "web key";
  const Json r = import(in);
  EXPECT_EQ(names(r), (std::vector<std::string>{"ok", "account"}));
  const Json account = r["account"];
  EXPECT_EQ(account["serverId"], "srv1");
  EXPECT_EQ(account["username"], "deploy");
  EXPECT_EQ(account["kind"], "key");
  EXPECT_EQ(account["note"], "web key");
  EXPECT_EQ(account["key"]["fingerprint"], keygen_fingerprint(plain.private_path, keys.path()));

  std::string expected(orv_store::jsx::js_trim(text_of(plain)));
  // Trimming takes the final newline too, so exactly one is put back: the stored text is the key
  // plus a single line end.
  expected += "\n";
  EXPECT_EQ(stored_key(account["id"]), expected);

  const auto records = audit->named("key.import");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, orv_core::audit::Level::Info);
  // The request names only srv1; name, host and port come from the server list.
  EXPECT_EQ(records[0].fields.server, (Json{{"id", "srv1"}, {"name", "web"}, {"host", "web.test"}, {"port", 2222}}));
  EXPECT_EQ(records[0].fields.user, (Json{{"username", "deploy"}}));
  EXPECT_FALSE(records[0].fields.conn_id);
  // Compared as a whole, so a further member, such as key text or a passphrase, would fail the
  // test. The mode is recorded as "store" although the request gave none.
  EXPECT_EQ(records[0].fields.detail,
            (Json{{"serverId", "srv1"},
                  {"accountId", account["id"]},
                  {"type", "ssh-ed25519"},
                  {"fingerprint", account["key"]["fingerprint"]},
                  {"format", "openssh"},
                  {"mode", "store"},
                  {"encrypted", false},
                  {"converted", false}}));
}

TEST_F(KeysService, ImportConvertsOtherFormatsKeepingTheirProtection) {
  // A legacy-encrypted PKCS#1 RSA key: stored as OpenSSH text under the same passphrase.
  auto rsa = key("rsa-pem", "rsa", "pw-rsa1");
  // Rewrites the same file in the older PEM form, with "pw-rsa1" as both the old and the new
  // passphrase, so that only the format changes.
  ASSERT_TRUE(test_support::run({"ssh-keygen", "-q", "-p", "-m", "PEM", "-P", "pw-rsa1", "-N", "pw-rsa1", "-f",
                                 rsa.private_path.string()}));
  Json in = import_of(source_path(rsa.private_path), "rsa-user");
  in["passphrase"] = "pw-rsa1";
  const Json account = import(in)["account"];
  const std::string stored = stored_key(account["id"]);
  auto detected = fmt::detect(stored);
  ASSERT_TRUE(detected);
  EXPECT_EQ(detected->format, fmt::KeyFormat::OpenSsh);
  // Conversion has to decrypt the key, so the result must be encrypted again before it is stored.
  EXPECT_TRUE(detected->encrypted);
  // Opens with the passphrase the user already knows: the conversion makes up no new one.
  auto reopened = fmt::parse(stored, "pw-rsa1");
  ASSERT_TRUE(reopened);
  // The fingerprint is that of the public key, so it must survive the change of format.
  EXPECT_EQ(account["key"]["fingerprint"], keygen_fingerprint(rsa.private_path, keys.path()));
  EXPECT_EQ(details("key.import").back()["format"], "pem-pkcs1");
  EXPECT_EQ(details("key.import").back()["converted"], true);

  // A plain PKCS#8 key with a passphrase typed stays plain.
  const fs::path p8 = keys / "plain.p8";
  ASSERT_TRUE(test_support::run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", p8.string()}));
  Json plain_in = import_of(source_path(p8), "p8-user");
  // Both members are set to tempt the import: a key that came without protection is neither
  // encrypted with the typed text nor given a stored passphrase.
  plain_in["passphrase"] = "typed";
  plain_in["storePassphrase"] = true;
  const Json plain = import(plain_in)["account"];
  EXPECT_FALSE(fmt::detect(stored_key(plain["id"]))->encrypted);
  EXPECT_EQ(plain["hasSecret"], false) << "no passphrase is stored for a plain key";

  // PuTTY's format.
  auto base = key("for-ppk");
  const fs::path ppk = keys / "k.ppk";
  ASSERT_TRUE(test_support::run({"puttygen", base.private_path.string(), "-O", "private", "-o", ppk.string()}));
  const Json putty = import(import_of(source_path(ppk), "ppk-user"))["account"];
  EXPECT_EQ(fmt::detect(stored_key(putty["id"]))->format, fmt::KeyFormat::OpenSsh);
  // The format name includes the version of the PuTTY file, here the one puttygen writes when none
  // is asked for.
  EXPECT_EQ(details("key.import").back()["format"], "ppk3");
  EXPECT_EQ(details("key.import").back()["converted"], true);
  EXPECT_EQ(putty["key"]["fingerprint"], keygen_fingerprint(base.private_path, keys.path()));
}

TEST_F(KeysService, ReferenceModeKeepsOnlyThePath) {
  auto plain = key("ref");
  Json text_in = import_of(source_text(text_of(plain)));
  text_in["mode"] = "reference";
  // A pasted text has no path to refer to, so the request is refused and not turned into a stored
  // key.
  EXPECT_EQ(import(text_in), (Json{{"ok", false}, {"code", "invalid"},
                                   {"message", "To reference a file path, choose a key file."}}));
  // Only the exact word selects reference mode.
  text_in["mode"] = "Reference";
  // Any other spelling falls back to storing, so the text source that was refused above is
  // accepted here.
  EXPECT_EQ(import(text_in)["account"]["hasPrivateKey"], true);

  Json in = import_of(source_path(plain.private_path), "ref-user");
  in["mode"] = "reference";
  const Json account = import(in)["account"];
  EXPECT_EQ(account["keyPath"], plain.private_path.string());
  // Nothing of the key's text enters the vault; the account depends on the file staying where it
  // is.
  EXPECT_EQ(account["hasPrivateKey"], false);
  EXPECT_EQ(details("key.import").back()["mode"], "reference");

  const Json pub = ok("keys:exportPublic", {account["id"]});
  // Equals the line ssh-keygen wrote, comment included.
  EXPECT_EQ(pub["line"], plain.public_line);
  // The file is read anew for each export, so the same call fails once the file is gone.
  fs::remove(plain.private_path);
  EXPECT_EQ(ok("keys:exportPublic", {account["id"]}),
            (Json{{"ok", false}, {"code", "notFound"},
                  {"message", "Couldn't read the key file: " + plain.private_path.string()}}));
}

TEST_F(KeysService, LockedVaultRefusesStoringKeys) {
  auto plain = key("plain");
  ok("vault:lock");
  const Json locked = {{"ok", false}, {"code", "locked"}, {"message", "The vault is locked. Unlock it and try again."}};
  // The answer is the same for a stored import and, below, for a generated key, so one expected
  // value serves all the checks.
  EXPECT_EQ(import(import_of(source_path(plain.private_path))), locked);
  EXPECT_EQ(generate("root"), locked);
  // A reference without a passphrase skips the check; the vault's own
  // refusal gives the same answer.
  Json ref = import_of(source_path(plain.private_path));
  ref["mode"] = "reference";
  EXPECT_EQ(import(ref), locked);
  // A refused import leaves no record, as nothing was changed.
  EXPECT_TRUE(audit->named("key.import").empty());
}

TEST_F(KeysService, GenerateExistsCheckAndPublicLine) {
  const Json made = generate("deploy");
  EXPECT_EQ(names(made), (std::vector<std::string>{"ok", "account", "publicKey"}));
  const std::string line = made["publicKey"]["line"];
  EXPECT_TRUE(line.starts_with("ssh-ed25519 ")) << line;
  // With no comment in the request, one is made up from the user name.
  EXPECT_TRUE(line.ends_with(" deploy@varnhelm")) << line;
  EXPECT_EQ(made["publicKey"]["fingerprint"], made["account"]["key"]["fingerprint"]);
  EXPECT_EQ(details("key.generate").back(),
            (Json{{"serverId", "srv1"},
                  {"accountId", made["account"]["id"]},
                  {"type", "ssh-ed25519"},
                  {"bits", nullptr},
                  {"fingerprint", made["publicKey"]["fingerprint"]},
                  {"encrypted", false}}));

  // The public line of the stored key is the generated one.
  const Json pub = ok("keys:exportPublic", {made["account"]["id"]});
  // The line is built from the key in the vault, so this shows that the comment was stored with
  // it.
  EXPECT_EQ(pub, (Json{{"ok", true}, {"line", line}, {"fingerprint", made["publicKey"]["fingerprint"]}}));

  // Without an accountId, a second key for the same server and user is refused, so a key in use
  // can't be overwritten by accident.
  EXPECT_EQ(generate("deploy")["code"], "exists");
  // Algorithm names are case-sensitive. The user already has an account, yet the answer isn't
  // "exists", so the algorithm is checked first.
  EXPECT_EQ(generate("deploy", "ED25519"),
            (Json{{"ok", false}, {"code", "invalid"}, {"message", "Unknown key type."}}));
  // Naming the account is what allows its key to be replaced.
  Json replace = Json{{"serverId", "srv1"}, {"username", "deploy"}, {"algorithm", "ecdsa256"},
                      {"accountId", made["account"]["id"]}, {"comment", "  ops  "}};
  const Json replaced = ok("keys:generate", {replace});
  EXPECT_EQ(replaced["account"]["id"], made["account"]["id"]);
  // The comment is trimmed: "  ops  " ends the line as " ops".
  EXPECT_TRUE(replaced["publicKey"]["line"].get<std::string>().ends_with(" ops"));
  EXPECT_EQ(details("key.generate").back()["bits"], 256);
  // The key was replaced in place and no second account was added.
  EXPECT_EQ(vault().list().size(), 1u);

  Json ghost = replace;
  // Server and user still match an account, but an accountId that is given has to exist; there is
  // no falling back to the match.
  ghost["accountId"] = "no-such-id";
  EXPECT_EQ(ok("keys:generate", {ghost}),
            (Json{{"ok", false}, {"code", "notFound"}, {"message", "The account was not found."}}));

  // An import for the same server and user replaces that account's key.
  auto other = key("other");
  const Json imported = import(import_of(source_path(other.private_path)));
  // Unlike generating, importing needs no accountId to replace the key and never answers "exists"
  // here.
  EXPECT_EQ(imported["account"]["id"], made["account"]["id"]);
}

TEST_F(KeysService, SameKeyKeepsTheCertificateAnotherKeyDropsIt) {
  auto first = key("first");
  auto second = key("second");
  const Json account = import_file(first);
  const std::string id = account["id"];
  Json meta = account["key"];
  // A made-up certificate set directly in the vault. The certificate text and its description are
  // two separate things, and the test follows both.
  meta["cert"] = Json{{"type", "ssh-ed25519-cert-v01@openssh.com"}, {"keyId", "k"}, {"serial", "1"},
                      {"principals", Json::array()}, {"validAfter", 0}, {"validBefore", nullptr},
                      {"caFingerprint", "SHA256:ca"}};
  ASSERT_TRUE(vault().set_certificate(id, "ssh-ed25519-cert-v01@openssh.com AAAA", meta));

  // An entry that has nothing to do with the imported key, to show that the whole cache is
  // emptied.
  api->core()->cache().put("some-key", orv_vault::SecretString("cached"));
  // The same key under the same server and user: its certificate still fits and has to be carried
  // over.
  const Json again = import_file(first);
  EXPECT_EQ(again["hasCertificate"], true);
  EXPECT_EQ(again["key"]["cert"]["keyId"], "k");
  EXPECT_FALSE(api->core()->cache().get("some-key")) << "storing a key clears the passphrase cache";

  const Json replaced = import_file(second);
  EXPECT_EQ(replaced["id"], id);
  // A certificate is valid for one public key only, so with a new key both the text and its
  // description must go.
  EXPECT_FALSE(replaced.contains("hasCertificate"));
  EXPECT_FALSE(replaced["key"].contains("cert"));
  EXPECT_EQ(replaced["key"]["fingerprint"], keygen_fingerprint(second.private_path, keys.path()));
}

TEST_F(KeysService, PublicKeyRefusals) {
  const Json pw = ok("vault:save", {j(R"({"serverId":"srv1","username":"pw","kind":"password","secret":"x"})")});
  EXPECT_EQ(ok("keys:exportPublic", {pw["id"]}),
            (Json{{"ok", false}, {"code", "invalid"}, {"message", "This is not an SSH key account."}}));
  EXPECT_EQ(ok("keys:exportPublic", {"missing"})["code"], "notFound");

  // A converted key under a passphrase that is neither cached nor stored.
  const fs::path pem = keys / "p8.pem";
  ASSERT_TRUE(test_support::run({"openssl", "genpkey", "-algorithm", "ed25519", "-aes-256-cbc", "-pass",
                                 "pass:pw-8", "-out", pem.string()}));
  Json in = import_of(source_path(pem), "p8");
  in["passphrase"] = "pw-8";
  // A reference leaves the file as encrypted PKCS#8, whose public half can't be read without the
  // passphrase. Without storePassphrase, the one typed serves this import only.
  in["mode"] = "reference";
  const Json account = import(in)["account"];
  // The file is there and intact, so the answer asks for the passphrase and doesn't claim that the
  // key is missing.
  EXPECT_EQ(ok("keys:exportPublic", {account["id"]}),
            (Json{{"ok", false},
                  {"code", "needsPassphrase"},
                  {"message", "The key passphrase is needed to read the public key. Connect once with this "
                              "account, then try again."},
                  {"detail", "key_passphrase_required"}}));
}

TEST_F(KeysService, InstallLooksUpTheKeyBeforeTheConnection) {
  const Json none = Json{{"sessionId", "tab-1"}, {"accountId", "missing"}};
  // No connection exists either, so this message shows that the account is looked up first.
  EXPECT_EQ(ok("keys:installPublic", {none})["message"], "The account was not found.");
  const Json made = generate("deploy");
  const Json in = Json{{"sessionId", "tab-1"}, {"accountId", made["account"]["id"]}};
  // No lookup has been registered in this test yet; having none must answer like one that finds
  // nothing.
  EXPECT_EQ(ok("keys:installPublic", {in}),
            (Json{{"ok", false}, {"code", "notFound"},
                  {"message", "No open connection was found. Connect to the server and try again."}}));
  // A lookup that knows no such id answers the same.
  api->keys()->terminal_connections.set([](std::string_view) { return std::nullopt; });
  EXPECT_EQ(ok("keys:installPublic", {in})["code"], "notFound");
  EXPECT_TRUE(audit->named("key.install").empty());
}

// ---- Private-key export --------------------------------------------------

TEST_F(KeysService, ExportFileNames) {
  struct Case {
    std::string username;
    std::optional<std::string> note;
    std::string name;
  };
  // The note is preferred to the user name unless it is blank. Letters of any script, digits, "-",
  // "." and "_" stay, and other characters become "_": in "ops/key 2" both the slash and the space
  // do, which gives "id_ops_key_2".
  for (const auto& c : std::vector<Case>{{"root", std::nullopt, "id_root"},
                                         {"a@b", std::nullopt, "id_a_b"},
                                         {"x", "prod web 1", "id_prod_web_1"},
                                         {"x", "ops/key 2", "id_ops_key_2"},
                                         {"fallback", "   ", "id_fallback"},
                                         {"관리자", std::nullopt, "id_관리자"},
                                         {"a-b.c_d:e", std::nullopt, "id_a-b.c_d_e"}}) {
    orv_vault::types::VaultAccountInfo info;
    info.username = c.username;
    info.note = c.note;
    EXPECT_EQ(orv_api::keys::KeysService::export_file_name(info), c.name) << c.username;
  }
}

TEST_F(KeysService, ExportPrepareChecksInOrder) {
  // The step before a target is chosen: it checks the request and the master password and returns
  // the suggested file name.
  const auto prepare = [&](std::vector<Json> args) { return api->keys_export_private_prepare(args); };
  // A refusal comes as a Reply in the error slot, and that Reply has two forms itself: a value
  // with "ok" false or a failed call. This unpacks the first form and gives null for the second.
  const auto answer = [](const std::expected<std::string, orv_api::Reply>& r) {
    EXPECT_FALSE(r);
    return r ? Json() : r.error().value_or(Json());
  };
  auto missing_master = prepare({"id"});
  ASSERT_FALSE(missing_master);
  // The inner Reply is an error too: a missing argument is a failed call and not an answer.
  ASSERT_FALSE(missing_master.error());
  EXPECT_EQ(missing_master.error().error().message,
            "Invalid call (keys:exportPrivate): Argument 2 must be a string");

  EXPECT_EQ(answer(prepare({"nope", std::string(keystest::kMaster)}))["code"], "notFound");
  const Json pw = ok("vault:save", {j(R"({"serverId":"srv1","username":"pw","kind":"password","secret":"x"})")});
  // The password is wrong as well, but the kind of account is reported: what can't be exported is
  // refused before the password is tried. The reference below works the same way.
  EXPECT_EQ(answer(prepare({pw["id"], "wrong"}))["message"], "This is not an SSH key account.");
  auto plain = key("ref");
  Json ref_in = import_of(source_path(plain.private_path), "ref");
  ref_in["mode"] = "reference";
  const Json ref = import(ref_in)["account"];
  EXPECT_EQ(answer(prepare({ref["id"], "wrong"}))["message"],
            "This account references a key file, so the vault holds no key to export. Use the original file.");
  EXPECT_TRUE(audit->named("key.export.denied").empty()) << "refused before the master password";

  const Json made = generate("root");
  EXPECT_EQ(answer(prepare({made["account"]["id"], "wrong"})),
            (Json{{"ok", false}, {"code", "invalid"}, {"message", "The master password is incorrect."}}));
  const auto denied = audit->named("key.export.denied");
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(denied[0].level, orv_core::audit::Level::Warn);
  EXPECT_EQ(denied[0].fields.detail, (Json{{"reason", "master-mismatch"}, {"accountId", made["account"]["id"]}}));
  EXPECT_FALSE(denied[0].fields.server);

  auto ready = prepare({made["account"]["id"], std::string(keystest::kMaster)});
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready, "id_root");

  // The vault's lock-out after five wrong passwords is refused without an audit.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(answer(prepare({made["account"]["id"], "wrong"}))["code"], "invalid");
  // During the lock-out even the right password is refused.
  const Json locked_out = answer(prepare({made["account"]["id"], std::string(keystest::kMaster)}));
  EXPECT_EQ(locked_out["code"], "invalid");
  EXPECT_TRUE(locked_out["message"].get<std::string>().starts_with(
      "The master password was entered incorrectly too many times. Try again in "))
      << locked_out.dump();
  // One wrong try before the loop and five in it make six; the refusal during the lock-out adds
  // none.
  EXPECT_EQ(audit->named("key.export.denied").size(), 6u) << "one for each wrong password only";
}

TEST_F(KeysService, ExportWritesTheStoredTextOwnerOnly) {
  auto locked = key("locked", "ed25519", "pw-e");
  Json in = import_of(source_path(locked.private_path), "root");
  in["passphrase"] = "pw-e";
  const Json account = import(in)["account"];
  const std::string id = account["id"];

  // Neither folder exists yet, so the export has to create both.
  const fs::path target = keys / "new" / "folder" / "id_root";
  auto r = api->keys_export_private_to(std::vector<Json>{id, std::string(keystest::kMaster)}, target);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Json{{"ok", true}, {"path", target.string()}}));
  // Written exactly as stored, without decrypting or reformatting.
  EXPECT_EQ(apitest::read_file(target), stored_key(id));
  EXPECT_EQ(test_support::file_mode(target), 0600u);
  EXPECT_TRUE(fmt::parse(apitest::read_file(target), "pw-e")) << "a protected key stays protected";

  // An existing file is replaced whole.
  apitest::write_file(target, std::string(10000, 'x'));
  // Only the id is passed. The master password is checked in keys_export_private_prepare, which a
  // caller has to run before this step.
  ASSERT_TRUE(api->keys_export_private_to(std::vector<Json>{id}, target));
  EXPECT_EQ(apitest::read_file(target), stored_key(id));

  const auto exports = details("key.export");
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_EQ(exports[0], (Json{{"serverId", "srv1"},
                              {"accountId", id},
                              {"type", "ssh-ed25519"},
                              {"fingerprint", account["key"]["fingerprint"]},
                              {"encrypted", true}}));

  EXPECT_EQ(api->keys_export_private_to(std::vector<Json>{3}, target).error().code, "bad_args");
  // An ordinary file stands where a folder is needed, so the target can't be created whatever the
  // permissions are.
  const fs::path blocked = keys / "file-not-folder";
  apitest::write_file(blocked, "x");
  auto failed = api->keys_export_private_to(std::vector<Json>{id}, blocked / "key");
  ASSERT_FALSE(failed);
  // A failed write is a failed call, unlike the refusals of the first step, which are answers with
  // "ok" false.
  EXPECT_EQ(failed.error().code, "failed");
  EXPECT_TRUE(failed.error().message.starts_with("Couldn't save the file: ")) << failed.error().message;
}

}  // namespace
