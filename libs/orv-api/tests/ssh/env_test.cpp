// The connection environment's questions as prompts in the owning window,
// answered through the answer channels' steps, withdrawn by a stop and ended
// by a closed window; notices, progress and the never-ask mark.
#include <gtest/gtest.h>

#include <future>

#include "orv_api/args.hpp"
#include "orv_core/jsjson.hpp"
#include "ssh/fixture.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace sshtest;
using namespace std::chrono_literals;
using orv_api::ssh::ApiEnv;
using orv_ssh::keys::passphrase::Remember;

// Each question leaves as an event recorded by the sink and comes back through an answer step
// under the same requestId, so a test plays the window: ask, wait for the event, answer with its
// id, then read the future. GoogleTest builds a new fixture for each test, so event counts start
// afresh.
class SshEnv : public SshApi {
 protected:
  void SetUp() override {
    Json list = Json::array();
    list.push_back(server("s1", "10.0.0.1", 22));
    open(list);
  }

  // Tests often drop the returned environment at the end of the asking statement while the future
  // is still open, so a question has to outlive the environment that asked it.
  std::shared_ptr<ApiEnv> env(std::optional<std::string> window = "main", std::stop_token stop = {}) {
    return std::make_shared<ApiEnv>(std::move(window), core(), std::move(stop));
  }

  // The newest event of that name once it was emitted.
  apitest::Event await_event(std::string_view name, std::size_t count = 1) {
    // The count is the total of that name since the test began, not the number of new ones. A
    // later question needs the next higher count, or an older event would satisfy the wait and its
    // id would be answered instead.
    EXPECT_TRUE(test_support::eventually([&] { return sink->named(name).size() >= count; })) << name;
    auto events = sink->named(name);
    return events.empty() ? apitest::Event{} : events.back();
  }
  static std::string request_id(const apitest::Event& e) { return e.args.at(0).value("requestId", ""); }

  // Runs an answer channel's step with (id, value).
  orv_api::Reply answer(orv_api::Reply (*step)(orv_api::prompts::Prompts&, const orv_api::Args&),
                        std::string_view channel, const std::string& id, Json value) {
    // The step is called directly on the core's prompts, without a trip through the API's channel
    // dispatch.
    std::vector<Json> values{id, std::move(value)};
    return step(core()->prompts, orv_api::Args(channel, values));
  }

  template <class T>
  static bool ready(std::future<T>& f) {
    // The wait is bounded so that a question nobody ended fails the test here instead of blocking
    // it in get().
    return f.wait_for(10s) == std::future_status::ready;
  }
};

// The previous fingerprint, via and hop stay unset, which is why the first expected body below
// ends after the algorithm.
orv_ssh::records::HostKeyPrompt host_prompt() {
  orv_ssh::records::HostKeyPrompt p;
  p.host = "10.0.0.1";
  p.port = 2222;
  p.fingerprint = "SHA256:new";
  p.algorithm = "ssh-ed25519";
  return p;
}

// The port and the reason are left alone here; the expected body shows port 22 all the same.
orv_ssh::records::PasswordPrompt password_prompt() {
  orv_ssh::records::PasswordPrompt p;
  p.host = "10.0.0.1";
  p.server_id = "s1";
  p.server_name = "web";
  p.user = "root";
  p.message = "Password for root@10.0.0.1";
  return p;
}

