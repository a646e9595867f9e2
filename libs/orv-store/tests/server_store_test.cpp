/*
 * Exercises the server catalogue from loading to saving, along with the accessors of its records
 * and the notes that servers inherit from groups. A store must be loaded before it is changed: a
 * missing file counts as an empty catalogue, while an unreadable one blocks all writes until a
 * later load succeeds. Loading also repairs broken group links in memory, and the walk through the
 * groups for notes depends on that to end. Changes are written to the file as they are made, and a
 * failed write must leave the memory as it was.
 */
#include <gtest/gtest.h>

#include "orv_store/ainotes.hpp"
#include "orv_store/jsx.hpp"
#include "orv_store/jump.hpp"
#include "orv_store/servers.hpp"
#include "support.hpp"

namespace {

using namespace orv_store::servers;
using store_test::compact;
using store_test::J;

class ServerFile : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "servers.json"; }
  // Writes the text, loads it and hands the store back by value. A load failure is recorded with
  // its message, but the test goes on, so tests for bad files build their store themselves.
  ServerStore load_text(std::string_view text) {
    store_test::write_file(file(), text);
    ServerStore store(file());
    auto loaded = store.load();
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().display());
    return store;
  }
  store_test::TempDir dir_;
};

TEST_F(ServerFile, MissingFileIsEmptyAndFirstChangeWritesPrivateFile) {
  ServerStore store(file());
  auto tree = store.load();
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->groups.empty());
  // Loading must not create the file; the first change does.
  EXPECT_FALSE(std::filesystem::exists(file()));

  ASSERT_TRUE(store.save_server(J(R"({"id":"s1","host":"h"})")));
  EXPECT_EQ(store_test::file_mode(file()), 0600u);
  const Json doc = store_test::read_json(file());
  EXPECT_EQ(compact(doc["version"]), "1");
  // The groups array is written even when empty, so a new file has the full layout after a single
  // server is saved.
  EXPECT_EQ(doc["groups"], Json::array());
  EXPECT_EQ(doc["servers"][0]["id"], "s1");
}

TEST_F(ServerFile, StructurallyBadFilesAreRefusedAndNeverOverwritten) {
  // All of these are valid JSON with the wrong shape: an object or a string where a list belongs,
  // a number as a server, and an array at the top.
  for (const char* text :
       {R"({"servers":{}})", R"({"servers":[5]})", R"([1])", R"({"groups":"x"})"}) {
    store_test::write_file(file(), text);
    // A new store for each text, since a failed load blocks the store and the next case would
    // otherwise start from that state.
    ServerStore store(file());
    auto loaded = store.load();
    ASSERT_FALSE(loaded) << text;
    EXPECT_EQ(loaded.error().key(), "be.store.servers.badFile") << text;
    // Changes are refused with the load error; the file stays as it was.
    auto saved = store.save_server(J(R"({"host":"h"})"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().key(), "be.store.servers.badFile");
    EXPECT_FALSE(store.persist());
    EXPECT_EQ(store_test::read_file(file()), text);
  }
  // An empty file is not treated like a missing one. It is a JSON error, reported as a foundation
  // error and not with the badFile key, and it blocks changes in the same way.
  for (const char* text : {"", "{nope"}) {
    store_test::write_file(file(), text);
    ServerStore store(file());
    auto loaded = store.load();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().is_foundation());
    EXPECT_NE(loaded.error().display().find(": invalid JSON: "), std::string::npos);
    EXPECT_FALSE(store.save_group(J(R"({"name":"g"})")));
    EXPECT_EQ(store_test::read_file(file()), text);
  }
}

