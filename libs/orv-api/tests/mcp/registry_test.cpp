// The paired-client registry: the file, names, limits, lookups and key
// rotation, with a clock the test sets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "orv_api/mcp/registry.hpp"
#include "orv_i18n/message.hpp"
#include "orv_mcp/wire.hpp"
#include "test_support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv_api::mcp::registry;
using orv_core::Json;

// Runs the registry of paired clients against a real file in a scratch folder. Each open() builds
// a new registry over that folder, so a second call shows what survives a restart. The clock
// callback reads the fixture's time on each call, so a test moves time for an open registry just
// by assigning to it; the callback holds the fixture's address, so a registry must not outlive the
// fixture. Days and limit travel with the client being added, which lets a test vary them from one
// add to the next.
class McpRegistry : public ::testing::Test {
 protected:
  // The notice is compared as full English text, so the language has to be fixed first.
  void SetUp() override { orv_i18n::set_language("en"); }
  std::unique_ptr<Registry> open() {
    return Registry::open(dir.path(), [this] { return now.load(); });
  }
  static NewClient client(std::string label, std::string name, std::uint32_t days = 30, std::size_t limit = 10) {
    NewClient n;
    n.label = std::move(label);
    n.display_name = std::move(name);
    n.claimed_kind = "codex";
    n.claimed_name = "Codex";
    n.scope = Json::object();
    n.stored_key = Key{};
    n.valid_days = days;
    n.limit = limit;
    return n;
  }
  Json file() { return Json::parse(test_support::read_file(dir / "mcp-clients.json")); }

  test_support::ScratchDir dir;
  std::atomic<std::int64_t> now{1'700'000'000};
};

TEST_F(McpRegistry, WritesAPrivateFileAndReadsItBack) {
  auto reg = open();
  auto a = reg->add(client("codex-1", "  My   Codex "));
  ASSERT_TRUE(a) << a.error().text();
  // Only the outer blanks go; the run inside the name is kept for display, although comparisons
  // shrink it.
  EXPECT_EQ(a->display_name, "My   Codex");
  // The prefix "c-" and 12 more characters make 14.
  EXPECT_EQ(a->client_id.size(), 14u);
  EXPECT_EQ(a->expires_at, now + 30 * kDay);
  // A client bound to a tab counts in memory but is not saved: two are counted here, one is in the
  // file, and one is there after reopening.
  NewClient tab = client("tab", "Tab");
  tab.tab = "t-1";
  ASSERT_TRUE(reg->add(tab));
  EXPECT_EQ(reg->count(), 2u);
  EXPECT_EQ(test_support::file_mode(dir / "mcp-clients.json"), 0600u);
  const Json f = file();
  ASSERT_EQ(f["clients"].size(), 1u);  // the tab's client stays in memory
  EXPECT_EQ(f["version"], 1);
  EXPECT_EQ(f["clients"][0]["storedKey"], std::string(64, '0'));
  EXPECT_TRUE(f["clients"][0]["lastUsedAt"].is_null());

  auto again = open();
  ASSERT_EQ(again->count(), 1u);
  EXPECT_EQ(again->list()[0].client_id, a->client_id);
  EXPECT_FALSE(again->notice());
}

// The inputs fail for different reasons: another version, a version written as 1.0, bytes that are
// not UTF-8, and a stored key of one byte. A single bad entry condemns the whole file, which is
// moved to a name ending in the current clock value.
TEST_F(McpRegistry, AnUnreadableFileIsSetAsideWithANotice) {
  // Text that is not UTF-8 too: the next save would otherwise replace it.
  for (const char* bad : {R"({"version":2,"clients":[]})", R"({"version":1.0,"clients":[]})", "\xff\xfe",
                          R"({"version":1,"clients":[{"clientId":"c","label":"l","displayName":"d","storedKey":"00","createdAt":1,"expiresAt":2}]})"}) {
    test_support::write_file(dir / "mcp-clients.json", bad);
    auto reg = open();
    EXPECT_EQ(reg->count(), 0u) << bad;
    EXPECT_EQ(reg->notice(), "The agent list file couldn't be read, so all agents were revoked. Pair them again.");
    EXPECT_TRUE(fs::exists(dir / ("mcp-clients.json.bad-" + std::to_string(now))));
    // The clock stands still, so the next round uses the same name; a leftover would let its
    // exists check pass without a new move.
    fs::remove(dir / ("mcp-clients.json.bad-" + std::to_string(now)));
  }
  // A missing file is a normal first start and gives no notice. Removing a path that is already
  // gone is no error.
  fs::remove(dir / "mcp-clients.json");
  EXPECT_FALSE(open()->notice());

  // This file has gaps that are tolerated: no claimedKind reads as empty, upper-case hex is
  // accepted, and the number among the revoked ids is dropped, leaving only "x". The entry expired
  // long before the test's clock, yet it still loads; expiry is judged by lookup.
  test_support::write_file(dir / "mcp-clients.json",
                           R"({"version":1,"clients":[{"clientId":"c","label":"l","displayName":"d","storedKey":")" +
                               std::string(64, 'A') + R"(","createdAt":1,"lastUsedAt":null,"expiresAt":2}],"revoked":["x",3]})");
  auto reg = open();
  ASSERT_EQ(reg->count(), 1u);
  EXPECT_EQ(reg->list()[0].claimed_kind, "");
  EXPECT_FALSE(reg->list()[0].last_used_at);
  EXPECT_EQ(reg->list()[0].stored_key[0], 0xaa);
  EXPECT_EQ(reg->revoked(), std::vector<std::string>{"x"});
}

