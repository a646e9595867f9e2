/*
 * Runs the server and group store against a servers.json in a temporary directory, and the jump
 * host resolver against a list held in memory. Store tests load a catalogue, make edits, then
 * compare the records, the error keys or the text of the file. Edits build on one another within a
 * test, so the expected orders depend on the steps before them. Refusals are compared by message
 * key, which keeps them independent of the language.
 */
#include <gtest/gtest.h>

#include <regex>

#include "orv_store/jump.hpp"
#include "orv_store/servers.hpp"
#include "support.hpp"

namespace {

using namespace orv_store::servers;
using store_test::compact;
using store_test::J;

class Catalogue : public ::testing::Test {
 protected:
  // Writes the file first because the store reads it from disk. A second call within a test
  // replaces the catalogue. A failed assertion here leaves this helper, not the calling test.
  void load(std::string_view text) {
    store_test::write_file(dir_ / "servers.json", text);
    auto loaded = store_.load();
    ASSERT_TRUE(loaded) << loaded.error().display();
  }
  // Gives "ok" or the error key, so one comparison covers both outcomes and a mismatch prints
  // which error came instead.
  std::string error_of(const std::expected<ServerTree, orv_store::error::Error>& r) {
    return r ? std::string("ok") : std::string(r.error().key());
  }
  // The id must exist, since the result of the lookup is dereferenced unchecked. The reference
  // points into the store, so read it before the next edit.
  const Json& server(std::string_view id) { return store_.get_server(id)->json(); }
  // An unknown id gives a static null value, so the returned reference stays valid after the call.
  const Json& group(std::string_view id) {
    for (const auto& g : store_.groups()) {
      if (g.id() == id) return g.json();
    }
    static const Json none;
    return none;
  }
  // "id:order" of the servers (or groups) under one parent, in list order.
  std::string orders(bool groups, const std::optional<std::string>& parent) {
    std::string out;
    auto add = [&](const Json& r, std::string_view key) {
      if (!same_ref(r, key, parent)) return;
      if (!out.empty()) out += " ";
      // The position in the text is the place in the stored list, the number is the order. The two
      // differ after a move, as in "X:3 Y:0 Z:2 M:1", because moving renumbers records without
      // rearranging the list.
      out += r["id"].get<std::string>() + ":" + compact(r["order"]);
    };
    if (groups) {
      for (const auto& g : store_.groups()) add(g.json(), "parentId");
    } else {
      for (const auto& s : store_.servers()) add(s.json(), "groupId");
    }
    return out;
  }

  // Must stay above `store_`, whose path is built from it. Members are destroyed in reverse, so
  // the directory also outlives the store.
  store_test::TempDir dir_;
  ServerStore store_{dir_ / "servers.json"};
};

TEST_F(Catalogue, NewServersGetIdsAndTheNextOrder) {
  load(
      R"({"groups":[{"id":"g","name":"G","order":0},{"id":"sub","name":"S","parentId":"g","order":5}],
           "servers":[{"id":"x","host":"h","groupId":"g","order":2}]})");
  ASSERT_TRUE(store_.save_server(J(R"({"host":"a","groupId":"g","order":99})")));
  const Json& created = store_.servers().back().json();
  // The form of a random UUID: version digit 4, then a variant digit from 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      created["id"].get<std::string>(),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The order 99 that was sent is ignored for a new server. Subgroups and servers share one count:
  // `sub` has 5 and `x` has 2, so the next is 6.
  EXPECT_EQ(compact(created["order"]), "6");
  // An id that no record has is kept and makes a new server. It is the first child of `sub`, so it
  // gets 0.
  ASSERT_TRUE(store_.save_server(J(R"({"id":"kept","host":"b","groupId":"sub"})")));
  EXPECT_EQ(compact(server("kept")["order"]), "0");
  // Duplicating: the same fields with an empty id give a second record.
  ASSERT_TRUE(store_.save_server(J(R"({"id":"","host":"b","groupId":"sub"})")));
  EXPECT_EQ(compact(store_.servers().back().json()["order"]), "1");
  EXPECT_EQ(store_.servers().size(), 4u);
  EXPECT_EQ(error_of(store_.save_server(J(R"({"host":"a","groupId":"missing"})"))),
            "be.store.servers.groupNotFound");
  // A groupId that is not text gets the same refusal as an unknown group.
  EXPECT_EQ(error_of(store_.save_server(J(R"({"host":"a","groupId":5})"))),
            "be.store.servers.groupNotFound");
}