TEST_F(ServerFile, FailedReloadKeepsCatalogueAndLaterGoodLoadUnblocks) {
  ServerStore store = load_text(R"({"servers":[{"id":"a","host":"h"}]})");
  store_test::write_file(file(), "{broken");
  EXPECT_FALSE(store.load());
  ASSERT_NE(store.get_server("a"), nullptr);
  // The record is still in memory, so this refusal comes from the failed load and not from an
  // unknown id. Writing now would replace a file whose content was never read.
  EXPECT_FALSE(store.mark_connected("a", "2024-01-01T00:00:00.000Z"));
  EXPECT_EQ(store_test::read_file(file()), "{broken");
  // With the file gone, the load succeeds as an empty catalogue, and that is enough to lift the
  // block.
  std::filesystem::remove(file());
  ASSERT_TRUE(store.load());
  EXPECT_TRUE(store.save_group(J(R"({"name":"g"})")));
}

TEST_F(ServerFile, ExtraMembersSurviveAndVersionIsRewritten) {
  // A null groups member is accepted as no groups, whereas the string in the bad-file test is
  // refused.
  ServerStore store = load_text(
      R"({"note":{"x":1},"version":7,"groups":null,"servers":[{"id":"a","host":"h","colour":"red"}],"z":2})");
  ASSERT_TRUE(store.save_group(J(R"({"name":"g"})")));
  const std::string text = store_test::read_file(file());
  const Json doc = store_test::read_json(file());
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // The three known members come first in a fixed order, then the extra ones in the order they had
  // in the file.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "groups", "servers", "note", "z"}));
  EXPECT_EQ(compact(doc["version"]), "1");
  EXPECT_EQ(doc["servers"][0]["colour"], "red");
  // Written by the ECMAScript writer: two-space indentation, no trailing line.
  EXPECT_EQ(text.substr(0, 17), "{\n  \"version\": 1,");
}

TEST_F(ServerFile, LinksAreRepairedOnLoad) {
  // Groups A and B form a loop, C points to an unknown group, D has a number as its parent, E has
  // no parent and F is its own parent. The servers repeat the unknown, absent, valid and
  // non-string cases for groupId.
  ServerStore store = load_text(R"({
    "groups":[{"id":"A","parentId":"B"},{"id":"B","parentId":"A"},{"id":"C","parentId":"nope"},
              {"id":"D","parentId":5},{"id":"E"},{"id":"F","parentId":"F"}],
    "servers":[{"id":"s1","groupId":"gone"},{"id":"s2"},{"id":"s3","groupId":"A"},{"id":"s4","groupId":7}]})");
  const auto& g = store.groups();
  // The loop is cut at one place only: A keeps its parent B, and B moves to the top. Clearing both
  // would lose a link that is valid once the loop is open.
  EXPECT_EQ(compact(g[0].json()), R"({"id":"A","parentId":"B"})");
  EXPECT_EQ(compact(g[1].json()), R"({"id":"B","parentId":null})");
  EXPECT_EQ(compact(g[2].json()["parentId"]), "null");
  EXPECT_EQ(compact(g[3].json()["parentId"]), "null");
  // A member that was absent stays absent. Repairs set bad links to null but do not add the member
  // where there was none.
  EXPECT_FALSE(g[4].json().contains("parentId"));
  EXPECT_EQ(compact(g[5].json()["parentId"]), "null");
  const auto& s = store.servers();
  EXPECT_EQ(compact(s[0].json()["groupId"]), "null");
  EXPECT_FALSE(s[1].json().contains("groupId"));
  EXPECT_EQ(s[2].json()["groupId"], "A");
  EXPECT_EQ(compact(s[3].json()["groupId"]), "null");
  // Repairs stay in memory until the next write.
  EXPECT_NE(store_test::read_file(file()).find("\"gone\""), std::string::npos);
}

