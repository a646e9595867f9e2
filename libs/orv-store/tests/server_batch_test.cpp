/*
 * Checks that a batch of catalogue changes ends exactly where the same changes made one by one
 * would end. One list of changes is run through a plain store and through a batch, each on its own
 * file with the same starting text, and the outcomes, the trees in memory and the files are
 * compared. A batch gathers its edits apart from its store, and commit() is the step that writes
 * them. The second half covers a batch dropped without a commit and a commit whose write fails,
 * both of which must leave the store's tree as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "orv_store/servers.hpp"
#include "support.hpp"

namespace {

using namespace orv_store::servers;
using store_test::compact;
using store_test::J;

// Server "a" holds the largest order in group "g", and both "c" and "d" jump through it, so edits
// to "a" disturb new orders and deleting it must clear two links. Tests compare the file with this
// exact text, so its layout matters as well.
constexpr std::string_view kStart = R"({"groups":[
    {"id":"g","name":"G","parentId":null,"order":0},
    {"id":"h","name":"H","parentId":"g","order":1}],
  "servers":[
    {"id":"a","host":"a","groupId":"g","order":5},
    {"id":"b","host":"b","groupId":"g","order":2},
    {"id":"c","host":"c","groupId":null,"order":0,"via":{"serverId":"a"}},
    {"id":"d","host":"d","groupId":"h","order":0,"via":{"serverId":"a"}}]})";

// One change of the catalogue, made either way.
struct Change {
  enum Kind { SaveServer, SaveGroup, DeleteServer, DeleteGroup } kind;
  std::string arg;  // the record's JSON, or the id
};

// The outcome of each change as text: "ok", the refusal's key, or the ids
// whose jump host was cleared.
std::string one_by_one(ServerStore& store, const std::vector<Change>& changes) {
  std::string out;
  for (const auto& c : changes) {
    switch (c.kind) {
      case Change::SaveServer: {
        auto r = store.save_server(J(c.arg));
        out += r ? "ok" : r.error().key();
        break;
      }
      case Change::SaveGroup: {
        auto r = store.save_group(J(c.arg));
        out += r ? "ok" : r.error().key();
        break;
      }
      // An id that is not in the catalogue adds nothing to the text, as does a server that no
      // other one jumps through.
      case Change::DeleteServer: {
        const auto deleted = store.delete_server_reporting(c.arg);
        for (const auto& id : deleted->second) out += id + ",";
        break;
      }
      case Change::DeleteGroup:
        out += store.delete_group(c.arg) ? "ok" : "failed";
        break;
    }
    // The blank closes each change's slot, so a deletion that reports no ids still keeps the later
    // outcomes in step.
    out += " ";
  }
  return out;
}

// Must produce the same text as the function above for the same changes. The batch returns the
// cleared ids directly and has no result to report for a group, so "ok" is written outright and
// matches only if the single operation succeeded.
std::string batched(ServerStore::Batch& batch, const std::vector<Change>& changes) {
  std::string out;
  for (const auto& c : changes) {
    switch (c.kind) {
      case Change::SaveServer: {
        auto r = batch.save_server(J(c.arg));
        out += r ? "ok" : r.error().key();
        break;
      }
      case Change::SaveGroup: {
        auto r = batch.save_group(J(c.arg));
        out += r ? "ok" : r.error().key();
        break;
      }
      case Change::DeleteServer:
        for (const auto& id : batch.delete_server(c.arg)) out += id + ",";
        break;
      case Change::DeleteGroup:
        batch.delete_group(c.arg);
        out += "ok";
        break;
    }
    out += " ";
  }
  return out;
}

class ServerBatch : public ::testing::Test {
 protected:
  // Uses EXPECT because the ASSERT macros return without a value, which a function returning a
  // store cannot do.
  ServerStore loaded(const std::filesystem::path& file) {
    store_test::write_file(file, kStart);
    ServerStore store(file);
    EXPECT_TRUE(store.load());
    return store;
  }
  store_test::TempDir dir_;
};

// The fourth change lowers "a" from order 5 to 0, and the sixth moves "b" to the top level with
// order 9. If the batch worked from a stale maximum, later records saved without an order, such as
// n3 or n4, could get a different number than in the single run.
TEST_F(ServerBatch, ChangesEndAsTheSingleRecordOperationsWouldAndWriteOnce) {
  // Orders of new records follow edits that raise and lower the largest
  // order under a parent, group changes and deletions; refusals and jump
  // links behave as one by one.
  const std::vector<Change> changes{
      {Change::SaveServer, R"({"id":"n1","host":"n1","groupId":"g"})"},
      {Change::SaveServer, R"({"id":"n1","host":"n1","groupId":"g","order":1})"},
      {Change::SaveServer, R"({"id":"n2","host":"n2","groupId":"g"})"},
      {Change::SaveServer, R"({"id":"a","host":"a","groupId":"g","order":0})"},
      {Change::SaveServer, R"({"id":"n3","host":"n3","groupId":"g"})"},
      {Change::SaveServer, R"({"id":"b","host":"b","groupId":null,"order":9})"},
      {Change::SaveServer, R"({"id":"n4","host":"n4","groupId":null})"},
      {Change::SaveServer, R"({"id":"n5","host":"n5","groupId":"nope"})"},
      {Change::SaveServer, R"({"id":"n6","host":"n6","via":{"serverId":"missing"}})"},
      {Change::SaveServer, R"({"id":"n7","host":"n7","groupId":"h","via":{"serverId":"n2"}})"},
      {Change::SaveGroup, R"({"id":"k","name":"K","parentId":"g"})"},
      {Change::SaveServer, R"({"id":"n8","host":"n8","groupId":"g"})"},
      {Change::SaveGroup, R"({"id":"bad","name":" "})"},
      {Change::DeleteServer, "a"},
      {Change::DeleteServer, "absent"},
      {Change::SaveServer, R"({"id":"n9","host":"n9","groupId":"g"})"},
      {Change::SaveServer, R"({"id":"c","host":"c2","groupId":null})"},
      {Change::DeleteGroup, "h"},
      {Change::SaveServer, R"({"id":"n10","host":"n10","groupId":"g"})"},
      {Change::SaveServer, R"({"host":"no id","groupId":"g"})"},
  };
  // The reference run has its own file, so neither store sees the other's writes.
  ServerStore single = loaded(dir_ / "single.json");
  const std::string single_out = one_by_one(single, changes);

  const auto file = dir_ / "servers.json";
  ServerStore store = loaded(file);
  ServerStore::Batch batch(store);
  const std::string batch_out = batched(batch, changes);
  EXPECT_EQ(batch_out, single_out);
  EXPECT_EQ(store_test::read_file(file), kStart);  // nothing written yet
  // A successful commit returns the new tree, which is compared below in place of asking the store
  // for it.
  auto tree = batch.commit();
  ASSERT_TRUE(tree) << tree.error().display();

  // The record without an id got a fresh one on each side.
  auto without_new_id = [](Json doc) {
    // The document is taken by value, so the replacement of the generated id does not touch the
    // original. The record is found by its host, as its id differs between the two runs.
    for (auto& s : doc["servers"]) {
      if (s["host"] == "no id") s["id"] = "fresh";
    }
    return compact(doc);
  };
  EXPECT_EQ(without_new_id(tree->to_json()), without_new_id(single.tree().to_json()));
  // The file is compared as well as the returned tree, since the two could differ if the write
  // used other data.
  Json written = store_test::read_json(file);
  EXPECT_EQ(without_new_id(written), without_new_id(store_test::read_json(dir_ / "single.json")));
}

TEST_F(ServerBatch, AFailedWriteOrADroppedBatchLeavesTheCatalogueAsItWas) {
  const auto file = dir_ / "servers.json";
  ServerStore store = loaded(file);
  const std::string before = compact(store.tree().to_json());
  {
    // The inner scope destroys this batch without a commit. It holds an edit, a new record and a
    // group deletion, so each kind of leftover would show in the comparison after it.
    ServerStore::Batch batch(store);
    ASSERT_TRUE(batch.save_server(J(R"({"id":"a","host":"edited"})")));
    ASSERT_TRUE(batch.save_server(J(R"({"id":"z","host":"z"})")));
    batch.delete_group("h");
  }
  EXPECT_EQ(compact(store.tree().to_json()), before);

  // The file turns into a folder: the rename onto it fails, even for root.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  ServerStore::Batch batch(store);
  ASSERT_TRUE(batch.save_server(J(R"({"id":"a","host":"edited"})")));
  // The edit and the deletion hit the same record within one batch. Both servers that jump through
  // "a" are reported, although the store itself still has their links.
  EXPECT_EQ(batch.delete_server("a"), (std::vector<std::string>{"c", "d"}));
  auto committed = batch.commit();
  ASSERT_FALSE(committed);
  // Tells a file error apart from a refusal of the content, which would carry a message key.
  EXPECT_TRUE(committed.error().is_foundation());
  EXPECT_EQ(compact(store.tree().to_json()), before);
  EXPECT_TRUE(std::filesystem::is_directory(file));
  // The single-record operations still find every record.
  ASSERT_NE(store.get_server("c"), nullptr);
  // The links were cleared in the batch alone; after the failed commit the store's own record must
  // still have its jump host.
  EXPECT_TRUE(store.get_server("c")->json().contains("via"));
  // This record came from the dropped batch, so finding it would mean that batch had leaked into
  // the store.
  EXPECT_EQ(store.get_server("z"), nullptr);
}

}  // namespace
