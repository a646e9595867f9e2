/*
 * Exercises BookmarkStore against real files in a temporary folder: loading, validating and
 * normalising on save, ordering within a server's scope, reordering, removal and failed writes.
 * The fixture owns the folder and the store, and its helpers turn results into short strings that
 * are easy to compare. Tests load first, change the store through its methods, then look at the
 * in-memory list, the JSON file, or both. A scope is one server id, or null for favourites that
 * belong to no server.
 */
#include "orv_store/bookmarks.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace orv_store::bookmarks;
using orv_core::Platform;
using store_test::compact;
using store_test::J;

class Bookmarks : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "bookmarks.json"; }
  // An ASSERT in a helper returns from the helper only, so after a failed load the test body
  // carries on and may report further failures.
  void load(std::string_view text) {
    store_test::write_file(file(), text);
    auto loaded = store_.load();
    ASSERT_TRUE(loaded) << loaded.error().display();
  }
  // The callback stands in for the server list: only "srv" and "other" exist, so a different id in
  // a save must be refused.
  std::expected<SaveResult, orv_store::error::Error> save(std::string_view json) {
    return store_.save(J(json), [](std::string_view id) { return id == "srv" || id == "other"; });
  }
  // When the save succeeds this returns "ok" and the favourite really is stored, so repeated calls
  // add up in the same store.
  std::string refusal(std::string_view json) {
    auto r = save(json);
    return r ? std::string("ok") : std::string(r.error().key());
  }
  // Gives "id:order" pairs in the sequence list() returns, with the order as raw JSON, so the
  // string "2", the number 2 and null stay distinguishable.
  std::string ids() const {
    std::string out;
    for (auto b : store_.list())
      out += (out.empty() ? "" : " ") + b.id() + ":" + compact(b.json()["order"]);
    return out;
  }

  // Must stay declared before store_, whose initialiser uses it; members are built in declaration
  // order and destroyed in reverse.
  store_test::TempDir dir_;
  BookmarkStore store_{dir_ / "bookmarks.json"};
};

TEST_F(Bookmarks, LoadKeepsOnlyUsableFavourites) {
  // No file exists yet, and that counts as an empty store, not an error.
  auto empty = store_.load();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Only g and s are usable: a has no serverId at all, b has a numeric one, c has a numeric name,
  // and 7 is not an object. A null serverId is valid, and so is a missing or textual order.
  load(R"({"version":3,"bookmarks":[{"id":"a","name":"A"},{"id":"b","name":"B","serverId":5},
          {"id":"c","name":1,"serverId":null},{"id":"g","name":"G","serverId":null,"order":"2"},
          {"id":"s","name":"S","serverId":"srv"},7],"extra":{"x":1}})");
  // The list is sorted, so s without an order comes before g with "2", although g is stored first.
  EXPECT_EQ(ids(), "s:null g:\"2\"");
  ASSERT_TRUE(store_.persist());
  const Json doc = store_test::read_json(file());
  // Writing keeps the stored sequence rather than the sorted one, sets version to 1 whatever was
  // read, and preserves unknown top-level members.
  EXPECT_EQ(
      compact(doc),
      R"({"version":1,"bookmarks":[{"id":"g","name":"G","serverId":null,"order":"2"},{"id":"s","name":"S","serverId":"srv"}],"extra":{"x":1}})");
  EXPECT_EQ(store_test::file_mode(file()), 0600u);
}

TEST_F(Bookmarks, BadFilesAreRefusedAndNotOverwritten) {
  for (const char* text : {"[]", "5"}) {
    store_test::write_file(file(), text);
    auto loaded = store_.load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().key(), "be.store.bookmarks.badFile");
    // After a failed load the store also refuses to save; otherwise the new favourite would
    // replace content that could not be read.
    EXPECT_FALSE(save(R"({"name":"n","remotePath":"/x"})"));
    EXPECT_EQ(store_test::read_file(file()), text);
  }
  store_test::write_file(file(), "");
  auto loaded = store_.load();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().is_foundation());
}

