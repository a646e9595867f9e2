// The VNC driver against a real TigerVNC server: the steps and audit of a
// connection, the stored password and its rejection (cleared, then asked
// once with "rejected"), and a policy that closes VNC after the gate.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "orv-vnc/tests/xvnc.hpp"
#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/remote/service.hpp"
#include "orv_api/remote/vnc_driver.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using orv_api::remote::State;
using orv_core::Json;

// Rules a test can change while a session runs.
class Rules final : public orv_api::policy::RemoteRules {
 public:
  orv_api::policy::RemotePolicy remote_rules() const override {
    // The rules are handed out as a copy made under the lock, so a later `set` does not change
    // what a caller already holds.
    std::lock_guard lock(mu);
    return rules;
  }
  void set(orv_api::policy::RemotePolicy r) {
    std::lock_guard lock(mu);
    rules = r;
  }

 private:
  mutable std::mutex mu;
  orv_api::policy::RemotePolicy rules;
};

class RemoteVncDriver : public ::testing::Test {
 protected:
  // The catalogue is written before the back end opens, so entry "v" is there when it is loaded.
  // The tests drive a service of their own on the back end's core, because that one takes the
  // test's rules. English is set since a test compares a whole message. A failed ASSERT in here
  // leaves this function, not the test that called it.
  void start(const vnc_test::Xvnc& server) {
    ASSERT_TRUE(server.up()) << server.log();
    orv_i18n::set_language("en");
    Json list = Json::array({Json{{"id", "v"}, {"name", "Desk"}, {"host", "127.0.0.1"}, {"port", server.port()},
                                  {"protocol", "vnc"}, {"groupId", nullptr}, {"order", 0}}});
    apitest::write_file(dir.path() / "servers.json", Json{{"version", 1}, {"groups", Json::array()}, {"servers", list}}.dump());
    auto opened = orv_api::Api::open_with(dir.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    svc = std::make_shared<orv_api::remote::RemoteService>(api->core(), nullptr, orv_api::remote::drivers(rules));
  }
  // Sessions end before the back end they run on is shut down. The null checks cover a `start`
  // that stopped half way.
  void TearDown() override {
    if (svc) svc->close_all("app-exit");
    if (api) api->shutdown();
  }
  // Returns the session id, or an empty string after recording a failure. The reply has two
  // layers: no value when the service does not claim the channel, and an error inside when it
  // refuses. An id does not mean connected yet; tests follow the session with `reaches`.
  std::string connect() {
    const std::vector<Json> values{Json{{"serverId", "v"}}};
    const orv_api::Args args("remote:connect", values);
    auto r = svc->call("w1", "remote:connect", args);
    EXPECT_TRUE(r && *r) << (r && !*r ? r->error().message : "unclaimed");
    return r && *r ? (**r)["sessionId"].get<std::string>() : "";
  }
  // Polls for up to 60 seconds and takes the session's lock for each look, as the driver changes
  // the state on another thread. A state that comes and goes between two looks is missed, so ask
  // for one that lasts, such as `Connected` or `Failed`.
  bool reaches(const std::string& id, State want) {
    return apitest_eventually([&] {
      auto s = svc->inner()->session(id);
      if (!s) return false;
      std::lock_guard lock(s->mu);
      return s->st.state == want;
    });
  }
  static bool apitest_eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // Plays the viewer's side of our own greeting (RFB 3.8, security None) on
  // the session's viewer end, once it is there.
  void greet_as_viewer(const std::string& id) {
    // Copied out under the session's lock; the shared pointer then keeps the viewer end alive for
    // the coroutine without that lock.
    std::shared_ptr<orv_vnc::bridge::ViewEnd> view;
    ASSERT_TRUE(apitest_eventually([&] {
      auto s = svc->inner()->session(id);
      if (!s) return false;
      std::lock_guard lock(s->mu);
      view = s->st.view;
      return view != nullptr;
    }));
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    auto play = [view, done]() -> asio::awaitable<void> {
      std::vector<std::uint8_t> got;
      // Waits until `got` holds `n` bytes in total, not `n` more: `take(13)` after `take(12)`
      // reads a single byte. It never asks for more than is missing, so bytes after the greeting
      // stay in the stream.
      const auto take = [&](std::size_t n) -> asio::awaitable<bool> {
        std::array<std::uint8_t, 64> buf{};
        while (got.size() < n) {
          auto r = co_await view->read_chunk(std::span(buf).first(std::min<std::size_t>(64, n - got.size())));
          if (!r || *r == 0) co_return false;
          got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*r));
        }
        co_return true;
      };
      const std::string version = "RFB 003.008\n";
      // The version line is 12 bytes long. The byte after it, `got[12]`, says how many security
      // types follow, and a four-byte result closes the exchange. With one type the totals are 12,
      // 13, 14 and 18.
      if (!co_await take(12)) co_return done->set_value("no greeting");
      co_await view->write_all(std::span(reinterpret_cast<const std::uint8_t*>(version.data()), 12));
      if (!co_await take(13)) co_return done->set_value("no security types");
      const std::uint8_t count = got[12];
      if (!co_await take(13 + count)) co_return done->set_value("short types");
      // In RFB, security type 1 is None, so no password exchange comes between this choice and the
      // result.
      const std::uint8_t none = 1;
      co_await view->write_all(std::span(&none, 1));
      if (!co_await take(17 + count)) co_return done->set_value("no result");
      done->set_value("ok");
    };
    // Runs on the API's network runtime while the test thread waits below, with a limit in case
    // the exchange stalls.
    asio::co_spawn(api->core()->runtime->io(), play, asio::detached);
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(result.get(), "ok");
  }
  // The first record's detail, once written: the state can be seen a moment
  // before the driver's audit record of it.
  std::optional<Json> detail_of(std::string_view event) const {
    // Stays empty when no such record with a detail came within 60 seconds, so callers assert on
    // it before reading.
    std::optional<Json> found;
    apitest_eventually([&] {
      for (const auto& r : audit->named(event)) {
        if (!r.fields.detail) continue;
        found = *r.fields.detail;
        return true;
      }
      return false;
    });
    return found;
  }
  // Answers the next open password question; its payload.
  Json answer_password(Json value) {
    // The sink keeps all events since the start, so old questions turn up on each look.
    // Withdrawals, questions answered here before and those no longer open are passed over. An
    // empty payload means that none came in time.
    Json payload;
    EXPECT_TRUE(apitest_eventually([&] {
      for (const auto& e : sink->named("ssh:passwordPrompt")) {
        const Json& p = e.args.at(0);
        if (p.contains("withdraw")) continue;
        const std::string rid = p["requestId"].get<std::string>();
        if (answered.contains(rid) || !api->core()->prompts.is_open(rid)) continue;
        answered.insert(rid);
        payload = p;
        api->core()->prompts.answer(rid, value);
        return true;
      }
      return false;
    }));
    return payload;
  }
  // The vault gets its master password first and can then save. No user name is set, so the input
  // has to allow an empty one. The account is tied to server "v", the one `connect` uses.
  void store_password(const std::string& password) {
    orv_vault::types::VaultAccountInput in;
    in.server_id = "v";
    in.kind = orv_vault::types::VaultKind::Password;
    in.allow_empty_username = true;
    in.secret = orv_vault::SecretString(password);
    ASSERT_TRUE(api->call_from("main", "vault:setMaster", {nullptr, "correct horse battery"}));
    ASSERT_TRUE(api->core()->vault->save(std::move(in)));
  }

  // Members are destroyed in reverse order: the service goes before the back end, and the folder
  // both use goes last.
  apitest::TempDir dir{"remote-vnc"};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<Rules> rules = std::make_shared<Rules>();
  std::shared_ptr<orv_api::Api> api;
  std::shared_ptr<orv_api::remote::RemoteService> svc;
  std::set<std::string> answered;
};

