/*
 * Pins down what becomes of a connection that fails or is lost. Library and system errors are
 * first classified into a ConnectError, and from that value come the user's message, the recorded
 * reason, the failure code, the diagnostic stage and the detail record. The later tests cover
 * helpers for the login: prompts, the order of login steps and key paths. The language, the code
 * resolver and the list of failure codes outlive a single call, so the order of statements matters
 * in the tests that touch them.
 */
#include "orv_ssh/failure.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "libssh_error.hpp"

namespace orv_ssh::failure {
namespace {

using orv_core::Json;

class Failure : public ::testing::Test {
 protected:
  // Several tests switch to Korean and end that way, so each one starts by setting English again.
  void SetUp() override { orv_i18n::set_language("en"); }
};

TEST_F(Failure, ReasonsReadTheSameInEveryLanguage) {
  const std::string cancelled_ko = orv_i18n::Msg("be.ssh.connect.cancelled").render_in("ko");
  // The language is English here, yet the reason is the Korean text. It stays the same after the
  // switch below, so recorded reasons don't depend on the user's setting.
  EXPECT_EQ(ConnectError(Kind::Cancelled).reason(), cancelled_ko);
  orv_i18n::set_language("ko");
  EXPECT_EQ(ConnectError(Kind::Cancelled).reason(), cancelled_ko);
  EXPECT_EQ(ConnectError(Kind::Refused).reason(), "connect ECONNREFUSED");
  EXPECT_EQ(ConnectError::other("Socket error").reason(), "Socket error");

  // A rendered English catalogue text is kept in its Korean form.
  const std::string english = orv_i18n::Msg("be.ssh.jump.targetUnreachable").render_in("en");
  EXPECT_EQ(ConnectError::raw(english).reason(),
            orv_i18n::Msg("be.ssh.jump.targetUnreachable").render_in("ko"));
  // Text that matches no catalogue entry passes through unchanged.
  EXPECT_EQ(ConnectError::raw("no such message").reason(), "no such message");
}

TEST_F(Failure, MessagesForTheUser) {
  EXPECT_EQ(describe_error(ConnectError::other("Socket error: reset")),
            "Couldn't connect. (Socket error: reset)");
  // A text already in Korean stands alone, even with English set, while the English library text
  // above is put in brackets behind a general sentence.
  EXPECT_EQ(describe_error(ConnectError::other("연결 오류")), "연결 오류");
  // A raw text is itself the message, and the second argument follows it in brackets.
  EXPECT_EQ(describe_error(ConnectError::raw("Ready text."), "User: ops"), "Ready text. (User: ops)");
  EXPECT_EQ(describe_error(ConnectError(Kind::AuthFailed), "User: ops"),
            "Authentication failed. Check the username and credentials. (User: ops)");
  EXPECT_EQ(describe_error(ConnectError::negotiation("no match for kex")),
            "No encryption method is compatible with the server. (no match for kex)");
  EXPECT_EQ(external_rejected(), "The server rejected the password from the external password manager.");
  EXPECT_FALSE(error_msg(ConnectError::raw("x")));
}

// A connection that was up and then ended with a cause says it was lost,
// and why, never that it could not connect.
TEST_F(Failure, TheEndOfALiveConnection) {
  // These two errors differ only in their text after "Socket error:", and that text decides
  // between a reset and a plain close.
  const auto reset = classify(lib_error_text("Socket error: Connection reset by peer"));
  const auto eof = classify(lib_error_text("Socket error: disconnected"));
  const auto silent = classify({LibError::Kind::KeepaliveTimeout, "Keepalive timeout", {}, {}});
  const auto unreachable = classify_io(std::make_error_code(std::errc::network_unreachable));
  const auto odd = ConnectError::other("Bad packet length");
  const auto bare = ConnectError::other("");
  const auto jump = ConnectError::raw(orv_i18n::Msg("be.ssh.jump.lost").arg("name", "hop").render());
  struct Case {
    const ConnectError& cause;
    const char* key;
  };
  const Case cases[] = {
      {reset, "be.ssh.session.lostReset"},
      {eof, "be.ssh.session.lostClosed"},
      {silent, "be.ssh.session.lostTimeout"},
      {unreachable, "be.ssh.session.lostUnreachable"},
      {bare, "be.ssh.session.lost"},
  };
  // The language is still English in this loop: the message follows it, while the reason has to be
  // the Korean text of the same key.
  for (const auto& c : cases) {
    EXPECT_EQ(describe_loss(c.cause), orv_i18n::Msg(c.key).render_in("en")) << c.key;
    EXPECT_EQ(loss_reason(c.cause), orv_i18n::Msg(c.key).render_in("ko")) << c.key;
  }
  EXPECT_EQ(describe_loss(odd), "The connection was lost. (Bad packet length)");
  EXPECT_EQ(describe_loss(jump), "The connection to the jump host hop was lost.");
  // The jump text already says what was lost, so it isn't wrapped in a second sentence about a
  // lost connection.
  EXPECT_EQ(loss_reason(jump), jump.reason());
  orv_i18n::set_language("ko");
  EXPECT_EQ(describe_loss(reset), orv_i18n::Msg("be.ssh.session.lostReset").render_in("ko"));
  EXPECT_EQ(describe_loss(odd), "연결이 끊어졌습니다. (Bad packet length)");
}

TEST_F(Failure, ClassifiesLibraryAndSystemErrors) {
  using L = LibError::Kind;
  // The kind of the library error decides the result. Negotiation and unknown errors keep their
  // text, a disconnect or a timeout drops it, and an Io error is judged by its system error code.
  const std::pair<LibError, ConnectError> cases[] = {
      {{L::NoCommonAlgorithm, "no match", {}, {}}, ConnectError::negotiation("no match")},
      {{L::KexFailed, "kex failed", {}, {}}, ConnectError::negotiation("kex failed")},
      {{L::UnknownServerKey, "Unknown server key", {}, {}}, ConnectError(Kind::HostKey)},
      {{L::Disconnected, "Disconnected", {}, {}}, ConnectError(Kind::ClosedByServer)},
      {{L::KeepaliveTimeout, "", {}, {}}, ConnectError(Kind::Timeout)},
      {{L::Io, "", std::make_error_code(std::errc::connection_refused), {}},
       ConnectError::from_io(Kind::Refused, std::make_error_code(std::errc::connection_refused))},
      {{L::Other, "Bad packet", {}, {}}, ConnectError::other("Bad packet")},
  };
  for (const auto& [lib, want] : cases) EXPECT_EQ(classify(lib), want) << lib.text;

  // Three different codes count as closed by the server, and the two unreachable ones share a
  // kind. A code without a mapping, such as permission_denied, becomes Other and keeps its number
  // in the text: EACCES is 13.
  const std::pair<std::errc, Kind> io[] = {
      {std::errc::connection_reset, Kind::ClosedByServer},
      {std::errc::broken_pipe, Kind::ClosedByServer},
      {std::errc::connection_aborted, Kind::ClosedByServer},
      {std::errc::host_unreachable, Kind::Unreachable},
      {std::errc::network_unreachable, Kind::Unreachable},
      {std::errc::timed_out, Kind::Timeout},
      {std::errc::permission_denied, Kind::Other},
  };
  for (const auto& [e, kind] : io) EXPECT_EQ(classify_io(std::make_error_code(e)).kind(), kind);
  EXPECT_NE(classify_io(std::make_error_code(std::errc::permission_denied)).text().find("os error 13"),
            std::string::npos);

  // A signer whose session has gone reads as a closed connection, while its own text is passed on
  // as it is.
  EXPECT_EQ(signer_error({SignerError::Kind::SessionGone, {}, {}}).kind(), Kind::ClosedByServer);
  EXPECT_EQ(signer_error({SignerError::Kind::Text, "refusing SHA-1", {}}), ConnectError::other("refusing SHA-1"));
}

// A request that libssh fails without setting an error (its answer went
// astray) still tells the user something, in their language.
TEST_F(Failure, AFailedRequestAlwaysHasAReason) {
  ssh_session s = ssh_new();
  ASSERT_NE(s, nullptr);
  // A new session has no error set, so the general reason must stand in for an empty one.
  EXPECT_EQ(request_error(s), orv_i18n::Msg("be.ssh.request.noReason").render());
  orv_i18n::set_language("ko");
  EXPECT_EQ(request_error(s), orv_i18n::Msg("be.ssh.request.noReason").render_in("ko"));
  EXPECT_NE(request_error(s), orv_i18n::Msg("be.ssh.request.noReason").render_in("en"));
  // libssh's own reason when it has one.
  EXPECT_NE(ssh_options_set(s, SSH_OPTIONS_HOST, nullptr), SSH_OK);
  // Setting a null host was refused just above and left an error in the session, which now takes
  // the place of the general reason.
  EXPECT_EQ(request_error(s), ssh_get_error(s));
  EXPECT_FALSE(request_error(s).empty());
  ssh_free(s);
}

TEST_F(Failure, FailDetailKeys) {
  const auto start = std::chrono::steady_clock::now();
  const Json refused = fail_detail(records::Purpose::Sftp, "key", ConnectError(Kind::Refused), start);
  // The duration differs from run to run, so the measured value is put into the expected text.
  // Everything else is compared exactly, including the order of the keys and the absence of a
  // level for a refused connection.
  EXPECT_EQ(refused.dump(),
            R"({"purpose":"sftp","method":"key","reason":"connect ECONNREFUSED","code":"ECONNREFUSED","durationMs":)" +
                refused["durationMs"].dump() + "}");
  const Json auth = fail_detail(records::Purpose::Shell, "password", ConnectError(Kind::ExternalRejected), start);
  EXPECT_EQ(auth["level"], "client-authentication");
  // The start lies an hour in the future, so the elapsed time would be negative; the record must
  // show 0 instead, as checked below.
  const Json cancel = fail_detail(records::Purpose::Test, "agent", ConnectError(Kind::Cancelled),
                                  start + std::chrono::hours(1));
  // A cancelled attempt carries neither a level nor a code.
  EXPECT_FALSE(cancel.contains("level") || cancel.contains("code"));
  EXPECT_EQ(cancel["reason"], orv_i18n::Msg("be.ssh.connect.cancelled").render_in("ko"));
  EXPECT_EQ(cancel["reasonKey"], "be.ssh.connect.cancelled");
  EXPECT_EQ(auth["reasonKey"], "be.ssh.connect.externalRejected");
  EXPECT_EQ(fail_detail(records::Purpose::Shell, "key", ConnectError(Kind::ClosedByServer), start)["reasonKey"],
            "be.ssh.connect.closedByServer");
  EXPECT_EQ(cancel["durationMs"], 0);
  EXPECT_EQ(fail_detail(records::Purpose::Batch, "key", ConnectError(Kind::Timeout), start)["level"],
            "client-timeout");
}

TEST_F(Failure, StagesOfMessagesInEveryLanguage) {
  const auto ko = [](const char* key) { return orv_i18n::Msg(key).render_in("ko"); };
  EXPECT_EQ(failure_reason(describe_error(ConnectError(Kind::AuthFailed), "User: x")), "auth");
  // The text is Korean while English is set, so messages must be recognised in either language,
  // also with an addition in brackets behind them as in the next line.
  EXPECT_EQ(failure_reason(ko("be.ssh.connect.externalRejected")), "auth");
  EXPECT_EQ(failure_reason(ko("be.ssh.connect.hostKeyRejected") + " (사용자: x)"), "hostkey");
  EXPECT_EQ(failure_reason(describe_error(ConnectError(Kind::NotFound))), "connect");
  EXPECT_EQ(failure_reason(ko("be.ssh.connect.closedByServer")), "connect");
  // The message is rendered with its four values filled in, so it can't be recognised by comparing
  // it with the bare catalogue text.
  EXPECT_EQ(failure_reason(orv_i18n::Msg("be.ssh.jump.targetUnreachableNamed")
                               .arg("target", "db")
                               .arg("host", "10.0.0.5")
                               .arg("port", 22)
                               .arg("jump", "bastion")
                               .render()),
            "connect");
  EXPECT_EQ(failure_reason(describe_error(ConnectError::negotiation("x"))), "other");
  EXPECT_EQ(failure_reason("Something else"), "other");
  // The known message has to stand at the start; text in front of it makes the stage "other".
  EXPECT_EQ(failure_reason("Prefix " + describe_error(ConnectError(Kind::AuthFailed))), "other");
}

TEST_F(Failure, CodesAndDiagnosticStages) {
  const ConnectError closed(Kind::ClosedByServer);
  EXPECT_EQ(failure_code(closed, false, {}), "closed_by_server");
  // With a proxy in use, a closed connection is put down to the proxy, both as code and as stage.
  // The login failure at the end of the test keeps its stage "auth" even so.
  EXPECT_EQ(failure_code(closed, true, {}), "proxy_failed");
  EXPECT_EQ(diag_stage(closed, true, 1), "proxy");
  EXPECT_EQ(diag_stage(closed, false, 1), "kex");
  EXPECT_EQ(failure_code(ConnectError::raw("x"), false, {}), "ssh_other");
  EXPECT_EQ(failure_code(ConnectError::raw("x"), true, {}), "proxy_failed");
  EXPECT_EQ(diag_stage(ConnectError::raw("x"), false, 1), "other");
  EXPECT_EQ(diag_stage(ConnectError::raw("x"), true, 1), "proxy");
  // The user's own cancel has no failure code.
  EXPECT_FALSE(failure_code(ConnectError(Kind::Cancelled), false, {}));
  // A more exact code from the handshake wins over the general one, which is used when none was
  // found.
  EXPECT_EQ(failure_code(ConnectError::negotiation("x"), false, "no_common_mac"), "no_common_mac");
  EXPECT_EQ(failure_code(ConnectError::negotiation("x"), false, std::nullopt), "negotiation_failed");
  EXPECT_EQ(diag_stage(ConnectError(Kind::Refused), false, 1), "tcp");
  // A timeout with 2 as the last argument counts as a jump failure, but a name that wasn't found
  // remains "dns" even with 3.
  EXPECT_EQ(diag_stage(ConnectError(Kind::Timeout), false, 2), "jump");
  EXPECT_EQ(diag_stage(ConnectError(Kind::NotFound), false, 3), "dns");
  EXPECT_EQ(failure_code(ConnectError(Kind::NotFound), false, {}), "dns_failed");
  EXPECT_EQ(diag_stage(ConnectError(Kind::ExternalRejected), true, 1), "auth");
}

TEST_F(Failure, FailureCodeListKeepsOnePerConnectionAndTheNewest) {
  set_code_resolver([](std::string_view code) -> std::optional<std::string> {
    if (code == "unmapped") return std::nullopt;
    if (code == "blank") return std::string();
    return "P-" + std::string(code);
  });
  // The first resolver stays in force: the codes below come back with its "P-" prefix, not as
  // "second". Both calls must come before the first record.
  set_code_resolver([](std::string_view) { return std::optional<std::string>("second"); });
  EXPECT_FALSE(take_failure_code("fc-none"));
  record_failure_code("fc-a", "auth_failed");
  // A second code for the same connection replaces the first, so dns_failed is what comes back.
  record_failure_code("fc-a", "dns_failed");
  record_failure_code("fc-b", "unmapped");
  record_failure_code("fc-c", "blank");
  EXPECT_EQ(take_failure_code("fc-a"), "P-dns_failed");
  // Taking a code removes it, so a second take finds nothing. Codes that the resolver can't map,
  // or maps to an empty text, aren't kept at all.
  EXPECT_FALSE(take_failure_code("fc-a"));
  EXPECT_FALSE(take_failure_code("fc-b"));
  EXPECT_FALSE(take_failure_code("fc-c"));

  // Earlier entries have been taken or were not kept, so the list starts empty here. The 65 new
  // ones exceed its room by one: n0, the oldest, is dropped, and n1 to n64 remain.
  for (int i = 0; i < 65; ++i) record_failure_code("fc-n" + std::to_string(i), "ssh_other");
  EXPECT_FALSE(take_failure_code("fc-n0"));
  EXPECT_EQ(take_failure_code("fc-n1"), "P-ssh_other");
  EXPECT_EQ(take_failure_code("fc-n64"), "P-ssh_other");
}

TEST_F(Failure, HandshakeFailureRecord) {
  AttemptDetail detail;
  LibError kex{LibError::Kind::NoCommonAlgorithm, "no match", {},
               NoCommonAlgorithm{AlgorithmKind::Kex, {"curve25519-sha256"}, {"diffie-hellman-group1-sha1"}}};
  // For the kind that failed, the lists come from the error itself: one client and one server
  // name. The other kinds take the client list from the profile, as the cipher check shows.
  note_handshake_failure(detail, config::AlgorithmProfile::Modern, kex);
  EXPECT_EQ(detail.code, "no_common_kex");
  EXPECT_EQ(detail.algorithms.kex.client, std::vector<std::string>{"curve25519-sha256"});
  EXPECT_EQ(detail.algorithms.kex.server, std::vector<std::string>{"diffie-hellman-group1-sha1"});
  EXPECT_EQ(detail.algorithms.cipher.client, config::preferred(config::AlgorithmProfile::Modern).cipher);

  LibError comp = kex;
  // Compression has no code of its own and gets the general one. The kex list, narrowed to one
  // name by the call before, is filled from the Legacy profile again.
  comp.no_common = NoCommonAlgorithm{AlgorithmKind::Compression, {"none"}, {"zlib"}};
  note_handshake_failure(detail, config::AlgorithmProfile::Legacy, comp);
  EXPECT_EQ(detail.code, "negotiation_failed");
  EXPECT_EQ(detail.algorithms.kex.client, config::preferred(config::AlgorithmProfile::Legacy).kex);

  // The same detail is used a third time, so a failure that isn't about negotiation must clear the
  // code left by the previous call.
  note_handshake_failure(detail, config::AlgorithmProfile::Legacy, LibError{LibError::Kind::Disconnected, "", {}, {}});
  EXPECT_FALSE(detail.code);
}

TEST_F(Failure, LoginHelpers) {
  // The match ignores case and finds the word anywhere in the prompt, in English or Korean.
  EXPECT_TRUE(is_password_prompt("PASSWORD: "));
  EXPECT_TRUE(is_password_prompt("root@host's password:"));
  EXPECT_TRUE(is_password_prompt("비밀번호:"));
  EXPECT_TRUE(is_password_prompt("암호 입력"));
  EXPECT_FALSE(is_password_prompt("Verification code: "));
  EXPECT_TRUE(wants_keyboard({"publickey", "keyboard-interactive"}));
  EXPECT_FALSE(wants_keyboard({"password"}));

  using orv_store::servers::ServerEntry;
  orv_vault::types::CredentialSecret key_account;
  key_account.kind = orv_vault::types::VaultKind::Key;
  // Steps set on the server win over the kind of the account, and the true in the plan marks them
  // as explicitly chosen.
  const ServerEntry explicit_password(Json::parse(R"({"authSteps": ["password"]})"));
  EXPECT_EQ(login_steps(explicit_password, &key_account),
            (plan::Plan{{plan::AuthStep::Password}, true}));
  // The unknown step is ignored, which leaves no explicit choice. The account's kind decides then,
  // ahead of authMethod, and authMethod counts when there is no account.
  const ServerEntry plain(Json::parse(R"({"authSteps": ["bogus"], "authMethod": "agent"})"));
  EXPECT_EQ(login_steps(plain, &key_account), (plan::Plan{{plan::AuthStep::PublicKey}, false}));
  orv_vault::types::CredentialSecret password_account;
  EXPECT_EQ(login_steps(plain, &password_account), (plan::Plan{{plan::AuthStep::Password}, false}));
  EXPECT_EQ(login_steps(plain, nullptr), (plan::Plan{{plan::AuthStep::Agent}, false}));
}

TEST_F(Failure, TildeExpansion) {
  const char* old_home = std::getenv("HOME");
  // The value is copied at once, because the setenv calls below may invalidate the pointer from
  // getenv.
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", "/home/ops", 1);
  ::setenv("USERPROFILE", "/profile", 1);
  EXPECT_EQ(expand_key_path("~/.ssh/id_ed25519"), "/home/ops/.ssh/id_ed25519");
  // The literal is "~", two backslashes, then keys\id. Separators right after the tilde are
  // dropped and the later backslash stays.
  EXPECT_EQ(expand_key_path("~\\\\keys\\id"), "/home/ops/keys\\id");
  // A name right after the tilde isn't taken as another user's home but as a path below HOME.
  EXPECT_EQ(expand_key_path("~keys/id"), "/home/ops/keys/id");
  EXPECT_EQ(expand_key_path("C:\\keys\\id"), "C:\\keys\\id");
  EXPECT_EQ(expand_key_path("/abs/~id"), "/abs/~id");
  ::setenv("HOME", "", 1);
  // An empty HOME doesn't fall back to USERPROFILE, and the path stays as it was; once HOME is
  // unset, USERPROFILE is used.
  EXPECT_EQ(expand_key_path("~/id"), "~/id");
  ::unsetenv("HOME");
  EXPECT_EQ(expand_key_path("~/id"), "/profile/id");
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(expand_key_path("~/id"), "~/id");
  // If HOME wasn't set before the test, it remains unset, as the test has left it.
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
}

TEST_F(Failure, OpenErrorMessages) {
  EXPECT_EQ(OpenError::failed("It broke.").message(), "It broke.");
  // This is a view, read again after two changes of language, so the text behind it must outlive
  // the temporary error that returned it.
  const std::string_view en = OpenError::cancelled().message();
  EXPECT_EQ(en, "Connection canceled.");
  orv_i18n::set_language("ko");
  EXPECT_EQ(OpenError::cancelled().message(), orv_i18n::Msg("be.ssh.connect.cancelled").render_in("ko"));
  orv_i18n::set_language("en");
  EXPECT_EQ(OpenError::cancelled().message().data(), en.data());  // one kept text per language
}

}  // namespace
}  // namespace orv_ssh::failure
