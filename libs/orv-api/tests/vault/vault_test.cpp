// The vault channels on a real vault in a scratch folder, with an in-memory
// secret store and cheap key derivation.
#include <gtest/gtest.h>

#include <algorithm>

#include "orv_api/api.hpp"
#include "orv_api/vault_ops.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vault/os.hpp"
#include "orv_vault_testing/memory_backend.hpp"
#include "support.hpp"

namespace {

using apitest::j;
using orv_api::Api;
using orv_core::Json;
using namespace std::chrono_literals;

// Keeps the copied text in memory so that tests can compare it. The methods take the lock; the
// tests read `value` directly, once the call that wrote it has returned.
class MemoryClipboard final : public orv_vault::clipboard::SecretClipboard {
 public:
  std::expected<void, std::string> write(std::string_view text) override {
    std::lock_guard lock(mu);
    value = std::string(text);
    return {};
  }
  std::optional<orv_vault::SecretString> read() override {
    std::lock_guard lock(mu);
    // Empty text reads as nothing, the same as after `clear`.
    if (!value || value->empty()) return std::nullopt;
    return orv_vault::SecretString(*value);
  }
  std::expected<void, std::string> clear() override {
    std::lock_guard lock(mu);
    value.reset();
    return {};
  }
  std::mutex mu;
  std::optional<std::string> value;
};

// One server of each sort the account rules tell apart: `ssh1` names no protocol and is treated as
// SSH, while `rdp1` is not SSH and may have accounts without a user name.
constexpr std::string_view kCatalogue = R"({"groups":[],"servers":[
  {"id":"ssh1","name":"web","host":"web.test","port":22},
  {"id":"rdp1","name":"desk","host":"desk.test","port":3389,"protocol":"rdp"}]})";
constexpr std::string_view kMaster = "correct horse battery";

// Each test starts with a vault that has no master password, so most call `set_master` first. The
// same `audit` object goes into the options and stays in the fixture, which is how `details` can
// see what the channels recorded.
class VaultChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    // The catalogue has to be in the folder before the Api opens it, as later tests save accounts
    // for these servers and delete one.
    apitest::write_file(dir / "servers.json", kCatalogue);
    orv_api::ApiOptions options = apitest::test_options(audit);
    auto opened = Api::open_with(dir.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }
  void TearDown() override { api->shutdown(); }

  // Returns the reply unchecked, because many tests look at the refusal itself. Calls are made as
  // "main".
  orv_api::Reply call(std::string_view channel, std::vector<Json> args = {}) {
    return api->call_from("main", channel, std::move(args));
  }
  void set_master() {
    // The first argument is the current password. It is null because none exists yet, and the
    // vault is left unlocked afterwards, so tests can save accounts at once.
    auto st = call("vault:setMaster", {nullptr, std::string(kMaster)});
    ASSERT_TRUE(st) << st.error().message;
  }
  // Takes the account as JSON text. The error is read only when the check fails, since GoogleTest
  // evaluates the streamed message only then.
  Json save(std::string_view account) {
    auto saved = call("vault:save", {j(account)});
    EXPECT_TRUE(saved) << saved.error().message;
    return saved.value_or(Json());
  }
  std::vector<Json> details(std::string_view event) {
    std::vector<Json> out;
    // A record without detail becomes a null entry, so positions in the result match positions in
    // the audit list.
    for (const auto& r : audit->named(event)) out.push_back(r.fields.detail.value_or(Json()));
    return out;
  }

  // Declared first and so destroyed last: the folder outlives the Api that was opened on it.
  apitest::TempDir dir;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<Api> api;
};

TEST_F(VaultChannels, StatusCarriesTheRecoveryRule) {
  const Json st = call("vault:status").value();
  EXPECT_EQ(st["recoveryPolicy"], "optional");
  EXPECT_EQ(st["initialized"], false);
}