TEST_F(RemoteVncDriver, ConnectsWithoutSecurityAndAuditsTheSteps) {
  vnc_test::Xvnc server({"None", std::nullopt, false});
  start(server);
  const auto id = connect();
  greet_as_viewer(id);
  ASSERT_TRUE(reaches(id, State::Connected)) << server.log();
  const auto ok = detail_of("remote.connect.ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["protocol"], "vnc");
  EXPECT_EQ((*ok)["purpose"], "connect");
  EXPECT_EQ((*ok)["security"], "none");
  EXPECT_EQ((*ok)["encrypted"], false);
  EXPECT_EQ((*ok)["tls"], false);
  // One try gives one "security" step; compare the list after a rejected password below.
  EXPECT_EQ((*ok)["steps"], Json::array({"connecting", "security", "authenticating"}));
  EXPECT_FALSE(ok->contains("certFp"));
  const auto startd = detail_of("remote.connect.start");
  ASSERT_TRUE(startd);
  EXPECT_EQ(*startd, (Json{{"protocol", "vnc"}, {"purpose", "connect"}}));
}

// The stored password is tried first without a question. Its rejection opens the prompt, with
// "rejected" as the reason, and the typed one then gets in.
TEST_F(RemoteVncDriver, RejectedStoredPasswordIsClearedAndAskedOnce) {
  vnc_test::Xvnc server({"VncAuth", std::string("right-pw"), false});
  start(server);
  store_password("wrong-pw");
  const auto id = connect();
  const Json asked = answer_password("right-pw");
  EXPECT_EQ(asked["kind"], "vnc");
  EXPECT_EQ(asked["reason"], "rejected");
  greet_as_viewer(id);
  ASSERT_TRUE(reaches(id, State::Connected)) << server.log();
  const auto ok = detail_of("remote.connect.ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["security"], "vncAuth");
  // "security" appears twice because the connection was tried with two passwords.
  EXPECT_EQ((*ok)["steps"], Json::array({"connecting", "security", "security", "authenticating"}));
  // The accepted password is the one remembered now.
  auto s = svc->inner()->session(id);
  // Held until the test body ends, which is before TearDown closes the session.
  std::lock_guard lock(s->mu);
  ASSERT_TRUE(s->st.password);
  EXPECT_EQ(s->st.password->view(), "right-pw");
}

// With nothing stored, the question comes first and so carries no reason. A wrong answer then ends
// the session, unlike a wrong stored password, which leads to a question.
TEST_F(RemoteVncDriver, TypedPasswordRejectedFailsWithoutASecondQuestion) {
  vnc_test::Xvnc server({"VncAuth", std::string("right-pw"), false});
  start(server);
  const auto id = connect();
  const Json asked = answer_password("nope");
  EXPECT_FALSE(asked.contains("reason"));
  ASSERT_TRUE(reaches(id, State::Failed));
  auto s = svc->inner()->session(id);
  {
    std::lock_guard lock(s->mu);
    EXPECT_EQ(s->st.code, "authFailed");
  }
  std::size_t questions = 0;
  // Withdrawals arrive under the same event name and do not count as questions.
  for (const auto& e : sink->named("ssh:passwordPrompt")) questions += e.args.at(0).contains("withdraw") ? 0 : 1;
  EXPECT_EQ(questions, 1u);
  EXPECT_TRUE(audit->named("remote.connect.ok").empty());
}

TEST_F(RemoteVncDriver, PolicyClosedBeforeTheDriverPlansIsAuditedAsBlocked) {
  vnc_test::Xvnc server({"None", std::nullopt, false});
  start(server);
  // The gate lets the connect through; the driver's own plan refuses.
  std::atomic<int> reads{0};
  // The first read gets the default policy, and later ones get VNC switched off: `n_++` yields 0,
  // then 1. The count sits behind a reference because `remote_rules` is const, and is atomic as
  // reads may come from different threads.
  class Flip final : public orv_api::policy::RemoteRules {
   public:
    explicit Flip(std::atomic<int>& n) : n_(n) {}
    orv_api::policy::RemotePolicy remote_rules() const override {
      orv_api::policy::RemotePolicy r;
      if (n_++ > 0) r.allow_vnc = false;
      return r;
    }

   private:
    std::atomic<int>& n_;
  };
  // Replaces the service from `start`, whose rules allow VNC throughout. The back end and its
  // catalogue stay.
  svc->close_all("test");
  svc = std::make_shared<orv_api::remote::RemoteService>(api->core(), nullptr,
                                                         orv_api::remote::drivers(std::make_shared<Flip>(reads)));
  const auto id = connect();
  ASSERT_TRUE(reaches(id, State::Failed));
  // The refusal shows in two places: the audit names the rule, and the session carries the code
  // and the text for the user.
  const auto blocked = detail_of("remote.blocked");
  ASSERT_TRUE(blocked);
  EXPECT_EQ((*blocked)["rule"], "allowVnc");
  auto s = svc->inner()->session(id);
  std::lock_guard lock(s->mu);
  EXPECT_EQ(s->st.code, "policy");
  EXPECT_EQ(s->st.message, "Admin policy does not allow VNC connections.");
}

}  // namespace
