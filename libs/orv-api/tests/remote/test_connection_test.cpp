// The connection test against real TigerVNC servers (security None, VNC
// authentication, VeNCrypt with a certificate), FreeRDP's shadow server
// (NLA and TLS only) and a silent listener, and the RDP refusals that come
// before any traffic.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "orv-rdp/tests/shadow.hpp"
#include "orv-vnc/tests/xvnc.hpp"
#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/remote/conn_test.hpp"
#include "orv_api/remote/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/known_hosts.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using orv_core::Json;
using orv_store::servers::ServerEntry;

// Runs connection tests against an opened Api in a temporary directory. The service gets empty
// Drivers, because test_connection is called on it directly and no session is started. The sink
// and the audit keep what was sent and written, so a test can show that nobody was asked and
// nothing was recorded.
class RemoteConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    auto opened = orv_api::Api::open_with(dir.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    svc = std::make_shared<orv_api::remote::RemoteService>(api->core(), nullptr, orv_api::remote::Drivers{});
  }
  // Sessions are closed before the Api whose core the service uses is shut down. The null checks
  // matter when SetUp stops at its assertion: TearDown runs all the same.
  void TearDown() override {
    if (svc) svc->close_all("app-exit");
    if (api) api->shutdown();
  }
  // Keys in extra are set on top of the basic entry, replacing a key of the same name as a whole;
  // nested objects are not merged.
  static ServerEntry entry(const char* protocol, std::uint16_t port, Json extra = Json::object()) {
    Json e{{"id", "x"}, {"name", "Desk"}, {"host", "127.0.0.1"}, {"port", port}, {"protocol", protocol}};
    for (auto& [k, v] : extra.items()) e[k] = v;
    return ServerEntry(e);
  }
  // Runs one connection test on the Api's own event loop and blocks the calling thread for its
  // result. A password of nullopt means that none was given, which is different from an empty one.
  Json test(const ServerEntry& e, std::optional<std::string> password, orv_api::policy::RemotePolicy rules = {}) {
    // Shared with the detached coroutine, so the promise exists for as long as either side needs
    // it.
    auto done = std::make_shared<std::promise<Json>>();
    auto result = done->get_future();
    std::optional<orv_vault::SecretString> secret;
    if (password) secret.emplace(*password);
    auto work = orv_api::remote::test_connection(svc->inner(), rules, e, std::move(secret), e.protocol() == "rdp");
    // The lambda takes over the prepared work and is mutable because awaiting it moves it out
    // again.
    asio::co_spawn(
        api->core()->runtime->io(),
        [done, work = std::move(work)]() mutable -> asio::awaitable<void> { done->set_value(co_await std::move(work)); },
        asio::detached);
    EXPECT_EQ(result.wait_for(90s), std::future_status::ready);
    return result.get();
  }
  // Counts password and host key prompts together; a connection test must answer without either.
  std::size_t questions() const {
    return sink->named("ssh:passwordPrompt").size() + sink->named("ssh:hostKeyPrompt").size();
  }

  // Members are destroyed in reverse order: the service first, then the Api, and the directory
  // they work in last.
  apitest::TempDir dir{"remote-test"};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
  std::shared_ptr<orv_api::remote::RemoteService> svc;
};