TEST(ServerAccessors, ReadMembersWithDefaults) {
  // The accessors do not fail on a member of the wrong type; they fall back as if it were missing,
  // so this numeric id reads as an empty string.
  const ServerEntry bare(J(R"({"id":5})"));
  EXPECT_EQ(bare.id(), "");
  EXPECT_EQ(bare.port(), 22);
  EXPECT_EQ(bare.protocol(), "ssh");
  EXPECT_TRUE(bare.is_ssh());
  EXPECT_FALSE(bare.username());
  // Too large, fractional, a string and negative: each falls back to 22 without rounding or
  // conversion.
  for (const char* port : {"70000", "22.5", "\"23\"", "-1"}) {
    EXPECT_EQ(ServerEntry(J(std::string(R"({"port":)") + port + "}")).port(), 22) << port;
  }
  EXPECT_EQ(ServerEntry(J(R"({"port":2222})")).port(), 2222);
  EXPECT_TRUE(ServerEntry(J(R"({"protocol":null})")).is_ssh());
  EXPECT_TRUE(ServerEntry(J(R"({"protocol":"ssh"})")).is_ssh());
  EXPECT_FALSE(ServerEntry(J(R"({"protocol":"rdp"})")).is_ssh());
  // For a protocol that is not a string the two accessors differ: is_ssh() is false while
  // protocol() gives the default "ssh". Replacing one with a comparison of the other would change
  // how such a record is handled.
  EXPECT_FALSE(ServerEntry(J(R"({"protocol":5})")).is_ssh());
  EXPECT_EQ(ServerEntry(J(R"({"protocol":5})")).protocol(), "ssh");
  EXPECT_TRUE(ServerEntry(J(R"({"protocol":"serial"})")).is_serial());

  // Wrong or empty members read as absent: an empty jump id, a command that is blank once U+0085
  // is trimmed, the number 1 as a flag and an array as the terminal settings. The list of steps
  // just loses its non-string entry, and an empty monitor object still counts as present.
  const ServerEntry e(J(R"({"via":{"serverId":""},"proxyCommand":{"command":" \u0085 "},
      "authSteps":[1,"password"],"agentForward":1,"agentSource":{"path":"/s"},
      "terminal":[],"monitor":{},"groupId":3})"));
  EXPECT_FALSE(e.via_id());
  EXPECT_FALSE(e.proxy_command());
  EXPECT_EQ(e.auth_steps(), (std::vector<std::string>{"password"}));
  EXPECT_FALSE(e.agent_forward());
  EXPECT_EQ(compact(*e.agent_source()), R"({"path":"/s"})");
  EXPECT_EQ(e.terminal(), nullptr);
  EXPECT_NE(e.monitor(), nullptr);
  EXPECT_FALSE(e.group_id());

  const ServerEntry p(J(
      R"({"via":{"serverId":"j"},"proxyCommand":{"command":"\uFEFF nc %h %p\u3000","reviewed":"yes"}})"));
  EXPECT_EQ(p.via_id(), "j");
  ASSERT_TRUE(p.proxy_command());
  // Unicode white space is trimmed; U+FEFF is not white space here.
  EXPECT_EQ(p.proxy_command()->command, "\uFEFF nc %h %p");
  // The flag must be a JSON boolean, so the text "yes" reads as not reviewed.
  EXPECT_FALSE(p.proxy_command()->reviewed);
}

TEST_F(ServerFile, UnknownMembersSurviveOtherChanges) {
  ServerStore store =
      load_text(R"({"servers":[{"id":"a","host":"h","colour":"red"},{"id":"b","host":"h"}]})");
  ASSERT_TRUE(store.save_server(J(R"({"id":"b","host":"other"})")));
  // The move puts "b" at the top of its level, yet the check below still finds "a" first in the
  // file's array. Moving a server does not reorder the array.
  ASSERT_TRUE(store.move_node(NodeKind::Server, "b", std::nullopt, 0));
  EXPECT_EQ(store_test::read_json(file())["servers"][0]["colour"], "red");
}

// ---- Connection marks, detected OS, AI notes ---------------------------------