TEST_F(Bookmarks, SaveChecksAndNormalises) {
  ASSERT_TRUE(store_.load());
  EXPECT_EQ(refusal("[]"), "be.store.common.badRequest");
  EXPECT_EQ(refusal(R"({"name":"  ","remotePath":"/"})"), "be.store.bookmarks.nameLength");
  EXPECT_EQ(refusal(R"({"name":5,"remotePath":"/"})"), "be.store.bookmarks.nameLength");
  // One hundred of these characters take 300 bytes in UTF-8 yet are accepted, so the name limit of
  // 100 does not count bytes.
  std::string hangul100;
  for (int i = 0; i < 100; ++i) hangul100 += "\uAC00";
  EXPECT_EQ(refusal(R"({"name":")" + hangul100 + R"(","remotePath":"/"})"), "ok");
  EXPECT_EQ(refusal(R"({"name":")" + hangul100 + R"(a","remotePath":"/"})"),
            "be.store.bookmarks.nameLength");
  // The escaped pair is a single character made of two UTF-16 units. 98 letters plus the pair make
  // 100 units and pass; 99 plus the pair make 101 and fail, though that is only 100 characters.
  // The limit therefore counts UTF-16 units.
  EXPECT_EQ(refusal(R"({"name":")" + std::string(98, 'a') + R"(\uD83D\uDE00","remotePath":"/"})"),
            "ok");
  EXPECT_EQ(refusal(R"({"name":")" + std::string(99, 'a') + R"(\uD83D\uDE00","remotePath":"/"})"),
            "be.store.bookmarks.nameLength");
  EXPECT_EQ(refusal(R"({"name":"n","serverId":"nope","remotePath":"/"})"),
            "be.store.common.serverNotFound");
  EXPECT_EQ(refusal(R"({"name":"n","serverId":1,"remotePath":"/"})"),
            "be.store.common.serverNotFound");
  EXPECT_EQ(refusal(R"({"name":"n","localPath":"docs\\x"})"),
            "be.store.bookmarks.localNotAbsolute");
  // A drive letter without a separator names no root, so it is not an absolute path.
  EXPECT_EQ(refusal(R"({"name":"n","localPath":"C:"})"), "be.store.bookmarks.localNotAbsolute");
  EXPECT_EQ(refusal(R"({"name":"n","localPath":"/a\u0000b"})"),
            "be.store.bookmarks.localNotAbsolute");
  EXPECT_EQ(refusal(R"({"name":"n","localPath":5})"), "be.store.bookmarks.localNotAbsolute");
  EXPECT_EQ(refusal(R"({"name":"n","remotePath":"var/www"})"),
            "be.store.bookmarks.remoteNotAbsolute");
  // The path is absolute but 4097 characters long; excess length is reported under the same key as
  // a relative path.
  EXPECT_EQ(refusal(R"({"name":"n","remotePath":")" + std::string(4097, '/') + "\"}"),
            "be.store.bookmarks.remoteNotAbsolute");
  // An empty string and null both count as no path, and a favourite needs at least one of the two.
  EXPECT_EQ(refusal(R"({"name":"n","localPath":"","remotePath":null})"),
            "be.store.bookmarks.needPath");

  // Covers every normalisation at once: the name is trimmed, the drive path gets backslashes and
  // loses its "." step, and final separators go. dirCompare holds 1 instead of true and is left
  // out, as is the unknown x.
  auto r = save(
      R"({"name":" Web ","serverId":"srv","localPath":"C:/Users/me/./docs/","remotePath":"/var/www/","syncBrowse":true,"dirCompare":1,"x":2})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->created);
  const Json& b = r->stored.json();
  EXPECT_EQ(b["name"], "Web");
  EXPECT_EQ(b["localPath"], "C:\\Users\\me\\docs");
  EXPECT_EQ(b["remotePath"], "/var/www");
  EXPECT_EQ(b["syncBrowse"], true);
  EXPECT_FALSE(b.contains("dirCompare"));
  EXPECT_FALSE(b.contains("x"));
  std::vector<std::string> keys;
  for (auto it = b.begin(); it != b.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "serverId", "name", "order", "localPath",
                                            "remotePath", "syncBrowse"}));

  // The root is the one remote path that keeps its final slash, since stripping it would leave
  // nothing.
  EXPECT_EQ(save(R"({"name":"r","remotePath":"/"})")->stored.json()["remotePath"], "/");
  EXPECT_EQ(save(R"({"name":"r","remotePath":"/a/../b"})")->stored.json()["remotePath"], "/b");
  // On Linux a real local path keeps POSIX form and case.
  auto tmp = save(R"({"name":"t","localPath":"/tmp/./Work/"})");
  EXPECT_EQ(tmp->stored.json()["localPath"], "/tmp/Work");
  EXPECT_EQ(compact(tmp->stored.json()["serverId"]), "null");
}