TEST_F(Catalogue, NextOrderRules) {
  // The order of `g` is text but still counts: the servers alone reach 1 and would give 2, while 3
  // is the next whole number above 2.5.
  load(
      R"({"groups":[{"id":"g","name":"G","parentId":null,"order":"2.5"},{"id":"h","name":"H","order":1}],
           "servers":[{"id":"a","groupId":null,"order":0},{"id":"b","groupId":null,"order":1},
                      {"id":"n","groupId":"h","order":-4},{"id":"top"}]})");
  EXPECT_EQ(compact(store_.next_order(std::nullopt)), "3");  // h has no parentId: not at the top
  // The next order is one above the highest even below zero: -4 gives -3 and is not raised to 0.
  EXPECT_EQ(compact(store_.next_order(std::string("h"))), "-3");
  // The group is not looked up, so an id without children, even an unknown one, starts at 0.
  EXPECT_EQ(compact(store_.next_order(std::string("empty"))), "0");
}

TEST_F(Catalogue, EditsKeepPositionUnknownMembersAndLastOs) {
  load(R"({"servers":[{"id":"a","host":"h","lastOs":{"id":"x"},"credentialId":"c","colour":"red",
                         "lastConnectedAt":"2024-06-01T00:00:00.000Z","order":3},
                        {"id":"b","host":"h"}]})");
  // An edit is merged by kind of member. The order is taken from the edit, the stored
  // lastConnectedAt wins over the one sent, a missing lastOs is kept, and a member the store does
  // not know, like `colour`, survives. A known optional member missing from the edit, like
  // `credentialId`, is removed.
  ASSERT_TRUE(store_.save_server(
      J(R"({"id":"a","host":"new","order":7,"lastConnectedAt":"2020-01-01T00:00:00.000Z"})")));
  const Json& a = store_.servers()[0].json();
  EXPECT_EQ(a["host"], "new");
  EXPECT_EQ(compact(a["order"]), "7");
  EXPECT_EQ(a["lastConnectedAt"], "2024-06-01T00:00:00.000Z");
  EXPECT_EQ(a["lastOs"], J(R"({"id":"x"})"));
  EXPECT_EQ(a["colour"], "red");
  EXPECT_FALSE(a.contains("credentialId"));
  // An explicit null clears lastOs, whereas leaving it out in the edit above kept it.
  ASSERT_TRUE(store_.save_server(J(R"({"id":"a","host":"new","lastOs":null})")));
  EXPECT_FALSE(server("a").contains("lastOs"));
  // The edit is found by JSON equality of the ids: 1 and 1.0 differ.
  load(R"({"servers":[{"id":1,"host":"h"}]})");
  ASSERT_TRUE(store_.save_server(J(R"({"id":1.0,"host":"x"})")));
  EXPECT_EQ(store_.servers().size(), 2u);
}