TEST_F(ServerFile, MarksAndLastOs) {
  ServerStore store = load_text(R"({"servers":[{"id":"a","host":"h"}]})");
  // The result has two layers: an unknown id is a success holding false, while an error is kept
  // for a failed write. Callers have to look at both.
  auto none = store.mark_connected_now("nope");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto marked = store.mark_connected_now("a");
  ASSERT_TRUE(marked && *marked);
  // Copied into a string of its own, then used to check that the file received the very time that
  // memory holds.
  const std::string at = store.get_server("a")->json()["lastConnectedAt"];
  EXPECT_TRUE(orv_store::jsx::parse_date_ms(at));
  EXPECT_EQ(store_test::read_json(file())["servers"][0]["lastConnectedAt"], at);

  const Json os = J(R"({"id":"ubuntu","version":"22.04"})");
  // True means that the stored value changed. Setting the same value again gives false, and so
  // does an unknown id.
  EXPECT_EQ(store.set_last_os("a", &os), true);
  const auto written = store_test::read_file(file());
  EXPECT_EQ(store.set_last_os("a", &os), false);
  const Json os_float = J(R"({"version":"22.04","id":"ubuntu"})");
  EXPECT_EQ(store.set_last_os("a", &os_float), false);  // member order does not matter
  EXPECT_EQ(store.set_last_os("nope", &os), false);
  // A null pointer removes the member altogether; a second removal finds nothing to change and
  // gives false.
  EXPECT_EQ(store.set_last_os("a", nullptr), true);
  EXPECT_FALSE(store.get_server("a")->json().contains("lastOs"));
  EXPECT_EQ(store.set_last_os("a", nullptr), false);
  EXPECT_NE(store_test::read_file(file()), written);
}

TEST_F(ServerFile, FailedWriteLeavesMemoryUnchanged) {
  ServerStore store = load_text(R"({"groups":[{"id":"g","name":"G","order":0}],
      "servers":[{"id":"a","host":"h","groupId":"g","order":0},{"id":"b","host":"h","via":{"serverId":"a"}}]})");
  // Writes are blocked after the load, so the store itself is in good order and accepts changes up
  // to the point of writing.
  store_test::refuse_writes(file());
  const std::string before = compact(store.tree().to_json());
  const Json os = J("{}");
  // Each call below would be valid on a writable file, so the write is what makes it fail. The
  // single comparison at the end covers them all, including the deletion of "a", which would also
  // have cleared the jump link of "b".
  EXPECT_FALSE(store.set_last_os("a", &os));
  EXPECT_FALSE(store.mark_connected("a", "2024-01-01T00:00:00.000Z"));
  EXPECT_FALSE(store.save_server(J(R"({"host":"new"})")));
  EXPECT_FALSE(store.save_server(J(R"({"id":"a","host":"edited"})")));
  EXPECT_FALSE(store.save_group(J(R"({"name":"n"})")));
  EXPECT_FALSE(store.delete_group("g"));
  EXPECT_FALSE(store.delete_server_reporting("a"));
  EXPECT_FALSE(store.move_node(NodeKind::Server, "a", std::nullopt, 0));
  EXPECT_FALSE(store.move_many({{NodeKind::Server, "a"}}, std::nullopt, std::nullopt));
  EXPECT_EQ(compact(store.tree().to_json()), before);
}