TEST(BookmarkPaths, LocalPathRulesPerPlatform) {
  // The path's own form matters as well as the platform: drive and share paths keep Windows form
  // even on Linux, while a path with a leading slash turns to backslashes only on Windows. A tilde
  // is not expanded, so it counts as relative.
  const struct {
    const char* in;
    Platform platform;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"/tmp", Platform::Windows, "\\tmp"},
      {"/tmp", Platform::Linux, "/tmp"},
      {"/Tmp/a/../B/", Platform::Linux, "/Tmp/B"},
      {"/", Platform::Linux, "/"},
      {"C:/Users/me/./docs/", Platform::Linux, "C:\\Users\\me\\docs"},
      {"\\\\srv\\share\\x", Platform::Linux, "\\\\srv\\share\\x"},
      {"C:/Users/me/./docs/", Platform::Windows, "C:\\Users\\me\\docs"},
      {"docs", Platform::Linux, nullptr},
      {"C:", Platform::Windows, nullptr},
      {"~/x", Platform::MacOs, nullptr},
  };
  for (const auto& c : cases) {
    auto got = normalize_local_path(c.in, c.platform);
    // Both sides map "no value" to the word "refused", so one comparison covers accepted and
    // refused rows.
    EXPECT_EQ(got ? got->c_str() : std::string("refused"), c.want ? c.want : "refused") << c.in;
  }
  store_test::TempDir dir;
  // Passing the platform explicitly lets the Windows rules be tested through the whole store on
  // another system.
  BookmarkStore windows(dir / "b.json", Platform::Windows);
  ASSERT_TRUE(windows.load());
  auto saved =
      windows.save(J(R"({"name":"t","localPath":"/tmp"})"), [](std::string_view) { return true; });
  EXPECT_EQ(saved->stored.json()["localPath"], "\\tmp");
}

TEST_F(Bookmarks, UpdatesKeepOrderAndUnknownMembers) {
  load(
      R"({"bookmarks":[{"id":"a","name":"A","serverId":"srv","order":4,"color":"red","syncBrowse":true,"remotePath":"/a"},
                       {"id":"b","name":"B","serverId":"other","order":7.5}]})");
  // Within the same server the order 4 stays and the unknown color survives, while syncBrowse
  // false removes the member instead of storing false.
  auto same_scope =
      save(R"({"id":"a","name":"A2","serverId":"srv","remotePath":"/z","syncBrowse":false})");
  ASSERT_TRUE(same_scope);
  EXPECT_FALSE(same_scope->created);
  EXPECT_EQ(compact(same_scope->stored.json()),
            R"({"id":"a","serverId":"srv","name":"A2","order":4,"remotePath":"/z","color":"red"})");
  // Changing server gives the favourite a new place at the end of the target scope: b has 7.5
  // there, truncated to 7, plus one gives 8.
  auto moved = save(R"({"id":"a","name":"A2","serverId":"other","localPath":"/l"})");
  EXPECT_EQ(compact(moved->stored.json()["order"]), "8");
  EXPECT_EQ(store_test::read_json(file())["bookmarks"][0]["id"], "a");  // stays in place
  // An id the store does not know is not adopted; the favourite is created under a fresh
  // 36-character id.
  auto fresh = save(R"({"id":"unknown","name":"N","remotePath":"/"})");
  EXPECT_TRUE(fresh->created);
  EXPECT_NE(fresh->stored.id(), "unknown");
  EXPECT_EQ(fresh->stored.id().size(), 36u);
}