TEST_F(Catalogue, UnknownStoredProtocolSurvivesAnEditWithoutProtocol) {
  load(
      R"({"servers":[{"id":"t","host":"h","protocol":"telnet","via":{"serverId":"nobody"},"vnc":{"x":1}},
                        {"id":"s","host":"h","protocol":"ssh"}]})");
  // Without a protocol in the edit the stored `telnet` stays, and so do `via` and `vnc`, although
  // the edit names neither.
  ASSERT_TRUE(store_.save_server(J(R"({"id":"t","host":"h2"})")));
  EXPECT_EQ(server("t")["protocol"], "telnet");
  EXPECT_EQ(server("t")["via"], J(R"({"serverId":"nobody"})"));  // no jump-host check
  EXPECT_EQ(server("t")["vnc"], J(R"({"x":1})"));
  // Once the edit states `ssh`, the jump host is checked and the same unknown server is refused.
  EXPECT_EQ(error_of(store_.save_server(
                J(R"({"id":"t","host":"h2","protocol":"ssh","via":{"serverId":"nobody"}})"))),
            "be.store.common.viaMustBeSsh");
  ASSERT_TRUE(store_.save_server(J(R"({"id":"s","host":"h3"})")));
  EXPECT_EQ(server("s")["protocol"], "ssh");
}

TEST_F(Catalogue, JumpHostChecks) {
  // Besides the plain pair A and B there is an RDP server, a chain from h4 down to h1, and X and
  // Y, which already point at each other on disk.
  load(R"({"servers":[{"id":"A","host":"a","via":{"serverId":"B"}},{"id":"B","host":"b"},
                        {"id":"R","host":"r","protocol":"rdp"},
                        {"id":"h1","host":"h"},{"id":"h2","host":"h","via":{"serverId":"h1"}},
                        {"id":"h3","host":"h","via":{"serverId":"h2"}},{"id":"h4","host":"h","via":{"serverId":"h3"}},
                        {"id":"X","host":"x","via":{"serverId":"Y"}},{"id":"Y","host":"y","via":{"serverId":"X"}}]})");
  // A server naming itself, an unknown id and a server that is not SSH share one message. The
  // first is reported this way and not as a cycle.
  for (const char* via : {"self", "nobody", "R"}) {
    const std::string rec =
        std::string(R"({"id":"self","host":"h","via":{"serverId":")") + via + "\"}}";
    EXPECT_EQ(error_of(store_.save_server(J(rec))), "be.store.common.viaMustBeSsh") << via;
  }
  // A already goes through B, so sending B through A would close the loop.
  EXPECT_EQ(error_of(store_.save_server(J(R"({"id":"B","host":"b","via":{"serverId":"A"}})"))),
            "be.store.jump.cycle");
  // Four hops resolve; a fifth one is refused with the depth message.
  ASSERT_TRUE(store_.save_server(J(R"({"id":"h5","host":"h","via":{"serverId":"h4"}})")));
  // The new server would need h5, h4, h3, h2 and h1, five hops, while h5 itself needs four and was
  // accepted.
  auto deep = store_.save_server(J(R"({"host":"h","via":{"serverId":"h5"}})"));
  EXPECT_EQ(error_of(deep), "be.store.jump.tooDeep");
  // The message is optional within the error, so it is checked before its arguments are read. The
  // limit travels as the argument `max`, as text.
  ASSERT_TRUE(deep.error().invalid()->msg);
  EXPECT_EQ(deep.error().invalid()->msg->args().at(0), (orv_i18n::Msg::Arg{"max", "4"}));
  // X and Y already loop; that does not block saving an unrelated server.
  EXPECT_EQ(error_of(store_.save_server(J(R"({"host":"z","via":{"serverId":"B"}})"))), "ok");
}

