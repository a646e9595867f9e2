/*
 * Runs the offer to save a login password against a real vault with an in-memory store and a
 * scripted user. A test queues the user's answers, calls offer_save_password and then compares
 * three things: the prompts shown, the audit events in order, and what the vault holds. The
 * fixture's vault starts without a master password, so tests that need one set it first and lock
 * the vault where the locked case matters. One test calls decide_save_offer directly for the
 * reasons not to ask.
 */
#include "orv_ssh/save_offer.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <future>

#include "audit_recorder.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vault_testing/memory_backend.hpp"
#include "test_support/scratch.hpp"

namespace orv_ssh::save_offer {
namespace {

using orv_core::Json;
using orv_store::servers::ServerEntry;
using orv_vault::types::VaultKind;

// Plays the user and the settings. The vault pointer is borrowed and starts null, so it must be
// set before an offer is made.
struct Deps : SaveOfferDeps {
  orv_vault::vault::Vault* v = nullptr;
  bool enabled = true;
  bool local = true;
  // Taken from the front, one for each prompt. An empty queue stands for a user who does not
  // answer, which the audit calls timeout.
  std::deque<std::optional<SaveAnswer>> answers;
  std::vector<SavePrompt> prompts;
  int never = 0;
  // Runs after the prompt is recorded and before an answer is taken, so a test can hold an offer
  // open in the middle.
  std::function<void()> on_ask;
  testing::AuditRecorder recorder;

  orv_vault::vault::Vault& vault() override { return *v; }
  bool offer_save_enabled() override { return enabled; }
  bool local_save_allowed() override { return local; }
  std::optional<SaveAnswer> ask(const SavePrompt& prompt) override {
    prompts.push_back(prompt);
    if (on_ask) on_ask();
    if (answers.empty()) return std::nullopt;
    auto a = std::move(answers.front());
    answers.pop_front();
    return a;
  }
  void never_ask(const ServerEntry&) override { ++never; }
  orv_core::audit::Audit& audit() override { return recorder; }

  // Each event becomes its name, a colon and its detail as JSON. The detail is dereferenced
  // unchecked, so this suits only events that carry one.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : recorder.events()) out.push_back(e.name + ":" + e.fields.detail->dump());
    return out;
  }
};

// Without arguments the user agrees but gives no master password. The first argument unlocks an
// existing vault, the second sets a master password up for the first time.
SaveAnswer save(std::optional<std::string> master = {}, std::optional<std::string> fresh = {}) {
  SaveAnswer a{"save", {}, {}};
  if (master) a.master_password = orv_vault::SecretString(*master);
  if (fresh) a.new_master_password = orv_vault::SecretString(*fresh);
  return a;
}

class SaveOffer : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    orv_vault::vault::VaultOptions o;
    o.path = dir / "vault.json";
    o.store = orv_vault::fakes::memory_store();
    o.kdf = orv_vault::vault::KdfCost{1024, 8, 1};
    vault = std::make_unique<orv_vault::vault::Vault>(std::move(o));
    vault->load();
    deps.v = vault.get();
  }

  // The missing first argument says that there is no current master password. The vault is
  // unlocked afterwards. A failed ASSERT here leaves only this helper, and the test goes on.
  void with_master(const std::string& master = "correct horse battery") {
    ASSERT_TRUE(vault->set_master_password(std::nullopt, master));
  }
  // Stores straight into the vault for the fixture's server s1, past the offer, so no prompt or
  // audit event comes from it.
  void store_password(const std::string& user, const std::string& password) {
    orv_vault::types::VaultAccountInput in;
    in.server_id = "s1";
    in.username = user;
    in.kind = VaultKind::Password;
    in.secret = orv_vault::SecretString(password);
    ASSERT_TRUE(vault->save(std::move(in)));
  }

  // Members are destroyed in reverse order: deps with its borrowed pointer first, then the vault,
  // and last the directory that holds its path.
  test_support::ScratchDir dir;
  std::unique_ptr<orv_vault::vault::Vault> vault;
  Deps deps;
  ServerEntry server{Json::parse(R"({"id":"s1","name":"Web","host":"web.local","port":2200})")};
};