TEST_F(VaultChannels, MasterPasswordReasons) {
  set_master();
  // Giving the current password makes this a change, not a first set, and the reason in the record
  // follows from that.
  ASSERT_TRUE(call("vault:setMaster", {std::string(kMaster), "another long password"}));
  EXPECT_EQ(details("vault.master.set"),
            (std::vector<Json>{j(R"({"reason":"first-set"})"), j(R"({"reason":"change"})")}));
  // A wrong current password must leave no "vault.master.set" record, so the count stays at two.
  EXPECT_EQ(call("vault:setMaster", {"wrong", "x"}).error().code, "failed");
  EXPECT_EQ(details("vault.master.set").size(), 2u);
}

TEST_F(VaultChannels, UnlockIsAuditedEitherWay) {
  set_master();
  // Setting the master password leaves the vault unlocked, so it has to be locked before an unlock
  // can be tested.
  call("vault:lock");
  auto wrong = call("vault:unlock", {"not it"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, "failed");
  auto right = call("vault:unlock", {std::string(kMaster)});
  ASSERT_TRUE(right) << right.error().message;
  EXPECT_EQ((*right)["unlocked"], true);
  // Both attempts leave a record under the same event name, and level and detail tell them apart:
  // a warning with the reason for the refusal, then plain information.
  const auto records = audit->named("vault.unlock");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, orv_core::audit::Level::Warn);
  EXPECT_EQ(*records[0].fields.detail, j(R"({"ok":false,"reason":"master-mismatch"})"));
  EXPECT_EQ(records[1].level, orv_core::audit::Level::Info);
  EXPECT_EQ(*records[1].fields.detail, j(R"({"ok":true})"));
  // A password that is not a string is refused as a malformed call ("bad_args"), not as a wrong
  // password ("failed").
  EXPECT_EQ(call("vault:unlock", {5}).error().code, "bad_args");
}

TEST_F(VaultChannels, LockReasonsAndTheStatusEvent) {
  set_master();
  // Only the exact words "os-lock", "minimize" and "idle" are kept as reasons. "Idle" differs in
  // case, "screen" is unknown and null is no reason, so these three are recorded as "manual".
  // After the first call the vault is already locked, yet each further call succeeds and is
  // recorded.
  for (const Json& reason : {Json("Idle"), Json("screen"), Json(nullptr), Json("os-lock"),
                             Json("minimize"), Json("idle")}) {
    auto st = call("vault:lock", {reason});
    ASSERT_TRUE(st);
    // The reply to a lock leaves out the recovery rule, while the event sent to the windows
    // includes it, as checked below.
    EXPECT_FALSE(st->contains("recoveryPolicy"));
  }
  std::vector<std::string> reasons;
  for (const Json& d : details("vault.lock")) reasons.push_back(d["reason"]);
  EXPECT_EQ(reasons,
            (std::vector<std::string>{"manual", "manual", "manual", "os-lock", "minimize", "idle"}));
  EXPECT_EQ(details("vault.lock")[0]["locked"], true);
  // Setting the master password tells every window, then each lock does.
  const auto events = sink->named("vault:statusChanged");
  // One event from setting the master password and six from the locks. An empty `window` means the
  // event is not aimed at a single window.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0].window, std::nullopt);
  EXPECT_EQ(events[0].args[0]["masterPasswordEnabled"], true);
  EXPECT_EQ(events[1].window, std::nullopt);
  EXPECT_EQ(events[1].args[0]["recoveryPolicy"], "optional");
}

TEST_F(VaultChannels, LockedVaultFailuresCarryTheirPublicCode) {
  set_master();
  call("vault:lock");
  auto refused = call("vault:save", {j(R"({"username":"root","kind":"password","secret":"pw"})")});
  ASSERT_FALSE(refused);
  // `detail` holds the internal reason and `error_code` the public code; a refusal caused by the
  // lock must carry both.
  EXPECT_EQ(refused.error().detail, "vault_locked");
  EXPECT_EQ(refused.error().error_code, "VAULT-9001");
}

