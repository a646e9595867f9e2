// The certificate channels on a real vault with certificates signed by
// ssh-keygen, and the agent listing against a real ssh-agent.
#include <filesystem>

#include "keys/fixture.hpp"
#include "orv_ssh/cert.hpp"
#include "test_support/ssh_agent.hpp"

namespace {

using keystest::j;
using keystest::KeysApi;
using orv_core::Json;
namespace fs = std::filesystem;

// Two key pairs with certificates from the same authority, so a refusal of the stranger's
// certificate can only be about the key and not about who signed it.
class CertsAgent : public KeysApi {
 protected:
  void SetUp() override {
    // The base opens the API and sets the vault's master password, which the tests need before
    // they can save accounts.
    KeysApi::SetUp();
    user = key("user");
    stranger = key("stranger");
    // The principal "deploy" is also the default user name of import_file, so this certificate
    // fits such an account without a warning. Its validity began five minutes ago and runs for 30
    // days, so it holds during the test.
    auto signed_user = ca.sign(user, {.identity = "deploy-cert", .principals = {"deploy"}, .validity = "-5m:+30d"});
    auto signed_stranger = ca.sign(stranger);
    ASSERT_TRUE(signed_user && signed_stranger);
    cert_path = *signed_user;
    cert_text = apitest::read_file(cert_path);
    stranger_cert = apitest::read_file(*signed_stranger);
  }

  // Returns refusals too: ok() only checks that the call itself went through, and a refused
  // certificate is a normal reply whose "ok" member is false.
  Json attach(const Json& account_id, Json source) {
    return ok("certs:attach", {Json{{"accountId", account_id}, {"source", std::move(source)}}});
  }
  // Reads the vault directly, so a test can compare what was stored with what the reply claims. An
  // unreadable secret fails the test, while a missing path is a plain nullopt.
  std::optional<std::string> stored_cert_path(const std::string& id) {
    auto secret = vault().get_secret(id);
    EXPECT_TRUE(secret);
    return secret ? secret->cert_path : std::nullopt;
  }
  // Tells whether the certificate's text itself is in the vault, as opposed to a path to its file.
  // An unreadable secret gives false.
  bool stored_cert_text(const std::string& id) {
    auto secret = vault().get_secret(id);
    return secret && secret->certificate.has_value();
  }