TEST_F(Catalogue, Groups) {
  load(
      R"({"groups":[{"id":"G","name":"G","order":0,"color":"blue"},{"id":"sub","name":"S","parentId":"G","order":0}]})");
  // The name is trimmed before the check, so two spaces count as empty. A value that is not an
  // object gives the same error.
  EXPECT_EQ(error_of(store_.save_group(J(R"({"name":"  "})"))),
            "be.store.servers.groupNameRequired");
  EXPECT_EQ(error_of(store_.save_group(J("5"))), "be.store.servers.groupNameRequired");
  EXPECT_EQ(error_of(store_.save_group(J(R"({"id":"G","name":"G","parentId":"G"})"))),
            "be.store.servers.groupIntoSelf");
  // `sub` lies inside G, so the check has to follow the parents upwards and not just compare the
  // two ids.
  EXPECT_EQ(error_of(store_.save_group(J(R"({"id":"G","name":"G","parentId":"sub"})"))),
            "be.store.servers.groupIntoSelf");
  EXPECT_EQ(error_of(store_.save_group(J(R"({"id":"G","name":"G","parentId":"nope"})"))),
            "be.store.servers.groupNotFound");
  EXPECT_EQ(error_of(store_.save_group(J(R"({"id":"G","name":"G","aiNotes":1})"))),
            "be.store.ainotes.notText");

  // Name and notes are trimmed. The order, absent from the edit, stays 0 and the stored `color`
  // survives, but the unknown `x` sent with the edit is dropped. The missing parentId is written
  // as null.
  ASSERT_TRUE(store_.save_group(J(R"({"id":"G","name":" Renamed ","aiNotes":" n ","x":1})")));
  EXPECT_EQ(
      compact(group("G")),
      R"({"id":"G","name":"Renamed","parentId":null,"order":0,"aiNotes":"n","color":"blue"})");
  ASSERT_TRUE(store_.save_group(J(R"({"id":"G","name":"G","order":2.5})")));
  EXPECT_EQ(compact(group("G")["order"]), "2.5");
  // Text is read as a number here too, but JSON has no infinity, so the order comes out as null.
  ASSERT_TRUE(store_.save_group(J(R"({"id":"G","name":"G","order":"Infinity"})")));
  EXPECT_EQ(compact(group("G")["order"]), "null");
  // A numeric name becomes text. The order is 1 because `sub` already holds 0 under G.
  ASSERT_TRUE(store_.save_group(J(R"({"name":123,"parentId":"G"})")));
  const Json& created = store_.groups().back().json();
  EXPECT_EQ(created["name"], "123");
  EXPECT_EQ(compact(created["order"]), "1");

  // A group the program makes names its role; a save that keeps it keeps it,
  // one without it (the user's rename) drops it, and none sets one later.
  ASSERT_TRUE(store_.save_group(J(R"({"id":"q","name":"Quick connect","builtin":"quickConnect"})")));
  EXPECT_EQ(group("q")["builtin"], "quickConnect");
  ASSERT_TRUE(store_.save_group(J(R"({"id":"q","name":"Quick connect","aiNotes":"n","builtin":"quickConnect"})")));
  // Order 0 also shows that G, whose order is now null, does not raise the next order at the top
  // level.
  EXPECT_EQ(compact(group("q")), R"({"id":"q","name":"Quick connect","parentId":null,"order":0,"aiNotes":"n","builtin":"quickConnect"})");
  ASSERT_TRUE(store_.save_group(J(R"({"id":"q","name":"Mine"})")));
  EXPECT_EQ(compact(group("q")), R"({"id":"q","name":"Mine","parentId":null,"order":0})");
  ASSERT_TRUE(store_.save_group(J(R"({"id":"q","name":"Mine","builtin":"quickConnect"})")));
  EXPECT_FALSE(group("q").contains("builtin"));
  ASSERT_TRUE(store_.save_group(J(R"({"id":"G","name":"G","builtin":"quickConnect"})")));
  EXPECT_FALSE(group("G").contains("builtin"));
  // A role that is not text does not refuse the save; it is just not stored.
  ASSERT_TRUE(store_.save_group(J(R"({"id":"n","name":"N","builtin":7})")));
  EXPECT_FALSE(group("n").contains("builtin"));
}