TEST_F(McpRegistry, NamesLimitsAndReplacement) {
  auto reg = open();
  auto first = reg->add(client("codex-1", "Codex"));
  ASSERT_TRUE(first);
  // The label differs, but names are compared trimmed and without regard to case, so " codex "
  // collides with "Codex".
  EXPECT_EQ(reg->add(client("other", " codex ")).error().kind, RegErrorKind::NameTaken);
  EXPECT_EQ(reg->add(client("other", std::string(41, 'n'))).error().kind, RegErrorKind::BadName);
  EXPECT_EQ(reg->add(client("other", "a\x01")).error().kind, RegErrorKind::BadName);
  // With a limit of 1 and one client stored, a new label has no room. Only a replacement under the
  // same label still fits.
  EXPECT_EQ(reg->add(client("other", "Two", 30, 1)).error().kind, RegErrorKind::MaxClients);
  // The same label replaces, at the limit too, and its id is revoked.
  auto second = reg->add(client("codex-1", "Codex", 30, 1));
  ASSERT_TRUE(second);
  EXPECT_EQ(reg->count(), 1u);
  EXPECT_EQ(reg->revoked(), std::vector<std::string>{first->client_id});
  // The revoked list lets lookup tell an id that was once valid from one that never existed.
  EXPECT_EQ(reg->lookup(first->client_id).state, Lookup::State::Revoked);
  EXPECT_EQ(reg->lookup("c-nobody").state, Lookup::State::Unknown);
  EXPECT_EQ(reg->rename(second->client_id, "New  name").has_value(), true);
  EXPECT_EQ(reg->rename("c-nobody", "x").error().kind, RegErrorKind::Unknown);
}