TEST(AiNotes, Sanitize) {
  // The outcome is an optional inside a result: an error for bad input, a success without a value
  // for no notes, or the text. Hence the extra dereference in the checks.
  auto clean = [](const char* json) {
    const Json v = J(json);
    return orv_store::ainotes::sanitize_ai_notes(&v);
  };
  // CR LF becomes a plain line feed, but the lone carriage return inside the text stays. Trimming
  // removes the blanks and U+0085 at the end.
  EXPECT_EQ(*clean(R"(" a\r\nb\rc \u0085\r\n")"), std::optional<std::string>("a\nb\rc"));
  EXPECT_EQ(*clean(R"("  \n\t ")"), std::nullopt);
  EXPECT_EQ(*clean("null"), std::nullopt);
  EXPECT_EQ(*orv_store::ainotes::sanitize_ai_notes(nullptr), std::nullopt);
  EXPECT_EQ(clean("5").error().key(), "be.store.ainotes.notText");
  // The limit is 2048 bytes, and longer notes are refused with an error instead of being cut.
  const Json ok(std::string(2048, 'a'));
  EXPECT_TRUE(orv_store::ainotes::sanitize_ai_notes(&ok));
  const Json too_long(std::string(2049, 'a'));
  EXPECT_EQ(orv_store::ainotes::sanitize_ai_notes(&too_long).error().key(),
            "be.store.ainotes.tooLong");
  std::string hangul;
  // Three bytes per syllable: 682 of them make 2046 bytes and pass, and one more makes 2049 and
  // fails.
  for (int i = 0; i < 682; ++i) hangul += "\uAC00";
  const Json h682(hangul);
  EXPECT_TRUE(orv_store::ainotes::sanitize_ai_notes(&h682));
  const Json h683(hangul + "\uAC00");
  EXPECT_FALSE(orv_store::ainotes::sanitize_ai_notes(&h683));
}

TEST(AiNotes, InheritWithinBudget) {
  using orv_store::ainotes::inherit;
  // Groups are given from the outermost inwards and keep that order, with the server's own notes
  // last and an empty line between blocks.
  EXPECT_EQ(inherit({{"A", "a"}, {"B", "b"}}, "S"), "[그룹 A]\na\n\n[그룹 B]\nb\n\n[이 서버]\nS");
  // A group with blank notes gets no heading either, and nothing at all gives no value instead of
  // an empty string.
  EXPECT_EQ(inherit({{"A", " "}, {"B", "b"}}, std::nullopt), "[그룹 B]\nb");
  EXPECT_EQ(inherit({}, std::nullopt), std::nullopt);
  // The own block costs 4000 bytes: the inner group's 100-byte block does not
  // fit, and groups farther out are dropped with it even if they would fit.
  const std::string own(4000 - std::string("[이 서버]\n").size(), 'x');
  const std::string inner(100 - std::string("[그룹 B]\n").size(), 'b');
  // The block for "A" would take just 12 bytes; its absence shows that the walk outwards stops at
  // the first group that does not fit.
  EXPECT_EQ(inherit({{"A", "a"}, {"B", inner}}, own), "[이 서버]\n" + own);
}

TEST_F(ServerFile, EffectiveNotesWalkGroupsOutwards) {
  ServerStore store = load_text(R"({
    "groups":[{"id":"A","name":"A","aiNotes":"a"},{"id":"B","name":"B","parentId":"A","aiNotes":"b"},
              {"id":"C","name":"C","parentId":"B"},{"id":"X","name":"X","parentId":"Y","aiNotes":"x"},
              {"id":"Y","name":"Y","parentId":"X","aiNotes":"y"}],
    "servers":[{"id":"s","groupId":"C","aiNotes":"S"},{"id":"t"},{"id":"u","groupId":"X"}]})");
  // Group C has no notes and is passed over, but the walk goes on through it to B and A. The walk
  // goes outwards while the text reads from the outermost group inwards.
  EXPECT_EQ(store.effective_ai_notes("s"), "[그룹 A]\na\n\n[그룹 B]\nb\n\n[이 서버]\nS");
  EXPECT_EQ(store.effective_ai_notes("t"), std::nullopt);
  // An unknown server gives the same empty result as one without notes, so the two cannot be told
  // apart here.
  EXPECT_EQ(store.effective_ai_notes("nope"), std::nullopt);
  // The load cut the X/Y loop (Y moved to the top), so the walk ends.
  EXPECT_EQ(store.effective_ai_notes("u"), "[그룹 Y]\ny\n\n[그룹 X]\nx");
}

}  // namespace