TEST_F(Catalogue, DeletingMovesChildrenUp) {
  load(R"({"groups":[{"id":"A","name":"A","parentId":null},{"id":"B","name":"B","parentId":"A"},
                       {"id":"C","name":"C","parentId":"B","order":4}],
           "servers":[{"id":"s","groupId":"B","order":9},{"id":"S","host":"j"},
                      {"id":"T","via":{"serverId":"S"},"name":"t"},{"id":"U","name":"u","via":{"serverId":"S"}}]})");
  // The children of B go to its parent A and keep their order, so C stays at 4. Deleting A, which
  // is at the top, then leaves C with a null parent.
  ASSERT_TRUE(store_.delete_group("B"));
  EXPECT_EQ(group("C")["parentId"], "A");
  EXPECT_EQ(compact(group("C")["order"]), "4");
  EXPECT_EQ(server("s")["groupId"], "A");
  ASSERT_TRUE(store_.delete_group("A"));
  EXPECT_EQ(compact(group("C")["parentId"]), "null");
  // Deleting an unknown group succeeds and must leave the text of the file as it was.
  const auto written = store_test::read_file(dir_ / "servers.json");
  ASSERT_TRUE(store_.delete_group("nope"));
  EXPECT_EQ(store_test::read_file(dir_ / "servers.json"), written);

  auto removed = store_.delete_server_reporting("S");
  ASSERT_TRUE(removed);
  // The second part of the result lists the ids, not the names, of the servers that used S as jump
  // host, in list order. Their `via` is removed, as a reference to a deleted server could not be
  // resolved.
  EXPECT_EQ(removed->second, (std::vector<std::string>{"T", "U"}));
  // "via" was replaced by the record's last member.
  EXPECT_EQ(compact(server("T")), R"({"id":"T","name":"t"})");
  EXPECT_EQ(store_.get_server("S"), nullptr);
}

TEST_F(Catalogue, MoveNodeRenumbersSiblings) {
  // Y and Z share order 3, so the place in the list decides between them: the group starts out as
  // Y, Z, X.
  load(
      R"({"groups":[{"id":"G","name":"G"},{"id":"A","name":"A","parentId":null},{"id":"A1","name":"A1","parentId":"A"}],
           "servers":[{"id":"X","groupId":"G","order":5},{"id":"Y","groupId":"G","order":3},
                      {"id":"Z","groupId":"G","order":3},{"id":"M","groupId":null,"order":0}]})");
  // The index counts among the siblings sorted by order. M goes in at 1, giving Y, M, Z, X, which
  // are then numbered 0 to 3.
  ASSERT_TRUE(store_.move_node(NodeKind::Server, "M", std::string("G"), 1));
  EXPECT_EQ(orders(false, std::string("G")), "X:3 Y:0 Z:2 M:1");
  // An index below zero is taken as 0, and 99 further down as the end. A fraction is cut off, so
  // 1.9 gives the same result as 1.
  ASSERT_TRUE(store_.move_node(NodeKind::Server, "M", std::string("G"), -2));
  EXPECT_EQ(orders(false, std::string("G")), "X:3 Y:1 Z:2 M:0");
  ASSERT_TRUE(store_.move_node(NodeKind::Server, "M", std::string("G"), 99));
  EXPECT_EQ(orders(false, std::string("G")), "X:2 Y:0 Z:1 M:3");
  ASSERT_TRUE(store_.move_node(NodeKind::Server, "M", std::string("G"), 1.9));
  EXPECT_EQ(orders(false, std::string("G")), "X:3 Y:0 Z:2 M:1");
  EXPECT_EQ(error_of(store_.move_node(NodeKind::Group, "A", std::string("A1"), 0)),
            "be.store.servers.groupIntoSelf");
  EXPECT_EQ(error_of(store_.move_node(NodeKind::Group, "A", std::nullopt, 0)), "ok");
  EXPECT_EQ(error_of(store_.move_node(NodeKind::Server, "nope", std::nullopt, 0)),
            "be.store.common.serverNotFound");
  EXPECT_EQ(error_of(store_.move_node(NodeKind::Group, "nope", std::nullopt, 0)),
            "be.store.servers.groupNotFound");
  EXPECT_EQ(error_of(store_.move_node(NodeKind::Server, "M", std::string("none"), 0)),
            "be.store.servers.groupNotFound");
  // The empty group id is accepted without a lookup and stored as it is, where `move_many` below
  // turns it into null.
  ASSERT_TRUE(store_.move_node(NodeKind::Server, "M", std::string(""), 0));
  EXPECT_EQ(server("M")["groupId"], "");
}