TEST_F(VaultChannels, SavingAccounts) {
  set_master();
  const Json created = save(R"({"serverId":"ssh1","username":"root","kind":"password","secret":"pw1"})");
  EXPECT_EQ(created["username"], "root");
  // The edit sends the existing id and no secret. The id makes it an update, so its record says
  // `created` false.
  Json edit = j(R"({"username":"admin","kind":"password"})");
  edit["id"] = created["id"];
  edit["serverId"] = "ssh1";
  save(edit.dump());
  EXPECT_EQ(details("vault.account.save")[0]["created"], true);
  EXPECT_EQ(details("vault.account.save")[1]["created"], false);
  // Compared as text, which fixes the order of the members too. The secret must not appear, and
  // "via" is filled in although the call did not send it.
  EXPECT_EQ(orv_core::jsjson::to_js_compact(details("vault.account.save")[0]),
            R"({"id":)" + orv_core::jsjson::to_js_compact(created["id"]) +
                R"(,"serverId":"ssh1","username":"root","kind":"password","via":"dialog","created":true})");

  // An id that is not a string is a malformed call, and the message has to name the channel.
  auto id5 = call("vault:save", {j(R"({"id":5,"username":"x"})")});
  EXPECT_EQ(id5.error().code, "bad_args");
  EXPECT_NE(id5.error().message.find("vault:save"), std::string::npos);

  // A non-SSH server needs no user name; an SSH server does.
  EXPECT_TRUE(call("vault:save", {j(R"({"serverId":"rdp1","username":"","kind":"password","secret":"p"})")}));
  auto nouser = call("vault:save", {j(R"({"serverId":"ssh1","username":"","kind":"password","secret":"p"})")});
  ASSERT_FALSE(nouser);
  EXPECT_EQ(nouser.error().message, "Enter a username.");

  // An unknown kind is read as no kind at all.
  auto odd = call("vault:save", {j(R"({"serverId":"ssh1","username":"u","kind":"ssh","secret":"p"})")});
  auto none = call("vault:save", {j(R"({"serverId":"ssh1","username":"u","secret":"p"})")});
  // The test does not fix whether a missing kind is accepted, only that an unknown kind has the
  // same outcome, down to the message when both are refused.
  ASSERT_EQ(odd.has_value(), none.has_value());
  if (!odd) {
    EXPECT_EQ(odd.error().message, none.error().message);
  }

  // `ssh1` holds the edited account, plus the two for "u" if those saves were accepted: 1 + 2 = 3,
  // otherwise 1. Two accounts with the same user name are not merged. The full list adds the
  // `rdp1` account, giving 4 or 2.
  EXPECT_EQ(call("vault:forServer", {"ssh1"}).value().size(), odd ? 3u : 1u);
  EXPECT_EQ(call("vault:forServer").value(), Json::array());  // "undefined"
  EXPECT_EQ(call("vault:list").value().size(), odd ? 4u : 2u);
}

TEST_F(VaultChannels, RemovingAndClearing) {
  set_master();
  const Json a = save(R"({"serverId":"ssh1","username":"a","kind":"password","secret":"x"})");
  const Json b = save(R"({"serverId":"ssh1","username":"b","kind":"password","secret":"y"})");
  // A bare string is refused here, whereas the list of ids further down is accepted. The
  // comparison covers the whole error, so no further members may appear in it.
  EXPECT_EQ(orv_core::jsjson::to_js_compact(call("vault:remove", {"a1"}).error().to_json()),
            R"({"code":"failed","message":"Invalid request."})");
  // Clearing takes away the secret but keeps the account, which is why `b` can still be removed
  // below.
  auto cleared = call("vault:clearSecret", {b["id"]});
  ASSERT_TRUE(cleared) << cleared.error().message;
  EXPECT_EQ((*cleared)["hasSecret"], false);
  EXPECT_EQ(details("vault.account.clearSecret").size(), 1u);
  // The unknown id "nope" does not make the call fail and leaves no record: three ids are given
  // and two removals audited.
  EXPECT_TRUE(call("vault:remove", {Json::array({a["id"], b["id"], "nope"})}).value().is_null());
  const auto removed = details("vault.account.remove");
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0]["reason"], "user");
  EXPECT_TRUE(call("vault:list").value().empty());
}