TEST_F(SaveOffer, SetsUpTheMasterPasswordAndSaves) {
  // The first answer lacks the new master password that this vault needs, so the user is asked
  // once more.
  deps.answers = {save(), save({}, "a fine new master")};
  offer_save_password(deps, server, "ops", "pw1");
  ASSERT_EQ(deps.prompts.size(), 2u);
  // With no master password set yet, only the last of the three flags is true.
  EXPECT_EQ(deps.prompts[0], (SavePrompt{"s1", "Web", "web.local", 2200, "ops", false, false, true}));
  EXPECT_EQ(deps.prompts[1], deps.prompts[0]);  // the second looks exactly like the first
  const auto events = deps.names();
  // The first, incomplete answer leaves no event. Setting the master password comes before the
  // answer, and the saved account comes last.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], R"(vault.master.set:{"reason":"first-set"})");
  EXPECT_EQ(events[1], R"(vault.savePrompt:{"answer":"save","update":false})");
  // The account's id differs on each run, so only the text around it is compared.
  EXPECT_TRUE(events[2].starts_with(R"(vault.account.save:{"id":")"));
  EXPECT_TRUE(events[2].ends_with(
      R"("serverId":"s1","username":"ops","kind":"password","via":"connect-prompt","updated":false})"));
  EXPECT_EQ(deps.recorder.events()[2].fields.server->dump(),
            R"({"id":"s1","name":"Web","host":"web.local","port":2200})");
  // The user name appears in the detail only. The event's own user field stays empty.
  EXPECT_FALSE(deps.recorder.events()[2].fields.user);
  const auto account = vault->find_for("s1", "ops");
  ASSERT_TRUE(account);
  EXPECT_EQ(vault->get_secret(account->id)->password->view(), "pw1");
  // The mark that an offer is running for this server and user must be gone, or later offers for
  // them would be skipped.
  EXPECT_TRUE(in_flight().keys.empty());
}

TEST_F(SaveOffer, WithoutAMasterPasswordTwiceTheFailureIsAudited) {
  // Two incomplete answers use up both tries. They end in a single warning that holds the answer
  // and the reason, and nothing is stored.
  deps.answers = {save(), save()};
  offer_save_password(deps, server, "ops", "pw1");
  EXPECT_EQ(deps.prompts.size(), 2u);
  ASSERT_EQ(deps.names().size(), 1u);
  EXPECT_EQ(deps.names()[0],
            R"(vault.savePrompt:{"answer":"save","update":false,"ok":false,"reason":"Enter a master password."})");
  EXPECT_EQ(deps.recorder.events()[0].level, orv_core::audit::Level::Warn);
  EXPECT_FALSE(vault->find_for("s1", "ops"));
}

TEST_F(SaveOffer, LockedVaultTakesTheMasterPasswordWithOneRetry) {
  with_master();
  vault->lock();
  deps.answers = {save("wrong one"), save("correct horse battery")};
  offer_save_password(deps, server, "ops", "pw1");
  ASSERT_EQ(deps.prompts.size(), 2u);
  EXPECT_TRUE(deps.prompts[0].needs_master);
  EXPECT_FALSE(deps.prompts[0].needs_master_setup);
  // One event for the answer and one for the saved account. The wrong first try is not recorded by
  // itself.
  ASSERT_EQ(deps.names().size(), 2u);
  EXPECT_TRUE(vault->find_for("s1", "ops"));

  vault->lock();
  deps.prompts.clear();
  // A second wrong password ends the offer. The vault stays locked, and the event carries the
  // reason of the failure.
  deps.answers = {save("wrong one"), save("still wrong")};
  offer_save_password(deps, server, "other", "pw2");
  EXPECT_EQ(deps.prompts.size(), 2u);
  EXPECT_EQ(deps.names().back(),
            R"(vault.savePrompt:{"answer":"save","update":false,"ok":false,"reason":"The master password is incorrect."})");
  EXPECT_FALSE(vault->status().unlocked);
}

TEST_F(SaveOffer, UnchangedPasswordsAreNotOfferedWhileTheVaultCanTell) {
  with_master();
  store_password("ops", "same");
  // The vault is unlocked, so the typed password can be compared with the stored one, and equal
  // ones need no prompt.
  offer_save_password(deps, server, "ops", "same");
  EXPECT_TRUE(deps.prompts.empty());

  deps.answers = {save()};
  offer_save_password(deps, server, "ops", "changed");
  ASSERT_EQ(deps.prompts.size(), 1u);
  EXPECT_TRUE(deps.prompts[0].update);
  EXPECT_TRUE(deps.names().back().ends_with(R"("updated":true})"));
  EXPECT_EQ(vault->get_secret(vault->find_for("s1", "ops")->id)->password->view(), "changed");

  vault->lock();  // the stored password cannot be read now
  deps.prompts.clear();
  // The password is the stored one again, but a locked vault cannot compare it, so the user is
  // asked. The only queued answer was used above, hence the timeout.
  offer_save_password(deps, server, "ops", "changed");
  ASSERT_EQ(deps.prompts.size(), 1u);
  EXPECT_TRUE(deps.prompts[0].update);
  EXPECT_EQ(deps.names().back(), R"(vault.savePrompt:{"answer":"timeout","update":true})");
}

TEST_F(SaveOffer, OnceNeverAndNoAnswer) {
  with_master();
  // The third answer is none of the known words and is treated like no answer at all.
  deps.answers = {SaveAnswer{"once", {}, {}}, SaveAnswer{"never", {}, {}}, SaveAnswer{"later", {}, {}}};
  offer_save_password(deps, server, "ops", "pw");
  offer_save_password(deps, server, "ops", "pw");
  offer_save_password(deps, server, "ops", "pw");
  EXPECT_EQ(deps.never, 1);
  EXPECT_EQ(deps.names(), (std::vector<std::string>{
                              R"(vault.savePrompt:{"answer":"once","update":false})",
                              R"(vault.savePrompt:{"answer":"never","update":false})",
                              R"(vault.savePrompt:{"answer":"timeout","update":false})"}));
  EXPECT_FALSE(vault->find_for("s1", "ops"));
}

TEST_F(SaveOffer, SilentWhenNotAllowedOrNotWanted) {
  with_master();
  deps.local = false;
  offer_save_password(deps, server, "ops", "pw");
  deps.local = true;
  deps.enabled = false;
  offer_save_password(deps, server, "ops", "pw");
  EXPECT_TRUE(deps.prompts.empty());
  EXPECT_TRUE(deps.recorder.events().empty());

  // An empty result means that the offer may be made. Of the savePassword values here only the
  // string "never" blocks it; true does not.
  const auto decide = [](const char* json, std::optional<VaultKind> kind, const char* typed) {
    return decide_save_offer(true, ServerEntry(Json::parse(json)), kind, false, std::nullopt, typed).reason;
  };
  EXPECT_EQ(decide(R"({"savePassword":"never"})", std::nullopt, "x"), NoOffer::NeverAsk);
  EXPECT_EQ(decide(R"({"savePassword":true})", std::nullopt, "x"), std::nullopt);
  EXPECT_EQ(decide("{}", std::nullopt, ""), NoOffer::Empty);
  EXPECT_EQ(decide(R"({"authMethod":"key"})", std::nullopt, "x"), NoOffer::KeyOrAgent);
  EXPECT_EQ(decide(R"({"authMethod":"agent"})", std::nullopt, "x"), NoOffer::KeyOrAgent);
  EXPECT_EQ(decide("{}", VaultKind::Key, "x"), NoOffer::KeyAccount);
}

TEST_F(SaveOffer, AccountsOfAPasswordManagerAreLeftAlone) {
  with_master();
  // The account for s1 and ops now points at an item of an external password manager, so no
  // password is offered for it.
  ASSERT_TRUE(vault->link_external(orv_vault::vault::NewAccount{"s1", "ops"}, R"({"profileId":"p1","itemId":"i1"})", false));
  offer_save_password(deps, server, "ops", "pw");
  EXPECT_TRUE(deps.prompts.empty());
  EXPECT_TRUE(deps.recorder.events().empty());
}

TEST_F(SaveOffer, EmptyUserNamesOnlyForServersThatAreNotSsh) {
  with_master();
  const ServerEntry rdp(Json::parse(R"({"id":"r1","name":"Desk","host":"d","protocol":"rdp"})"));
  // Both offers have a willing answer queued, so a missing account cannot be blamed on the user.
  deps.answers = {save(), save()};
  offer_save_password(deps, rdp, "", "pw");
  EXPECT_TRUE(vault->find_for("r1", ""));
  offer_save_password(deps, server, "", "pw");
  EXPECT_FALSE(vault->find_for("s1", ""));
  const auto last = deps.recorder.events().back();
  // The SSH server's empty user name is refused with a warning that has no answer field.
  EXPECT_EQ(last.level, orv_core::audit::Level::Warn);
  EXPECT_EQ((*last.fields.detail)["ok"], false);
  EXPECT_FALSE(last.fields.detail->contains("answer"));
}

TEST_F(SaveOffer, OneOfferAtATimeForAServerAndUser) {
  with_master();
  // The first promise tells this thread that the other one is inside ask; the second keeps it
  // there. A second prompt would fulfil asked twice, which throws and surfaces at first.get().
  std::promise<void> asked;
  std::promise<void> release;
  auto released = release.get_future().share();
  deps.on_ask = [&] {
    asked.set_value();
    released.wait();
  };
  auto first = std::async(std::launch::async, [&] { offer_save_password(deps, server, "ops", "pw"); });
  asked.get_future().wait();
  // Has its own recorder and prompts but the same vault, so anything the second offer did would
  // show here. It must return at once while the first is still open.
  Deps second;
  second.v = vault.get();
  offer_save_password(second, server, "ops", "pw");
  // These must not be ASSERTs: leaving early would destroy first, whose destructor waits for a
  // thread that is still blocked on release.
  EXPECT_TRUE(second.prompts.empty());
  EXPECT_TRUE(second.recorder.events().empty());
  release.set_value();
  first.get();
  EXPECT_EQ(deps.prompts.size(), 1u);
}

}  // namespace
}  // namespace orv_ssh::save_offer