TEST_F(Catalogue, MoveManySelection) {
  // `T` is the target and holds two subgroups and two servers; `G` brings a server of its own, and
  // `S` starts at the top level.
  load(
      R"({"groups":[{"id":"T","name":"T","parentId":null,"order":0},{"id":"G","name":"G","parentId":null,"order":1},
                       {"id":"T1","name":"T1","parentId":"T","order":0},{"id":"T2","name":"T2","parentId":"T","order":1}],
           "servers":[{"id":"inG","groupId":"G","order":0},{"id":"S","groupId":null,"order":0},
                      {"id":"t1","groupId":"T","order":0},{"id":"t2","groupId":"T","order":1}]})");
  // A server inside a moved group travels with it and keeps its place.
  ASSERT_TRUE(store_.move_many({{NodeKind::Group, "G"},
                                {NodeKind::Server, "inG"},
                                {NodeKind::Server, "S"},
                                {NodeKind::Server, "S"}},
                               std::string("T"), std::string("T2")));
  EXPECT_EQ(group("G")["parentId"], "T");
  EXPECT_EQ(server("inG")["groupId"], "G");
  EXPECT_EQ(compact(server("inG")["order"]), "0");
  // Groups and servers are numbered separately under one parent. G lands before T2, so the groups
  // run T1, G, T2. S was selected twice but is placed once.
  EXPECT_EQ(orders(true, std::string("T")), "G:1 T1:0 T2:2");
  // Dropped before a group, the moved servers go first among the servers.
  EXPECT_EQ(orders(false, std::string("T")), "S:0 t1:1 t2:2");
  // The anchor T1 is a group, so t2 goes to the front of the servers. With the server t1 as
  // anchor, in the next step, it goes directly before that one.
  ASSERT_TRUE(store_.move_many({{NodeKind::Server, "t2"}}, std::string("T"), std::string("T1")));
  EXPECT_EQ(orders(false, std::string("T")), "S:1 t1:2 t2:0");
  ASSERT_TRUE(store_.move_many({{NodeKind::Server, "t2"}}, std::string("T"), std::string("t1")));
  EXPECT_EQ(orders(false, std::string("T")), "S:0 t1:2 t2:1");
  // An empty target means the top level and is written as null.
  ASSERT_TRUE(store_.move_many({{NodeKind::Server, "S"}}, std::string(""), std::nullopt));
  EXPECT_EQ(compact(server("S")["groupId"]), "null");

  // The anchor must stay in place to mark a position, so it may not be part of the selection.
  EXPECT_EQ(
      error_of(store_.move_many({{NodeKind::Server, "t1"}}, std::string("T"), std::string("t1"))),
      "be.store.servers.anchorInMoved");
  // S was moved to the top level above, so it is no longer a child of T and cannot be an anchor
  // there.
  EXPECT_EQ(
      error_of(store_.move_many({{NodeKind::Server, "t1"}}, std::string("T"), std::string("S"))),
      "be.store.servers.anchorNotInTarget");
  EXPECT_EQ(error_of(store_.move_many({{NodeKind::Group, "T"}}, std::string("T1"), std::nullopt)),
            "be.store.servers.groupIntoSelf");
  // S alone could be moved, but the unknown second id refuses the whole selection, so the ids have
  // to be checked before anything is changed.
  EXPECT_EQ(error_of(store_.move_many({{NodeKind::Server, "S"}, {NodeKind::Server, "gone"}},
                                      std::nullopt, std::nullopt)),
            "be.store.common.serverNotFound");
  EXPECT_EQ(compact(server("S")["groupId"]), "null");  // a refusal changes nothing
  const auto written = store_test::read_file(dir_ / "servers.json");
  // An empty selection succeeds and leaves the text of the file unchanged.
  ASSERT_TRUE(store_.move_many({}, std::nullopt, std::nullopt));
  EXPECT_EQ(store_test::read_file(dir_ / "servers.json"), written);
}