TEST_F(Bookmarks, NextOrderTruncatesThenAddsOne) {
  const struct {
    const char* orders;
    // The highest order is truncated toward zero before one is added: -3.7 gives -3 and then -2,
    // and -0.5 gives 0 and then 1. An empty scope starts at 0, the string "3" counts as 3, and
    // 1e300 stops at the largest 64-bit value instead of overflowing.
    std::int64_t want;
  } cases[] = {{"[0,1,2]", 3},
               {"[2.5]", 3},
               {"[-3.7]", -2},
               {"[-0.5]", 1},
               {"[]", 0},
               {"[\"3\",null]", 4},
               {"[1e300]", std::numeric_limits<std::int64_t>::max()}};
  for (const auto& c : cases) {
    std::string doc = R"({"bookmarks":[)";
    const Json orders = J(c.orders);
    // Each order is written back as raw JSON, so the quoted "3" reaches the store as a string.
    for (std::size_t i = 0; i < orders.size(); ++i) {
      doc += (i ? "," : "") + std::string(R"({"id":"x","name":"x","serverId":null,"order":)") +
             compact(orders[i]) + "}";
    }
    doc += "]}";
    load(doc);
    EXPECT_EQ(store_.next_order(std::nullopt), c.want) << c.orders;
  }
}

TEST_F(Bookmarks, LimitAppliesToNewFavouritesOnly) {
  std::string doc = R"({"bookmarks":[)";
  // Fills the store exactly to its limit, so that one more must fail while an update of b7, which
  // adds nothing, still passes.
  for (std::size_t i = 0; i < kMaxBookmarks; ++i) {
    doc += (i ? "," : "") + std::string(R"({"id":"b)") + std::to_string(i) +
           R"(","name":"n","serverId":null})";
  }
  doc += "]}";
  load(doc);
  EXPECT_EQ(refusal(R"({"name":"n","remotePath":"/"})"), "be.store.bookmarks.tooMany");
  EXPECT_EQ(refusal(R"({"id":"b7","name":"n","remotePath":"/"})"), "ok");
}

TEST_F(Bookmarks, ReorderRemoveAndRemoveForServer) {
  load(
      R"({"bookmarks":[{"id":"a","name":"a","serverId":null,"order":0},{"id":"b","name":"b","serverId":null,"order":1},
                       {"id":"c","name":"c","serverId":null,"order":2},{"id":"s","name":"s","serverId":"srv","order":1},
                       {"id":"t","name":"t","serverId":"srv","order":true}]})");
  // The stored order true sorts as 1, which places t beside s and ahead of c.
  EXPECT_EQ(ids(), "a:0 b:1 s:1 t:true c:2");  // equal orders keep the stored sequence
  // Only the null scope is renumbered. The id s belongs to a server and the second c is a repeat,
  // so both are ignored; c gets 0, a gets 1, and b, not named, follows with 2.
  ASSERT_TRUE(store_.reorder(std::nullopt, {"c", "s", "a", "c"}));
  EXPECT_EQ(ids(), "c:0 a:1 s:1 t:true b:2");
  // Reordering always writes, even when nothing changed.
  std::filesystem::remove(file());
  ASSERT_TRUE(store_.reorder(std::nullopt, {}));
  EXPECT_TRUE(std::filesystem::exists(file()));

  // Removing an unknown id succeeds with an empty result, so callers must look at removed to learn
  // whether anything went.
  auto none = store_.remove("nope");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->removed);
  auto removed = store_.remove("a");
  ASSERT_TRUE(removed && removed->removed);
  EXPECT_EQ(removed->removed->id(), "a");
  auto for_server = store_.remove_for_server("srv");
  ASSERT_TRUE(for_server);
  EXPECT_EQ(for_server->size(), 2u);
  // Removal leaves gaps: b keeps 2 and is not renumbered.
  EXPECT_EQ(ids(), "c:0 b:2");
  EXPECT_EQ(store_test::read_json(file())["bookmarks"].size(), 2u);
}

TEST_F(Bookmarks, FailedWriteLeavesFavouritesUnchanged) {
  load(R"({"bookmarks":[{"id":"a","name":"a","serverId":"srv","order":0}]})");
  // From here each change must fail at the write and leave the list in memory as it was, including
  // the rename of a; otherwise memory and file would disagree.
  store_test::refuse_writes(file());
  EXPECT_FALSE(save(R"({"name":"n","remotePath":"/"})"));
  EXPECT_FALSE(save(R"({"id":"a","name":"renamed","remotePath":"/"})"));
  EXPECT_FALSE(store_.remove("a"));
  EXPECT_FALSE(store_.remove_for_server("srv"));
  EXPECT_FALSE(store_.reorder(std::string("srv"), {"a"}));
  ASSERT_EQ(store_.list().size(), 1u);
  EXPECT_EQ(store_.list()[0].name(), "a");
}

}  // namespace