TEST_F(VaultChannels, DeletingAServerRemovesItsAccounts) {
  set_master();
  save(R"({"serverId":"ssh1","username":"a","kind":"password","secret":"x"})");
  save(R"({"serverId":"ssh1","username":"b","kind":"password","secret":"y"})");
  save(R"({"serverId":"rdp1","username":"c","kind":"password","secret":"z"})");
  // Deleting `ssh1` removes its two accounts, one record each, and the reason differs from the
  // "user" of a direct removal. The `rdp1` account has to survive.
  ASSERT_TRUE(call("servers:deleteServer", {"ssh1"}));
  const auto removed = details("vault.account.remove");
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0]["reason"], "server-deleted");
  EXPECT_EQ(call("vault:list").value().size(), 1u);
}

TEST_F(VaultChannels, RevealShowsAfterTheMasterCheck) {
  set_master();
  const Json a = save(R"({"serverId":"ssh1","username":"root","kind":"password","secret":"s3cret"})");
  // The request is reused and changed a field or two at a time, so each refusal below can be put
  // down to the field just changed.
  Json req = Json::object();
  req["id"] = a["id"];
  req["master"] = std::string(kMaster);
  req["action"] = "show";
  EXPECT_EQ(call("vault:reveal", {req}).value(), j(R"({"secret":"s3cret"})"));
  // The record names the account and the action but must not hold the revealed secret.
  EXPECT_EQ(details("vault.reveal")[0],
            j(R"({"serverId":"ssh1","username":"root","kind":"password","action":"show"})"));

  // The action is matched by exact case. The master password is still right here, so the refusal
  // comes from the action alone.
  req["action"] = "SHOW";
  EXPECT_EQ(call("vault:reveal", {req}).error().code, "bad_args");
  req["action"] = "show";
  req["master"] = "wrong";
  EXPECT_FALSE(call("vault:reveal", {req}));
  // Being the first denied record, it also shows that the malformed "SHOW" call did not count as a
  // denied reveal.
  EXPECT_EQ(details("vault.reveal.denied")[0],
            j(R"({"reason":"master-mismatch","serverId":"ssh1","username":"root"})"));

  // Copying needs the desktop's clipboard.
  req["master"] = std::string(kMaster);
  req["action"] = "copy";
  EXPECT_EQ(call("vault:reveal", {req}).error().message, "The clipboard is not available.");
  auto clip = std::make_shared<MemoryClipboard>();
  ASSERT_TRUE(api->core()->clip_writer.set(clip));
  // For a copy the secret goes to the clipboard only, so the reply is an empty object.
  EXPECT_EQ(call("vault:reveal", {req}).value(), Json::object());
  EXPECT_EQ(clip->value, "s3cret");
}

TEST_F(VaultChannels, RecoveryKeysAndRotation) {
  set_master();
  auto created = call("vault:recoveryCreate", {std::string(kMaster), "first-set"});
  ASSERT_TRUE(created) << created.error().message;
  const std::string code = (*created)["code"];
  EXPECT_EQ(details("vault.recovery.create")[0], j(R"({"reason":"first-set"})"));

  // Text that is not a recovery code is refused as a malformed call and so never reaches a
  // clipboard.
  EXPECT_EQ(call("vault:recoveryCopy", {"not a code"}).error().code, "bad_args");
  auto clip = std::make_shared<MemoryClipboard>();
  api->core()->clip_writer.set(clip);
  EXPECT_EQ(call("vault:recoveryCopy", {Json{{"code", code}}}).value(), Json::object());
  EXPECT_EQ(clip->value, code);

  // Recovering takes the code in place of the old password, sets the new one, unlocks the vault
  // and hands out a fresh code.
  auto recovered = call("vault:recover", {code, "a brand new password"});
  ASSERT_TRUE(recovered) << recovered.error().message;
  EXPECT_EQ((*recovered)["status"]["unlocked"], true);
  EXPECT_NE((*recovered)["code"], code);
  EXPECT_EQ(audit->named("vault.recovery.used").size(), 1u);
  EXPECT_EQ(details("vault.master.set").back(), j(R"({"reason":"recovery"})"));
  // The old code is spent.
  EXPECT_EQ(call("vault:recover", {code, "yet another password"}).error().code, "failed");
  EXPECT_FALSE(details("vault.recovery.denied").empty());

  // Recovery replaced the first master password, so the calls from here on must use the new one.
  auto rotated = call("vault:rotateKey", {"a brand new password"});
  ASSERT_TRUE(rotated) << rotated.error().message;
  // Only the type is checked: whether the rotation dropped the recovery key is left open.
  EXPECT_TRUE((*rotated)["recoveryRemoved"].is_boolean());
  const auto rotations = details("vault.key.rotate");
  // Searched for instead of indexed, so the check holds even if earlier steps recorded rotations
  // with other reasons.
  EXPECT_NE(std::find(rotations.begin(), rotations.end(), j(R"({"reason":"manual"})")), rotations.end());

  auto removed = call("vault:recoveryRemove", {"a brand new password"});
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_TRUE(sink->named("vault:statusChanged").size() >= 4u);
}