TEST_F(RemoteConnTest, VncOutcomesWithoutAsking) {
  vnc_test::Xvnc open({"None", std::nullopt, false});
  vnc_test::Xvnc locked({"VncAuth", std::string("right-pw"), false});
  ASSERT_TRUE(open.up() && locked.up());

  // Comparing the whole object also proves that no other key is there, such as a certificate
  // fingerprint for a connection without TLS.
  EXPECT_EQ(test(entry("vnc", open.port()), std::nullopt), (Json{{"ok", true}, {"tls", false}, {"security", "none"}}));
  EXPECT_EQ(test(entry("vnc", locked.port()), "right-pw"),
            (Json{{"ok", true}, {"tls", false}, {"security", "vncAuth"}}));
  const Json missing = test(entry("vnc", locked.port()), std::nullopt);
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["code"], "needsPassword");
  const Json wrong = test(entry("vnc", locked.port()), "wrong-pw");
  EXPECT_EQ(wrong["code"], "authFailed");
  // The message is shown to the user, so the password that was tried must not be repeated in it.
  EXPECT_EQ(wrong["message"].get<std::string>().find("wrong-pw"), std::string::npos);
  EXPECT_EQ(questions(), 0u);
  // Neither successes nor failures of a connection test leave a "remote." record; those belong to
  // real sessions.
  for (const auto& r : audit->records()) EXPECT_FALSE(r.event.starts_with("remote.")) << r.event;

  orv_api::policy::RemotePolicy closed;
  // The server is up and would accept, so the refusal comes from the policy alone. It carries a
  // code and no message.
  closed.allow_vnc = false;
  EXPECT_EQ(test(entry("vnc", open.port()), std::nullopt, closed), (Json{{"ok", false}, {"code", "policy"}}));
}

TEST_F(RemoteConnTest, CertificatesArePinnedNeverAndConfirmedBeforeAPassword) {
  vnc_test::Xvnc plain({"X509None", std::nullopt, true});
  vnc_test::Xvnc secured({"X509Vnc", std::string("right-pw"), true});
  ASSERT_TRUE(plain.up() && secured.up()) << plain.log() << secured.log();

  // No password travels: an unpinned certificate is fine and stays unpinned.
  const Json first = test(entry("vnc", plain.port()), std::nullopt);
  EXPECT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["tls"], true);
  ASSERT_TRUE(first.contains("certFp"));
  EXPECT_TRUE(first["certFp"].get<std::string>().starts_with("SHA256:"));
  // A successful test doesn't pin the certificate it saw; confirming it is left to a real
  // connection.
  EXPECT_TRUE(api->core()->known_hosts.lock()->list().empty());

  // A password would travel inside a certificate nobody confirmed: stop.
  const Json unconfirmed = test(entry("vnc", secured.port()), "right-pw");
  EXPECT_EQ(unconfirmed["ok"], false);
  EXPECT_EQ(unconfirmed["code"], "certRejected");
  EXPECT_EQ(unconfirmed["message"],
            "The server certificate has not been confirmed yet. Connect once and confirm it, then test again.");
  EXPECT_TRUE(unconfirmed.contains("certFp"));

  // Another certificate pinned for that address: changed, with the new one shown.
  std::array<std::uint8_t, 32> other{};
  other.fill(7);
  // Pins are kept by kind, host and port. With a pin in place the outcome changes from "not
  // confirmed yet" to "does not match", though the code is the same.
  ASSERT_TRUE(api->core()->known_hosts.lock()->trust_pinned("vnc-tls", "127.0.0.1", secured.port(), other));
  const Json changed = test(entry("vnc", secured.port()), "right-pw");
  EXPECT_EQ(changed["code"], "certRejected");
  EXPECT_EQ(changed["message"], "The server certificate does not match the saved fingerprint.");
  // The fingerprint reported is that of the certificate the server presented, the same as before,
  // and not the pinned one.
  EXPECT_EQ(changed["certFp"], unconfirmed["certFp"]);
  EXPECT_EQ(questions(), 0u);
}

TEST_F(RemoteConnTest, RdpRefusalsComeBeforeAnyTraffic) {
  // Nothing listens there: a refusal that reached the network would be "io".
  const std::uint16_t port = test_support::free_port();
  // A password is supplied, so the refusal can only be about the security setting; it comes with
  // its own code instead of "io".
  EXPECT_EQ(test(entry("rdp", port, {{"username", "ann"}, {"rdp", {{"security", "rdp"}}}}), "pw"),
            (Json{{"ok", false},
                  {"code", "unsupported"},
                  {"message", "Connections without encryption (standard RDP security) are not supported."}}));
  // Both modes need a password for the named user, and "auto" is not tried without one.
  for (const char* security : {"nla", "auto"}) {
    SCOPED_TRACE(security);
    const Json r = test(entry("rdp", port, {{"username", "ann"}, {"rdp", {{"security", security}}}}), std::nullopt);
    EXPECT_EQ(r["code"], "needsPassword");
    EXPECT_EQ(r["message"], "A password is required. Enter or save it, then test again.");
  }
  // TLS only with no user name logs on at the server's own screen: it dials.
  const Json tls = test(entry("rdp", port, {{"rdp", {{"security", "tls"}}}}), std::nullopt);
  EXPECT_EQ(tls["code"], "io");
  orv_api::policy::RemotePolicy closed;
  closed.allow_rdp = false;
  EXPECT_EQ(test(entry("rdp", port, {{"username", "ann"}}), "pw", closed), (Json{{"ok", false}, {"code", "policy"}}));
}