TEST_F(SshEnv, HostKeyQuestionCarriesTheChainAndTrustsOnlyTrue) {
  auto plain = env()->ask_host_key(host_prompt());
  auto e = await_event("ssh:hostKeyPrompt");
  EXPECT_EQ(e.window, "main");
  const std::string id = request_id(e);
  EXPECT_EQ(id.size(), 36u);
  // Comparing the compact text pins the key order and the absence of unset optional fields, not
  // just the values.
  EXPECT_EQ(orv_core::jsjson::to_js_compact(e.args.at(0)),
            R"({"requestId":")" + id +
                R"(","host":"10.0.0.1","port":2222,"fingerprint":"SHA256:new","algorithm":"ssh-ed25519"})");
  ASSERT_TRUE(answer(orv_api::ssh::host_key_answer, "ssh:hostKeyAnswer", id, true));
  ASSERT_TRUE(ready(plain));
  EXPECT_TRUE(plain.get());

  auto prompt = host_prompt();
  prompt.previous_fingerprint = "SHA256:old";
  prompt.via = "h1 → h2";
  prompt.hop = orv_ssh::records::Hop{2, 3};
  auto changed = env()->ask_host_key(prompt);
  e = await_event("ssh:hostKeyPrompt", 2);
  // This refers into e, so e must not be assigned again until the checks on body are done.
  const Json& body = e.args.at(0);
  EXPECT_EQ(body["previousFingerprint"], "SHA256:old");
  EXPECT_EQ(body["via"], "h1 → h2");
  EXPECT_EQ(orv_core::jsjson::to_js_compact(body["hop"]), R"({"index":2,"total":3})");
  // The channel reads only JSON true as trust.
  ASSERT_TRUE(answer(orv_api::ssh::host_key_answer, "ssh:hostKeyAnswer", request_id(e), "true"));
  ASSERT_TRUE(ready(changed));
  EXPECT_FALSE(changed.get());

  // And so does the question itself, whatever reaches it.
  auto direct = env()->ask_host_key(host_prompt());
  e = await_event("ssh:hostKeyPrompt", 3);
  // This skips the answer step and hands the text "true" straight to the open question, so the
  // false result comes from the question's own reading of the value.
  core()->prompts.answer(request_id(e), "true");
  ASSERT_TRUE(ready(direct));
  EXPECT_FALSE(direct.get());
}

TEST_F(SshEnv, PasswordAnswersTextOnly) {
  struct Case {
    Json answer;
    std::optional<std::string> password;
  };
  // An empty text is still a password and comes back as an empty string; null and an object both
  // come back as no password.
  const std::vector<Case> cases = {{"pw", "pw"}, {"", ""}, {Json(), std::nullopt}, {Json{{"p", "x"}}, std::nullopt}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto prompt = password_prompt();
    prompt.reason = "externalRejected";
    auto asked = env()->ask_password(prompt);
    // Each round adds one event to the channel, so round i waits for i + 1 of them.
    auto e = await_event("ssh:passwordPrompt", i + 1);
    if (i == 0) {
      EXPECT_EQ(orv_core::jsjson::to_js_compact(e.args.at(0)),
                R"({"requestId":")" + request_id(e) +
                    R"(","host":"10.0.0.1","port":22,"serverId":"s1","serverName":"web","username":"root",)"
                    R"("prompt":"Password for root@10.0.0.1","reason":"externalRejected"})");
    }
    ASSERT_TRUE(answer(orv_api::ssh::password_answer, "ssh:passwordAnswer", request_id(e), cases[i].answer));
    ASSERT_TRUE(ready(asked));
    auto got = asked.get();
    ASSERT_EQ(got.has_value(), cases[i].password.has_value()) << i;
    if (got) { EXPECT_EQ(got->view(), *cases[i].password) << i; }
  }
}