// Adding under an existing label drops the old client and revokes its id. When the save fails,
// both steps must be undone in memory, or the registry would disagree with what was last saved.
TEST_F(McpRegistry, AFailedSaveLeavesNoGhost) {
  auto reg = open();
  auto first = reg->add(client("codex-1", "Codex"));
  ASSERT_TRUE(first);
  // A folder where the file should be: no save can replace it.
  fs::remove(dir / "mcp-clients.json");
  fs::create_directory(dir / "mcp-clients.json");
  auto failed = reg->add(client("codex-1", "Codex again"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, RegErrorKind::Io);
  ASSERT_EQ(reg->count(), 1u);
  EXPECT_EQ(reg->list()[0].client_id, first->client_id);
  EXPECT_TRUE(reg->revoked().empty());
}

TEST_F(McpRegistry, ExpiryClockAndValidDays) {
  auto reg = open();
  auto zero = reg->add(client("a", "A", 0));
  auto long_lived = reg->add(client("b", "B", 1000));
  ASSERT_TRUE(zero && long_lived);
  // Valid days are clamped to the range 1 to 365: 0 becomes one day and 1000 becomes 365.
  EXPECT_EQ(zero->expires_at - zero->created_at, kDay);
  EXPECT_EQ(long_lived->expires_at - long_lived->created_at, 365 * kDay);
  // One second before the end the client is still known with 0 days left, so 0 does not mean
  // expired. Expiry begins exactly at expires_at.
  now = zero->expires_at - 1;
  auto known = reg->lookup(zero->client_id);
  EXPECT_EQ(known.state, Lookup::State::Known);
  EXPECT_EQ(known.days_left, 0u);
  now = zero->expires_at;
  EXPECT_EQ(reg->lookup(zero->client_id).state, Lookup::State::Expired);
  now = now - 100;  // set back below the last seen clock
  // This time lies 100 seconds before the expiry, so by the clock alone the client would be valid
  // again. Remembering the latest time seen keeps a clock set back from reviving it.
  EXPECT_EQ(reg->lookup(zero->client_id).state, Lookup::State::ClockRolledBack);
}

TEST_F(McpRegistry, RotationWaitsADayConnectedOrNot) {
  auto reg = open();
  auto c = reg->add(client("a", "A"));
  ASSERT_TRUE(c);
  auto secret = reg->rotate_begin(c->client_id);
  ASSERT_TRUE(secret);
  // 32 bytes take 43 characters in base64 without padding: 256 bits at 6 bits each, rounded up.
  EXPECT_EQ(secret->size(), 43u);
  // Only the key derived from the secret is kept as pending. The secret goes to the caller and
  // must not appear in the file.
  const auto key = stored_key_of_b64(secret->view());
  ASSERT_TRUE(key);
  EXPECT_FALSE(test_support::read_file(dir / "mcp-clients.json").find(std::string(secret->view())) != std::string::npos);
  // The pending key lives for less than a full day: it is there at one second short of it and gone
  // at the exact day.
  now = now + kDay - 1;
  EXPECT_EQ(reg->lookup(c->client_id).pending_key, key);
  now = now + 1;
  EXPECT_FALSE(reg->lookup(c->client_id).pending_key);
  EXPECT_FALSE(reg->rotate_confirm(c->client_id));  // the overdue key is gone

  // An overdue rotation does not block a new one, and confirming in time makes the pending key the
  // stored one.
  ASSERT_TRUE(reg->rotate_begin(c->client_id));
  EXPECT_TRUE(reg->rotate_confirm(c->client_id));
  EXPECT_NE(reg->get(c->client_id)->stored_key, Key{});
  EXPECT_EQ(reg->rotate_begin("c-nobody").error().kind, RegErrorKind::Unknown);
}

// The first touch sets the location to compare with and reports nothing. After that a change in
// either of the last two values counts as a new location, and so does leaving out one that was
// given before. A different name is reported and marks the client as renamed, but the name claimed
// at pairing stays.
TEST_F(McpRegistry, TouchReportsRenamesAndNewLocations) {
  auto reg = open();
  auto c = reg->add(client("a", "A"));
  ASSERT_TRUE(c);
  auto first = reg->touch(c->client_id, "Codex", "aa", std::string("bash"));
  EXPECT_FALSE(first.renamed_now);
  EXPECT_FALSE(first.new_location);
  EXPECT_TRUE(reg->touch(c->client_id, "Codex", "aa", std::nullopt).new_location);
  EXPECT_TRUE(reg->touch(c->client_id, "Codex", "bb", std::nullopt).new_location);
  auto renamed = reg->touch(c->client_id, "Other", "bb", std::nullopt);
  EXPECT_TRUE(renamed.renamed_now);
  EXPECT_TRUE(reg->get(c->client_id)->renamed);
  EXPECT_EQ(reg->get(c->client_id)->claimed_name, "Codex");
}

TEST(McpRegistryHelpers, KeysNamesAndTheRevokedList) {
  const std::vector<std::uint8_t> secret(32, 7);
  // The direct derivation must equal the wire's two steps, secret to client key to stored key, or
  // the two sides would hold different keys.
  EXPECT_EQ(stored_key_of(secret), orv_mcp::wire::stored_key_of(orv_mcp::wire::client_key_of(secret)));
  EXPECT_FALSE(stored_key_of_b64("AAAA="));
  // Tab, no-break space and blank form one run that shrinks to a single blank; the ends are
  // trimmed and letters lowered.
  EXPECT_EQ(normalize_name("  Ab\t\u00A0 CD "), "ab cd");
  EXPECT_FALSE(unhex(std::string(63, 'a')));
  EXPECT_FALSE(unhex(std::string(63, 'a') + "g"));
  std::vector<std::string> revoked;
  // The list holds 256 ids and drops the oldest first: after c-0 to c-256 the front is c-1.
  for (int i = 0; i < 257; ++i) push_revoked(revoked, "c-" + std::to_string(i));
  EXPECT_EQ(revoked.size(), 256u);
  EXPECT_EQ(revoked.front(), "c-1");
  push_revoked(revoked, "c-5");
  EXPECT_EQ(revoked.size(), 256u);
  EXPECT_EQ(new_client_id().rfind("c-", 0), 0u);
}

}  // namespace