TEST(JumpChain, Resolve) {
  using orv_store::jump::ChainError;
  using orv_store::jump::resolve_chain;
  // Holds one case per outcome: A over B to C, L pointing at itself, P and Q at each other, viaR
  // over an RDP server, and d6 down to d1 for the depth limit. A record without a protocol counts
  // as SSH, as C does.
  const std::vector<ServerEntry> list{
      ServerEntry(J(R"({"id":"A","via":{"serverId":"B"}})")),
      ServerEntry(J(R"({"id":"B","via":{"serverId":"C"}})")),
      ServerEntry(J(R"({"id":"C"})")),
      ServerEntry(J(R"({"id":"L","via":{"serverId":"L"}})")),
      ServerEntry(J(R"({"id":"P","via":{"serverId":"Q"}})")),
      ServerEntry(J(R"({"id":"Q","via":{"serverId":"P"}})")),
      ServerEntry(J(R"({"id":"R","protocol":"rdp"})")),
      ServerEntry(J(R"({"id":"viaR","via":{"serverId":"R"}})")),
      ServerEntry(J(R"({"id":"d1"})")),
      ServerEntry(J(R"({"id":"d2","via":{"serverId":"d1"}})")),
      ServerEntry(J(R"({"id":"d3","via":{"serverId":"d2"}})")),
      ServerEntry(J(R"({"id":"d4","via":{"serverId":"d3"}})")),
      ServerEntry(J(R"({"id":"d5","via":{"serverId":"d4"}})")),
      ServerEntry(J(R"({"id":"d6","via":{"serverId":"d5"}})")),
  };
  auto hops = resolve_chain(list, "A", 4);
  ASSERT_TRUE(hops);
  ASSERT_EQ(hops->size(), 2u);
  // Hops come in the order of connecting: C, which needs no other host, then B. The target A is
  // not among them.
  EXPECT_EQ((*hops)[0].id(), "C");
  EXPECT_EQ((*hops)[1].id(), "B");
  // A server without `via` gives an empty chain, which is a success and not an error.
  EXPECT_TRUE(resolve_chain(list, "C", 4)->empty());
  EXPECT_EQ(resolve_chain(list, "L", 4).error().kind, ChainError::Kind::Cycle);
  EXPECT_EQ(resolve_chain(list, "P", 4).error().kind, ChainError::Kind::Cycle);
  EXPECT_EQ(resolve_chain(list, "viaR", 4).error().kind, ChainError::Kind::NotSsh);
  // The starting id itself may be missing from the list, and that has its own kind of error.
  EXPECT_EQ(resolve_chain(list, "nope", 4).error().kind, ChainError::Kind::Missing);
  // d5 goes through d4, d3, d2 and d1, exactly the limit of four. d6 needs one more and is
  // refused.
  EXPECT_EQ(resolve_chain(list, "d5", 4)->size(), 4u);
  auto deep = resolve_chain(list, "d6", 4);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, ChainError::Kind::TooDeep);
  EXPECT_EQ(deep.error().max, 4u);
  EXPECT_EQ(deep.error().msg().key(), "be.store.jump.tooDeep");
  // Kind and key do not depend on the language but the message text does, so the language is set
  // before each text is compared.
  orv_i18n::set_language("en");
  EXPECT_EQ(deep.error().message(), "A jump host chain can have at most 4 hops.");
  orv_i18n::set_language("ko");
  EXPECT_EQ(resolve_chain(list, "nope", 4).error().message(), "점프 호스트를 찾을 수 없습니다.");
}

}  // namespace