TEST_F(SshEnv, PassphraseAnswerReadsTheRememberMode) {
  struct Case {
    Json answer;
    std::optional<std::string> passphrase;
    Remember remember;
  };
  // Only the texts "vault" and "session" select those modes. "none", the number 3 and a missing
  // key all end as Once. Without a passphrase there is no answer at all, even when remember says
  // "vault", and a bare text is not taken as the passphrase.
  const std::vector<Case> cases = {
      {Json{{"passphrase", "pp"}, {"remember", "vault"}}, "pp", Remember::Vault},
      {Json{{"passphrase", "pp"}, {"remember", "session"}}, "pp", Remember::Session},
      {Json{{"passphrase", "pp"}, {"remember", "none"}}, "pp", Remember::Once},
      {Json{{"passphrase", "pp"}, {"remember", 3}}, "pp", Remember::Once},
      {Json{{"passphrase", "pp"}}, "pp", Remember::Once},
      {Json{{"remember", "vault"}}, std::nullopt, Remember::Once},
      {"pp", std::nullopt, Remember::Once},
      {Json(), std::nullopt, Remember::Once},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The test sets neither the attempt limit nor the remember and store flags; the expected body
    // fixes what the window is told in that case: three attempts, may remember, may not store, not
    // ticked by default.
    orv_ssh::keys::passphrase::PassphrasePrompt prompt;
    prompt.host = "10.0.0.1";
    prompt.username = "root";
    prompt.key_label = "id_ed25519";
    prompt.fingerprint = "SHA256:k";
    prompt.attempt = 2;
    auto asked = env()->ask_passphrase(prompt);
    auto e = await_event("ssh:passphrasePrompt", i + 1);
    if (i == 0) {
      EXPECT_EQ(orv_core::jsjson::to_js_compact(e.args.at(0)),
                R"({"requestId":")" + request_id(e) +
                    R"(","host":"10.0.0.1","username":"root","keyLabel":"id_ed25519","attempt":2,)"
                    R"("maxAttempts":3,"canRemember":true,"canStore":false,"rememberDefault":false,)"
                    R"("fingerprint":"SHA256:k"})");
    }
    ASSERT_TRUE(answer(orv_api::ssh::passphrase_answer, "ssh:passphraseAnswer", request_id(e), cases[i].answer));
    ASSERT_TRUE(ready(asked));
    auto got = asked.get();
    ASSERT_EQ(got.has_value(), cases[i].passphrase.has_value()) << i;
    // The mode is compared only when an answer came back, so the Once in the rows without a
    // passphrase is just a filler.
    if (got) {
      EXPECT_EQ(got->passphrase.view(), *cases[i].passphrase) << i;
      EXPECT_EQ(got->remember, cases[i].remember) << i;
    }
  }
}

TEST_F(SshEnv, ClosedWindowAndStopEndTheQuestions) {
  // Questions of a window that closes end at once; another window's stay.
  auto in_main = env("main")->ask_password(password_prompt());
  // The question has to be open before the window is cancelled, or there would be nothing for the
  // cancel to end.
  await_event("ssh:passwordPrompt", 1);
  auto in_other = env("other")->ask_host_key(host_prompt());
  const auto other_id = request_id(await_event("ssh:hostKeyPrompt", 1));
  core()->prompts.cancel_window("main");
  ASSERT_TRUE(ready(in_main));
  EXPECT_FALSE(in_main.get());
  EXPECT_TRUE(core()->prompts.is_open(other_id));

  // A stop withdraws its questions, which tells the window to drop the dialog.
  std::stop_source stop;
  auto stopped = env("other", stop.get_token())->ask_password(password_prompt());
  const auto stopped_id = request_id(await_event("ssh:passwordPrompt", 2));
  stop.request_stop();
  ASSERT_TRUE(ready(stopped));
  EXPECT_FALSE(stopped.get());
  // The withdrawal travels on the same channel as the question. Two password questions came before
  // it, one in each window, so it is the third event.
  const auto withdrawn = await_event("ssh:passwordPrompt", 3).args.at(0);
  EXPECT_EQ(withdrawn, (Json{{"requestId", stopped_id}, {"withdraw", true}}));
  EXPECT_TRUE(core()->prompts.is_open(other_id));

  // Without a window the question goes to every window.
  auto everywhere = env(std::nullopt)->ask_host_key(host_prompt());
  // The first host key event belongs to the question still open in the other window, so this one
  // is the second.
  auto e = await_event("ssh:hostKeyPrompt", 2);
  EXPECT_FALSE(e.window);
  core()->prompts.cancel_all();
  ASSERT_TRUE(ready(everywhere) && ready(in_other));
  // A host key question that is ended reads as no trust, while an ended password question gives an
  // empty optional.
  EXPECT_FALSE(everywhere.get());
  EXPECT_FALSE(in_other.get());
}