TEST_F(RemoteConnTest, RdpAgainstARealServer) {
  rdp_test::Shadow nla(rdp_test::Shadow::Security::Nla);
  rdp_test::Shadow tls(rdp_test::Shadow::Security::Tls);
  ASSERT_TRUE(nla.up() && tls.up()) << nla.log() << tls.log();
  const auto fp = nla.fingerprint();
  ASSERT_TRUE(fp);
  // The store pins the raw digest, while results show it as text, so the expected text is derived
  // from the same digest.
  const std::string shown = orv_store::known_hosts::tls_fingerprint(*fp);
  const auto account = entry("rdp", nla.port(), {{"username", rdp_test::kUser}, {"rdp", {{"security", "nla"}}}});

  // The password would go inside a certificate nobody confirmed: it stops
  // at the certificate, before the password is sent.
  const Json unconfirmed = test(account, rdp_test::kPassword);
  EXPECT_EQ(unconfirmed, (Json{{"ok", false},
                               {"code", "certRejected"},
                               {"message", "The server certificate has not been confirmed yet. Connect once and "
                                           "confirm it, then test again."},
                               {"certFp", shown}}));

  // This pin is the one thing that changes between the refused test above and the successful one
  // below; the account and the password are the same.
  ASSERT_TRUE(api->core()->known_hosts.lock()->trust_pinned("rdp-tls", "127.0.0.1", nla.port(), *fp));
  EXPECT_EQ(test(account, rdp_test::kPassword),
            (Json{{"ok", true}, {"nla", true}, {"tls", true}, {"certFp", shown}}));
  // With the certificate pinned, the wrong password gets as far as the server, which makes this
  // "authFailed" and not "certRejected".
  const Json wrong = test(account, "not-the-password");
  EXPECT_EQ(wrong["ok"], false);
  EXPECT_EQ(wrong["code"], "authFailed");
  EXPECT_EQ(wrong["message"].get<std::string>().find("not-the-password"), std::string::npos);

  // No user name on TLS only: no password travels, so an unpinned
  // certificate is fine and stays unpinned.
  const Json logon_screen = test(entry("rdp", tls.port(), {{"rdp", {{"security", "tls"}}}}), std::nullopt);
  EXPECT_EQ(logon_screen["ok"], true) << logon_screen.dump() << tls.log();
  EXPECT_EQ(logon_screen["nla"], false);
  // The one entry is the pin set by this test for the NLA server; the visit to the TLS server
  // added none.
  EXPECT_EQ(api->core()->known_hosts.lock()->list().size(), 1u);

  EXPECT_EQ(questions(), 0u);
  for (const auto& r : audit->records()) EXPECT_FALSE(r.event.starts_with("remote.")) << r.event;
}

TEST_F(RemoteConnTest, ASilentServerSpendsTheBudget) {
  // The listener never calls accept(). The system still completes the TCP connection from the
  // backlog, so the client connects and then waits for a greeting that doesn't come.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, which lets the system choose a free one; getsockname()
  // below reads it back for the entry.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const Json r = test(entry("vnc", ntohs(addr.sin_port)), std::nullopt);
  ::close(listener);
  // The setup ends by itself with "io" inside the 90 seconds the helper waits. The message tells
  // this case from a refused connection, which has the same code.
  EXPECT_EQ(r["code"], "io");
  EXPECT_NE(r["message"].get<std::string>().find("The server did not answer during setup."), std::string::npos)
      << r.dump();
}

}  // namespace