TEST_F(VaultChannels, ResetNeedsConfirmation) {
  set_master();
  save(R"({"serverId":"ssh1","username":"a","kind":"password","secret":"x"})");
  // Written by hand to give the vault one AI key to count. The reset must delete this file as well
  // as the accounts.
  apitest::write_file(dir / "vault-ai.json", R"({"keys":[{"profileId":"p","kind":"k","secret":"s"}]})");
  // Only a real `true` confirms. The string "yes" is refused, and the account is still listed
  // afterwards.
  EXPECT_EQ(call("vault:reset", {"yes"}).error().message,
            "Invalid call (vault:reset): Confirmation is required.");
  EXPECT_EQ(call("vault:list").value().size(), 1u);
  const Json preview = call("vault:resetPreview").value();
  EXPECT_EQ(preview["accounts"], 1);
  EXPECT_EQ(preview["aiKeys"], 1);
  EXPECT_EQ(preview["externalServers"], Json::array());
  // The second argument says where the reset came from and ends up as "via" in the record, next to
  // the same counts the preview gave.
  auto reset = call("vault:reset", {true, "forgot"});
  ASSERT_TRUE(reset) << reset.error().message;
  EXPECT_EQ((*reset)["initialized"], false);
  const Json d = details("vault.reset").at(0);
  EXPECT_EQ(d["via"], "forgot");
  EXPECT_EQ(d["accounts"], 1);
  EXPECT_EQ(d["aiKeys"], 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "vault-ai.json"));
}

TEST(UnlockFailureDetail, NamesTheKind) {
  using orv_vault::error::VaultError;
  // The wait of 42 seconds is passed on as `retryAfterSec`. The other kinds carry a reason only; a
  // JSON error counts as "corrupt" and a plain message as "failed".
  EXPECT_EQ(orv_api::unlock_failure_detail(VaultError::locked_out(42)),
            j(R"({"ok":false,"reason":"locked-out","retryAfterSec":42})"));
  EXPECT_EQ(orv_api::unlock_failure_detail(VaultError::master_required()),
            j(R"({"ok":false,"reason":"no-master"})"));
  EXPECT_EQ(orv_api::unlock_failure_detail(VaultError::json("x")),
            j(R"({"ok":false,"reason":"corrupt"})"));
  EXPECT_EQ(orv_api::unlock_failure_detail(VaultError::msg("x")),
            j(R"({"ok":false,"reason":"failed"})"));
  // A locked vault and a missing master password share one detail, while a wrong password has
  // none, so callers can tell a vault that needs opening from a mistyped password.
  EXPECT_EQ(orv_api::failed(VaultError::locked()).detail, "vault_locked");
  EXPECT_EQ(orv_api::failed(VaultError::master_required()).detail, "vault_locked");
  EXPECT_FALSE(orv_api::failed(VaultError::wrong_password()).detail);
}

}  // namespace