  // The key folder is a member of the base class, so it exists before the authority writes into it
  // and is removed after the authority is gone.
  test_support::UserCa ca{keys.path()};
  test_support::KeyPair user;
  test_support::KeyPair stranger;
  fs::path cert_path;
  std::string cert_text;
  std::string stranger_cert;
};

// Arguments of the wrong shape fail the call itself, hence err() here. Bad content in well-formed
// arguments comes back as a reply with "ok" false, as the later tests show.
TEST_F(CertsAgent, ArgumentErrors) {
  EXPECT_EQ(err("certs:inspect", {"x"}).message, "Invalid call (certs:inspect): Argument 1 must be an object");
  EXPECT_EQ(err("certs:attach", {Json{{"accountId", 5}}}).message,
            "Invalid call (certs:attach): Argument 1 must be an object with accountId");
  EXPECT_EQ(err("certs:detach", {Json::object()}).message,
            "Invalid call (certs:detach): Argument 1 must be a string");
  EXPECT_EQ(err("agent:listIdentities", {42}).message,
            "Invalid call (agent:listIdentities): Argument 1 must be an agent source");
}

TEST_F(CertsAgent, InspectMatchesTheAccountKey) {
  const Json account = import_file(user);
  // A second key account on the same server, whose key the certificate was not made for.
  const Json other = import_file(stranger, "other");
  const Json pw = ok("vault:save", {j(R"({"serverId":"srv1","username":"pw","kind":"password","secret":"x"})")});

  const Json alone = ok("certs:inspect", {Json{{"source", {{"text", cert_text}}}}});
  // Without an account there is nothing to compare with, so the reply has no "matchesKey" member
  // at all.
  EXPECT_EQ(names(alone), (std::vector<std::string>{"ok", "cert", "warnings"}));
  EXPECT_EQ(alone["cert"]["keyId"], "deploy-cert");
  const fs::path log = keys / "ca.log";
  ASSERT_TRUE(test_support::run({"ssh-keygen", "-l", "-E", "sha256", "-f", ca.key().private_path.string()}, &log));
  // ssh-keygen prints the fingerprint followed by a blank. Searching with that blank makes sure
  // the whole fingerprint matches and not just its beginning.
  EXPECT_NE(apitest::read_file(log).find(alone["cert"]["caFingerprint"].get<std::string>() + " "), std::string::npos);

  const Json mine = ok("certs:inspect", {Json{{"source", {{"path", cert_path.string()}}}, {"accountId", account["id"]}}});
  EXPECT_EQ(mine["matchesKey"], true);
  EXPECT_EQ(mine["warnings"], Json::array()) << "deploy is a principal";

  const Json theirs = ok("certs:inspect", {Json{{"source", {{"text", cert_text}}}, {"accountId", other["id"]}}});
  EXPECT_EQ(theirs["matchesKey"], false);
  // At least one and not exactly one: the account's user name "other" is not a principal of the
  // certificate either, which may add a warning of its own. The key mismatch has to come first.
  ASSERT_GE(theirs["warnings"].size(), 1u);
  EXPECT_EQ(theirs["warnings"][0], "This certificate does not match the key of this account.");

  // A password account is refused outright, while a key that doesn't match only brings a warning.
  EXPECT_EQ(ok("certs:inspect", {Json{{"source", {{"text", cert_text}}}, {"accountId", pw["id"]}}}),
            (Json{{"ok", false}, {"code", "invalid"},
                  {"message", "A certificate can only be attached to a key account."}}));
  EXPECT_EQ(ok("certs:inspect", {Json{{"source", {{"text", cert_text}}}, {"accountId", "gone"}}})["code"], "notFound");
}

TEST_F(CertsAgent, SourceReadingEdges) {
  const auto inspect = [&](Json source) { return ok("certs:inspect", {Json{{"source", std::move(source)}}}); };
  // One reply serves a blank path, a null source and a missing source.
  const Json required = {{"ok", false}, {"code", "invalid"}, {"message", "Paste the certificate or enter a file path."}};
  EXPECT_EQ(inspect(Json{{"path", "  "}}), required);
  EXPECT_EQ(inspect(nullptr), required);
  EXPECT_EQ(ok("certs:inspect", {Json::object()}), required);
  const Json empty = inspect(Json{{"text", ""}});
  EXPECT_EQ(empty["code"], "invalid");
  EXPECT_NE(empty["message"], required["message"]) << "an empty text goes to the parser";
  // Text wins over a path when both are given, so the nonexistent file does no harm.
  EXPECT_EQ(inspect(Json{{"text", cert_text}, {"path", "/nowhere"}})["ok"], true);

  const Json not_cert = {{"ok", false}, {"code", "invalid"}, {"message", "This is not a certificate file."}};
  const fs::path exact = keys / "exact";
  const fs::path over = keys / "over";
  // The limit is 64 KiB, 65536 bytes. A file of that size is read and fails with a different
  // message, as its content is no certificate. One byte more, or a directory, gets the fixed
  // refusal.
  apitest::write_file(exact, std::string(65536, 'a'));
  apitest::write_file(over, std::string(65537, 'a'));
  EXPECT_NE(inspect(Json{{"path", exact.string()}}), not_cert) << "the limit itself is read";
  EXPECT_EQ(inspect(Json{{"path", over.string()}}), not_cert);
  EXPECT_EQ(inspect(Json{{"path", keys.path().string()}}), not_cert);

  // The home folder is pointed at the key folder, where ssh-keygen has put the certificate beside
  // the key as user-cert.pub. The error message below names the expanded path, not the "~" form.
  test_support::ScopedEnv home("HOME", keys.path().string());
  EXPECT_EQ(inspect(Json{{"path", "~/user-cert.pub"}})["ok"], true);
  EXPECT_EQ(inspect(Json{{"path", "~/missing-cert.pub"}})["message"],
            "Couldn't read the certificate file: " + (keys / "missing-cert.pub").string());
}

TEST_F(CertsAgent, AttachTextThenDetach) {
  const Json account = import_file(user);
  const std::string id = account["id"];
  // Inspecting only warns about a foreign key, but attaching refuses, and the vault must stay as
  // it was.
  EXPECT_EQ(attach(id, Json{{"text", stranger_cert}}),
            (Json{{"ok", false}, {"code", "invalid"},
                  {"message", "The certificate does not belong to the key of this account."}}));
  EXPECT_FALSE(stored_cert_text(id));

  const Json attached = attach(id, Json{{"text", cert_text}});
  EXPECT_EQ(names(attached), (std::vector<std::string>{"ok", "account"}));
  EXPECT_EQ(attached["account"]["hasCertificate"], true);
  EXPECT_EQ(attached["account"]["key"]["cert"]["keyId"], "deploy-cert");
  // The account keeps its key's fingerprint: the certificate is added beneath the key and replaces
  // nothing.
  EXPECT_EQ(attached["account"]["key"]["fingerprint"], account["key"]["fingerprint"]);
  EXPECT_TRUE(stored_cert_text(id));
  // Kept for the audit checks, since the detached account no longer carries these values but the
  // record of the detach must still name them.
  const Json cert_meta = attached["account"]["key"]["cert"];
  const auto attach_audit = audit->named("cert.attach");
  // Just one record, so the refused attempt above left none.
  ASSERT_EQ(attach_audit.size(), 1u);
  // The account holds only the server's id. The name, host and port come from the catalogue that
  // the fixture wrote.
  EXPECT_EQ(attach_audit[0].fields.server, (Json{{"id", "srv1"}, {"name", "web"}, {"host", "web.test"}, {"port", 2222}}));
  EXPECT_EQ(attach_audit[0].fields.user, (Json{{"username", "deploy"}}));
  EXPECT_EQ(attach_audit[0].fields.detail, (Json{{"accountId", id},
                                                 {"serverId", "srv1"},
                                                 {"username", "deploy"},
                                                 {"source", "text"},
                                                 {"type", "ssh-ed25519"},
                                                 {"fingerprint", account["key"]["fingerprint"]},
                                                 {"keyId", "deploy-cert"},
                                                 {"serial", cert_meta["serial"]},
                                                 {"caFingerprint", cert_meta["caFingerprint"]}}));

  const Json detached = ok("certs:detach", {id});
  // The members disappear, rather than turning false or null.
  EXPECT_FALSE(detached["account"].contains("hasCertificate"));
  EXPECT_FALSE(detached["account"]["key"].contains("cert"));
  EXPECT_FALSE(stored_cert_text(id));
  // This record is compared whole and has neither "source" nor "caFingerprint", unlike the one for
  // attaching.
  EXPECT_EQ(details("cert.detach").back(), (Json{{"accountId", id},
                                                {"serverId", "srv1"},
                                                {"username", "deploy"},
                                                {"type", "ssh-ed25519"},
                                                {"fingerprint", account["key"]["fingerprint"]},
                                                {"keyId", "deploy-cert"},
                                                {"serial", cert_meta["serial"]}}));
  // Again, with nothing attached.
  EXPECT_EQ(ok("certs:detach", {id})["ok"], true);
  // A repeated detach succeeds and is recorded too, with no certificate to name.
  EXPECT_EQ(details("cert.detach").back()["keyId"], nullptr);
  EXPECT_EQ(details("cert.detach").back()["serial"], nullptr);
}

TEST_F(CertsAgent, AttachFromFileKeepsThePath) {
  // In reference mode the account points at the key file.
  Json in = Json{{"serverId", "srv1"}, {"username", "deploy"}, {"mode", "reference"},
                 {"source", {{"path", user.private_path.string()}}}};
  const Json account = ok("keys:import", {in})["account"];
  const std::string id = account["id"];
  // The blanks around the path are trimmed, as the stored path below shows.
  const Json attached = attach(id, Json{{"path", "  " + cert_path.string() + "  "}});
  EXPECT_EQ(attached["account"]["key"]["cert"]["keyId"], "deploy-cert");
  EXPECT_EQ(stored_cert_path(id), cert_path.string());
  // Only the path is stored, not a copy of the certificate's text. The two forms exclude each
  // other, in both directions.
  EXPECT_FALSE(stored_cert_text(id));
  EXPECT_EQ(details("cert.attach").back()["source"], "path");

  // Pasted text afterwards replaces the file reference.
  attach(id, Json{{"text", cert_text}});
  EXPECT_TRUE(stored_cert_text(id));
  // An absent path and an empty one both count as no reference.
  EXPECT_FALSE(stored_cert_path(id).value_or("").size()) << stored_cert_path(id).value_or("");
}

TEST_F(CertsAgent, DescriptionIsDerivedWhenMissing) {
  // An account saved without a description, holding an encrypted key.
  auto locked = key("locked", "ed25519", "pw-c1");
  auto locked_cert = ca.sign(locked);
  ASSERT_TRUE(locked_cert);
  // Saved straight into the vault, because keys:import would write a description along with the
  // key.
  orv_vault::types::VaultAccountInput input;
  input.server_id = "srv1";
  input.username = "enc";
  input.kind = orv_vault::types::VaultKind::Key;
  input.private_key = orv_vault::SecretString(text_of(locked));
  auto saved = vault().save(std::move(input));
  ASSERT_TRUE(saved) << saved.error().display();
  // Clears any description that saving may have made, and the next line confirms that the account
  // has none.
  ASSERT_TRUE(vault().set_key_meta(saved->id, std::nullopt));
  ASSERT_FALSE(vault().list().front().key);

  // No passphrase is given, so the description has to be made without decrypting the key.
  const Json attached = attach(saved->id, Json{{"text", apitest::read_file(*locked_cert)}});
  const Json desc = attached["account"]["key"];
  EXPECT_EQ(names(desc), (std::vector<std::string>{"type", "fingerprint", "encrypted", "cert"}));
  EXPECT_EQ(desc["encrypted"], true);
  // The expected fingerprint is computed from the key inside the certificate, independently of the
  // reply.
  EXPECT_EQ(desc["fingerprint"], orv_ssh::keys::cert::fingerprint(
                                     orv_ssh::keys::cert::parse(apitest::read_file(*locked_cert))->public_blob));

  // Without a description and without a readable key, detaching is refused.
  ASSERT_TRUE(vault().set_key_meta(saved->id, std::nullopt));
  EXPECT_EQ(ok("certs:detach", {saved->id}),
            (Json{{"ok", false}, {"code", "invalid"}, {"message", "Couldn't read the key."}}));
}

TEST_F(CertsAgent, StoredDescriptionsNeverCarryPassphraseStored) {
  Json in = Json{{"serverId", "srv1"}, {"username", "deploy"}, {"source", {{"path", user.private_path.string()}}}};
  const std::string id = ok("keys:import", {in})["account"]["id"];
  // The test edits the stored description by hand: a flag that must not survive, and an unknown
  // member that must. front() is this account, the only one in the vault.
  Json meta = vault().list().front().key.value();
  meta["passphraseStored"] = true;
  meta["extra"] = "kept";
  ASSERT_TRUE(vault().set_key_meta(id, meta));
  const Json attached = attach(id, Json{{"text", cert_text}});
  const Json desc = attached["account"]["key"];
  EXPECT_FALSE(desc.contains("passphraseStored"));
  EXPECT_EQ(desc["extra"], "kept");
  // The last member takes the removed member's place.
  auto order = names(desc);
  // "cert" is last only if the flag is removed before it is added. In the other order "cert" would
  // be moved into the gap and "extra" would end the list.
  EXPECT_EQ(order.back(), "cert");
}

TEST_F(CertsAgent, LockedVaultRefusesPastedText) {
  const std::string id = import_file(user)["id"];
  // Importing needs the open vault, so the lock comes after it.
  ok("vault:lock");
  const Json r = attach(id, Json{{"text", cert_text}});
  EXPECT_EQ(r["code"], "locked");
  // Nothing was attached, so nothing may be recorded as attached.
  EXPECT_TRUE(audit->named("cert.attach").empty());
}

TEST_F(CertsAgent, ListsARealAgent) {
  test_support::Agent agent;
  ASSERT_TRUE(agent.start());
  ASSERT_TRUE(agent.add(user));  // ssh-add loads the certificate beside it too
  const Json listed = ok("agent:listIdentities", {Json{{"path", agent.socket().string()}}});
  EXPECT_EQ(names(listed), (std::vector<std::string>{"ok", "resolved", "identities"})) << listed.dump();
  EXPECT_EQ(listed["resolved"], agent.socket().string());
  // One added key file gives two identities, the bare key and its certificate.
  ASSERT_EQ(listed["identities"].size(), 2u);
  // In the agent's order: ssh-add adds the key, then its certificate.
  const Json& plain = listed["identities"].at(0);
  const Json& cert = listed["identities"].at(1);
  EXPECT_FALSE(plain.contains("cert"));
  EXPECT_EQ(plain["fingerprint"], import_file(user)["key"]["fingerprint"]);
  EXPECT_EQ(cert.at("cert").at("keyId"), "deploy-cert");
  // A certificate is listed under the fingerprint of the key it certifies, which lets the two
  // entries be paired.
  EXPECT_EQ(cert["fingerprint"], plain["fingerprint"]);

  // Null reads the settings' source; without one, "auto" follows SSH_AUTH_SOCK.
  {
    test_support::ScopedEnv sock("SSH_AUTH_SOCK", agent.socket().string());
    EXPECT_EQ(ok("agent:listIdentities", {nullptr})["identities"].size(), 2u);
  }
  // The settings are loaded, changed and saved whole, so the other settings keep their values.
  Json settings = ok("settings:load");
  settings["auth"] = Json{{"agentSource", {{"path", agent.socket().string()}}}};
  ok("settings:save", {settings});
  {
    // With the variable unset, only the saved path can lead to the agent. An omitted argument uses
    // that path as null does, but an explicit "auto" ignores it and finds nothing.
    test_support::ScopedEnv sock("SSH_AUTH_SOCK", std::nullopt);
    EXPECT_EQ(ok("agent:listIdentities", {})["resolved"], agent.socket().string());
    EXPECT_EQ(ok("agent:listIdentities", {"auto"})["code"], "notFound");
  }
  const Json gone = ok("agent:listIdentities", {Json{{"path", (keys / "no-agent").string()}}});
  EXPECT_EQ(gone["ok"], false);
  EXPECT_EQ(gone["code"], "notFound");
  // "pageant" is a valid source, so it passes the argument check that refuses 42, and the reply
  // says that this system lacks it.
  EXPECT_EQ(ok("agent:listIdentities", {"pageant"})["code"], "unsupportedOs");
}

}  // namespace