TEST_F(SshEnv, SaveQuestionAndItsAnswerChannel) {
  // The last three flags are update, needsMaster and needsMasterSetup, in the order the expected
  // body shows them.
  orv_ssh::save_offer::SavePrompt prompt{"s1", "web", "10.0.0.1", 22, "root", true, false, true};
  auto saver = env();
  // Unlike the other questions, ask blocks its caller until it is answered or ended, so it runs on
  // its own thread while the test acts as the window.
  auto asked = std::async(std::launch::async, [&] { return saver->ask(prompt); });
  auto e = await_event("vault:savePrompt");
  EXPECT_EQ(orv_core::jsjson::to_js_compact(e.args.at(0)),
            R"({"requestId":")" + request_id(e) +
                R"(","serverId":"s1","serverName":"web","host":"10.0.0.1","port":22,"username":"root",)"
                R"("update":true,"needsMaster":false,"needsMasterSetup":true})");
  // The masterPassword is a number on purpose: it comes back unset, while the valid
  // newMasterPassword beside it is kept.
  ASSERT_TRUE(answer(orv_api::ssh::save_prompt_answer, "vault:savePromptAnswer", request_id(e),
                     Json{{"answer", "save"}, {"newMasterPassword", "m"}, {"masterPassword", 4}}));
  auto got = asked.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->answer, "save");
  EXPECT_FALSE(got->master_password);
  EXPECT_EQ(got->new_master_password->view(), "m");

  // The channel reduces whatever it gets to one of the three answers.
  struct Case {
    Json given;
    Json passed;
  };
  // An unknown word such as "always" becomes "once" and loses its master password; only "save"
  // carries the password on. The bare text "save" is not an object, so it too becomes "once".
  const std::vector<Case> cases = {
      {Json{{"answer", "always"}, {"masterPassword", "m"}}, Json{{"answer", "once"}}},
      {Json{{"answer", "never"}}, Json{{"answer", "never"}}},
      {Json{{"masterPassword", "m"}, {"answer", "save"}}, Json{{"answer", "save"}, {"masterPassword", "m"}}},
      {"save", Json{{"answer", "once"}}},
      {Json(), Json{{"answer", "once"}}},
  };
  for (const auto& c : cases) {
    // The id "q" can serve every round because the question before it has already been answered.
    auto question = core()->prompts.open_in("q", "main", "vault:savePrompt", Json::object());
    ASSERT_TRUE(answer(orv_api::ssh::save_prompt_answer, "vault:savePromptAnswer", "q", c.given));
    EXPECT_EQ(question->wait(std::nullopt), c.passed) << c.given.dump();
  }
  // A request id that is not text is an argument error.
  std::vector<Json> bad{5, true};
  EXPECT_FALSE(orv_api::ssh::host_key_answer(core()->prompts, orv_api::Args("ssh:hostKeyAnswer", bad)));

  // A closed window leaves the offer without an answer.
  auto left = std::async(std::launch::async, [&] { return saver->ask(prompt); });
  // One event came from the first ask, one from each of the five cases opened above and one from
  // this ask, so the wait is for seven.
  await_event("vault:savePrompt", 2 + cases.size());
  core()->prompts.cancel_window("main");
  EXPECT_FALSE(left.get());
}

TEST_F(SshEnv, NoticesProgressAndTheNeverAskMark) {
  auto e = env("main");
  e->notice("c1", orv_ssh::records::NoticeKind::CertExpiresSoon, "3 days");
  e->notice("c1", orv_ssh::records::NoticeKind::AgentForwardBlocked, std::nullopt);
  env(std::nullopt)->progress("c2", orv_ssh::records::ProgressStage::HostKey, std::nullopt);
  e->progress("c1", orv_ssh::records::ProgressStage::External, "bitwarden");
  // There is no waiting here: the test relies on notices and progress having been emitted by the
  // time the calls return.
  const auto notices = sink->named("auth:notice");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].window, "main");
  EXPECT_EQ(orv_core::jsjson::to_js_compact(notices[0].args.at(0)),
            R"({"sessionId":"c1","code":"certExpiresSoon","detail":"3 days"})");
  // An absent detail leaves the key out instead of sending null.
  EXPECT_EQ(orv_core::jsjson::to_js_compact(notices[1].args.at(0)),
            R"({"sessionId":"c1","code":"agentForwardBlocked"})");
  const auto progress = sink->named("connect:progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_FALSE(progress[0].window);
  // Progress is sent as positional arguments, not as one object, so an absent detail shortens the
  // list from three to two.
  EXPECT_EQ(progress[0].args, (std::vector<Json>{"c2", "hostKey"}));
  EXPECT_EQ(progress[1].window, "main");
  EXPECT_EQ(progress[1].args, (std::vector<Json>{"c1", "external", "bitwarden"}));
  // Both checks compare addresses: the environment has to hand out the core's own passphrase store
  // and audit, not copies.
  EXPECT_EQ(e->passphrases(), core().get());
  EXPECT_EQ(&e->audit(), core()->audit.get());

  // Save offers: on when the settings can't be read, off when turned off.
  apitest::write_file(data.path() / "settings.json", "{not json");
  EXPECT_TRUE(e->offer_save_enabled());
  apitest::write_file(data.path() / "settings.json", R"({"vault":{"offerSave":false}})");
  // The same environment gave true a moment ago, so the changed file has to be read again on each
  // call for this to hold.
  EXPECT_FALSE(e->offer_save_enabled());

  // The mark is stored in the server's catalogue entry, and the windows are told with one
  // servers:changed event.
  e->never_ask(entry("s1"));
  EXPECT_EQ(entry("s1").json().value("savePassword", ""), "never");
  ASSERT_EQ(sink->named("servers:changed").size(), 1u);
  ServerEntry deleted(server("deleted", "10.0.0.9", 22));
  // This entry was never in the catalogue. Marking it must neither announce a change nor add it,
  // so the event count stays at one and the lookup still finds nothing.
  e->never_ask(deleted);
  EXPECT_EQ(sink->named("servers:changed").size(), 1u);
  EXPECT_FALSE(inner->server_entry("deleted"));
}

TEST_F(SshEnv, SaveOfferFollowsATypedPasswordOnly) {
  const auto with_typed = [](bool external_used) {
    orv_ssh::records::OpenedClient facts;
    facts.method = "password";
    facts.user = "root";
    facts.typed_password = orv_vault::SecretString("typed");
    facts.external_used = external_used;
    return facts;
  };
  // A password manager's login and a typed password with no offer to make
  // start nothing; they return before any question could open.
  auto external = with_typed(true);
  inner->offer_save(entry("s1"), external, "main", orv_api::ssh::PlanNone{});
  auto linked = with_typed(false);
  // Here the facts alone would allow an offer, since the password was typed and no manager was
  // used; the external plan is what rules it out.
  inner->offer_save(entry("s1"), linked, "main", orv_api::ssh::PlanExternal{});
  orv_ssh::records::OpenedClient untyped;
  inner->offer_save(entry("s1"), untyped, "main", orv_api::ssh::PlanNone{});

  auto typed = with_typed(false);
  // The call has to return before the question is answered, because the answer is given further
  // down on this same thread.
  inner->offer_save(entry("s1"), typed, "main", orv_api::ssh::PlanNone{});
  auto e = await_event("vault:savePrompt");
  EXPECT_EQ(e.window, "main");
  EXPECT_EQ(e.args.at(0)["serverId"], "s1");
  ASSERT_TRUE(answer(orv_api::ssh::save_prompt_answer, "vault:savePromptAnswer", request_id(e),
                     Json{{"answer", "save"}}));
  // Saving goes on in the background after the answer, so the vault is polled. The account is
  // looked up under "root", the user in the login facts; the catalogue entry names no user.
  EXPECT_TRUE(test_support::eventually([&] { return core()->vault->find_for("s1", "root").has_value(); }));
  // Counting at the end also covers the three earlier calls: a prompt from one of them would make
  // this more than one.
  EXPECT_EQ(sink->named("vault:savePrompt").size(), 1u);
}

}  // namespace
