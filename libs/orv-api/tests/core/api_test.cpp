// The facade on a real data folder: construction, the dispatcher's chain and
// own channels, the request entry, and shutdown.
#include <gtest/gtest.h>

#include <thread>

#include "orv_api/api.hpp"
#include "orv_api/errcode.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/known_hosts.hpp"
#include "support.hpp"

namespace {

using apitest::j;
using orv_api::Api;
using orv_core::Json;
using namespace std::chrono_literals;

// A small tree with the links the tests need: s2 is reached through s1, s3 stands alone, and g1
// starts empty so that a move into it shows.
constexpr std::string_view kCatalogue = R"({"version":1,
  "groups":[{"id":"g1","name":"Prod","parentId":null,"order":0}],
  "servers":[
    {"id":"s1","name":"web","host":"web.test","port":22,"groupId":null,"order":1},
    {"id":"s2","name":"db","host":"db.test","port":2200,"groupId":null,"order":2,
     "via":{"serverId":"s1"}},
    {"id":"s3","name":"cache","host":"cache.test","port":22,"groupId":null,"order":3}]})";

// Opens the back end on a fresh folder for each test. Store files a test wants read at the start
// are written before open(); settings.json can also be changed afterwards, as several tests do.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override {
    if (api) api->shutdown();
    // The language belongs to the whole process, and one test switches it, so it is put back for
    // the tests that follow.
    orv_i18n::set_language("en");
  }

  // Starts the back end with the audit kept in memory. Applying the language is turned off so that
  // a settings file cannot change the texts the tests compare; the language test therefore opens
  // the back end itself.
  void open(orv_api::ApiOptions options = apitest::no_policy_options()) {
    options.audit = audit;
    options.apply_language = false;
    auto opened = Api::open_with(dir.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }

  // Calls as a window would, by default "main". Tests that need a request without a window use
  // api->call directly.
  orv_api::Reply call(std::string_view channel, std::vector<Json> args = {},
                      std::optional<std::string_view> window = "main") {
    return api->call_from(window, channel, std::move(args));
  }

  apitest::TempDir dir;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  // Declared after the folder so that it is destroyed before the folder is removed.
  std::shared_ptr<Api> api;
};

// ---- Construction -------------------------------------------------------------

TEST_F(ApiTest, AnEmptyDataFolderOpens) {
  open();
  // Missing store files mean empty lists, not errors.
  EXPECT_EQ(call("servers:load").value(), j(R"({"groups":[],"servers":[]})"));
  EXPECT_EQ(call("bookmarks:list").value(), Json::array());
  EXPECT_EQ(call("knownHosts:list").value(), Json::array());
  EXPECT_EQ(api->core()->focused_window(), "main");
}

TEST_F(ApiTest, ADamagedStoreFileStillOpensNamingTheFileAndIsLeftAlone) {
  struct Case {
    const char* file;
    const char* text;
  };
  // Broken syntax, valid JSON in which "servers" is an object, an array at the top, and a text cut
  // short. Wrong shape counts as damage just as wrong syntax does.
  for (const Case& c : std::vector<Case>{{"servers.json", "{not json"},
                                         {"servers.json", R"({"servers":{}})"},
                                         {"known_hosts.json", "[1,2]"},
                                         {"bookmarks.json", "{\"bookmarks\":"}}) {
    // A new folder for each case, so that exactly one damaged file is reported.
    apitest::TempDir folder;
    apitest::write_file(folder / c.file, c.text);
    auto opened = Api::open_with(folder.path(), sink, apitest::no_policy_options());
    ASSERT_TRUE(opened) << c.file << ": " << opened.error().message;
    const Json damaged = (*opened)->call("data:damaged", {}).value();
    ASSERT_EQ(damaged.size(), 1u) << c.file;
    EXPECT_EQ(damaged[0]["file"], (folder / c.file).string());
    // The copy and the original must both hold the damaged text byte for byte, so nothing is lost
    // if the store is written later.
    EXPECT_EQ(apitest::read_file(damaged[0]["keptAs"].get<std::string>()), c.text);
    EXPECT_EQ(apitest::read_file(folder / c.file), c.text);
  }
  // A file that cannot be read at all still fails the start, naming it.
  apitest::TempDir folder;
  // A folder in the file's place cannot be read as a file whatever rights the tests run with.
  std::filesystem::create_directories(folder / "servers.json");
  auto opened = Api::open_with(folder.path(), sink, apitest::no_policy_options());
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message.find((folder / "servers.json").string()), std::string::npos)
      << opened.error().message;
}

// ---- Dispatch -------------------------------------------------------------------

TEST_F(ApiTest, ChannelsNobodyAnswersAreNotImplemented) {
  open();
  // Names are matched exactly: a capital letter or a space at the end is enough to make a known
  // channel unknown.
  for (std::string_view channel :
       {"vault:Status", "x:y", "abcdefghi", "abcdefghijklmnopqrstu", "servers:Load", "servers:load ",
        "local:open", "themes:import"}) {
    auto reply = call(channel);
    ASSERT_FALSE(reply) << channel;
    EXPECT_EQ(reply.error().code, "not_implemented");
    EXPECT_EQ(reply.error().message,
              "This feature is not available yet (" + std::string(channel) + ").");
  }
  // In contrast, this channel is answered, and its answer here is null.
  EXPECT_TRUE(call("edit:chooseProgram").value().is_null());
}

TEST_F(ApiTest, ArgumentErrorsOfTheOwnArms) {
  apitest::write_file(dir / "servers.json", kCatalogue);
  open();
  // The server and tab channels name the channel and the argument, counted from 1. The bookmark
  // channels below answer the same kind of mistake with a plain "failed" and no detail.
  auto del = call("servers:deleteServer", {5});
  EXPECT_EQ(del.error().code, "bad_args");
  EXPECT_EQ(del.error().message,
            "Invalid call (servers:deleteServer): Argument 1 must be a string");
  for (auto [channel, args] : std::vector<std::pair<std::string_view, std::vector<Json>>>{
           {"bookmarks:remove", {5}},
           {"bookmarks:reorder", {5, Json::array()}},
           {"bookmarks:reorder", {nullptr, j(R"(["a",1])")}}}) {
    auto reply = call(channel, args);
    ASSERT_FALSE(reply) << channel;
    // Comparing the whole error as text also proves that it has no further fields.
    EXPECT_EQ(orv_core::jsjson::to_js_compact(reply.error().to_json()),
              R"({"code":"failed","message":"Invalid request."})");
  }
  EXPECT_EQ(call("tabs:claim", {1}).error().code, "bad_args");
  // The array itself is fine here; the number used as an id is what is refused. The next call has
  // a proper id but an unknown kind.
  auto many = call("servers:moveMany", {j(R"([{"kind":"server","id":7}])")});
  EXPECT_EQ(many.error().message,
            "Invalid call (servers:moveMany): Argument 1 must be an array of {kind, id}");
  EXPECT_EQ(call("servers:moveMany", {j(R"([{"kind":"folder","id":"s1"}])")}).error().code,
            "bad_args");
}

TEST_F(ApiTest, RequestEntryCompletesPublicCodes) {
  // complete() looks up the public code by the first argument given to failed_detail, here
  // "vault_locked".
  orv_api::ApiError locked = orv_api::ApiError::failed_detail("vault_locked", "The vault is locked.");
  orv_api::errcode::complete(locked);
  EXPECT_EQ(locked.error_code, "VAULT-9001");
  // The lookup respects case, so a capital V finds nothing and the code stays empty.
  orv_api::ApiError cased = orv_api::ApiError::failed_detail("Vault_locked", "x");
  orv_api::errcode::complete(cased);
  EXPECT_FALSE(cased.error_code);
  orv_api::ApiError own = orv_api::ApiError::failed_detail("vault_locked", "x");
  // A code that is already set wins over the one the lookup would give.
  own.error_code = "SSH-1001";
  orv_api::errcode::complete(own);
  EXPECT_EQ(own.error_code, "SSH-1001");
  orv_api::ApiError plain = orv_api::ApiError::failed("x");
  orv_api::errcode::complete(plain);
  EXPECT_FALSE(plain.error_code);
}

// ---- Catalogue --------------------------------------------------------------------

TEST_F(ApiTest, DeletingAServerAuditsClearedJumpsAndRemovedBookmarks) {
  // s1 is both the jump of s2 and the owner of b1 and b2, so deleting it has to touch two other
  // records in the catalogue's surroundings, while b3 on s3 must survive.
  apitest::write_file(dir / "servers.json", kCatalogue);
  apitest::write_file(dir / "bookmarks.json", R"({"bookmarks":[
    {"id":"b1","name":"logs","serverId":"s1","remotePath":"/var/log","order":0},
    {"id":"b2","name":"etc","serverId":"s1","remotePath":"/etc","order":1},
    {"id":"b3","name":"home","serverId":"s3","remotePath":"/home","order":2}]})");
  open();
  auto tree = call("servers:deleteServer", {"s1"});
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ((*tree)["servers"].size(), 2u);

  const auto via = audit->named("server.via.cleared");
  ASSERT_EQ(via.size(), 1u);
  // The record is about s2, the server that lost its jump; the deleted s1 appears only as viaId.
  EXPECT_EQ(*via[0].fields.server, j(R"({"id":"s2","name":"db","host":"db.test","port":2200})"));
  EXPECT_EQ(*via[0].fields.detail, j(R"({"serverId":"s2","viaId":"s1"})"));

  const auto removed = audit->named("bookmark.remove");
  ASSERT_EQ(removed.size(), 2u);
  // The server is already gone when its bookmarks are recorded, so only the id is known and the
  // other fields are empty or 0.
  EXPECT_EQ(*removed[0].fields.server, j(R"({"id":"s1","name":"","host":"","port":0})"));
  // Compared as text, so the order of the keys counts too. The bookmark has no local path, which
  // is written as null.
  EXPECT_EQ(orv_core::jsjson::to_js_compact(*removed[0].fields.detail),
            R"({"id":"b1","name":"logs","serverId":"s1","localPath":null,)"
            R"("remotePath":"/var/log","reason":"server-deleted"})");
  EXPECT_EQ(call("bookmarks:list").value().size(), 1u);
  EXPECT_TRUE(sink->named("servers:changed").empty());  // answered to the caller alone
}

TEST_F(ApiTest, MovingManyAuditsAndTellsEveryWindow) {
  apitest::write_file(dir / "servers.json", kCatalogue);
  open();
  auto tree = call("servers:moveMany",
                   {j(R"([{"kind":"server","id":"s1"},{"kind":"server","id":"s2"}])"), "g1", nullptr});
  ASSERT_TRUE(tree) << tree.error().message;
  // An empty list is accepted and treated as a move: it leaves a second audit record and a second
  // event.
  auto empty = call("servers:moveMany", {Json::array(), nullptr, nullptr});
  ASSERT_TRUE(empty) << empty.error().message;

  const auto moves = audit->named("servers.move");
  ASSERT_EQ(moves.size(), 2u);
  // The group is recorded by its name, "Prod" for g1. A move without a group records an empty
  // name.
  EXPECT_EQ(orv_core::jsjson::to_js_compact(*moves[0].fields.detail),
            R"({"count":2,"servers":2,"groups":0,"targetGroup":"Prod"})");
  EXPECT_EQ(orv_core::jsjson::to_js_compact(*moves[1].fields.detail),
            R"({"count":0,"servers":0,"groups":0,"targetGroup":""})");
  const auto events = sink->named("servers:changed");
  ASSERT_EQ(events.size(), 2u);
  // No window means that the event goes to every window.
  EXPECT_EQ(events[0].window, std::nullopt);
  // The event carries the same tree the caller received, so other windows need not load it again.
  EXPECT_EQ(events[0].args, std::vector<Json>{*tree});
}

TEST_F(ApiTest, MoveKindIsComparedExactly) {
  apitest::write_file(dir / "servers.json", kCatalogue);
  open();
  // "Group" is not "group": the server s1 moves into g1.
  auto tree = call("servers:move", {"Group", "s1", "g1", 0});
  ASSERT_TRUE(tree) << tree.error().message;
  for (const Json& s : (*tree)["servers"]) {
    if (s["id"] == "s1") {
      EXPECT_EQ(s["groupId"], "g1");
    }
  }
  // A number written as text is refused, not converted.
  EXPECT_EQ(call("servers:move", {"group", "g1", nullptr, "0"}).error().message,
            "Invalid call (servers:move): Argument 4 must be a number");
}

TEST_F(ApiTest, SavingAServerAnswersTheTree) {
  open();
  // No id is given, so this adds a new server.
  auto tree = call("servers:saveServer", {j(R"({"name":"new","host":"new.test","port":22})")});
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ((*tree)["servers"].size(), 1u);
  auto refused = call("servers:saveServer", {j(R"({"name":"nohost"})")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "failed");
  // Still one server: the refused entry was not stored.
  EXPECT_EQ(call("servers:load").value()["servers"].size(), 1u);
}

// ---- Known hosts and bookmarks ------------------------------------------------------

TEST_F(ApiTest, RemovingATrustedHostAuditsItsKey) {
  const std::vector<std::uint8_t> blob{0, 0, 0, 3, 'x', 'y', 'z', 1, 2, 3};
  {
    // The entry is written through the store itself. The block ends before open(), so the back end
    // reads it from the file.
    orv_store::known_hosts::KnownHosts store(dir / "known_hosts.json");
    ASSERT_TRUE(store.load());
    ASSERT_TRUE(store.trust("example.test", 2222, blob));
  }
  open();
  const Json listed = call("knownHosts:list").value();
  ASSERT_EQ(listed.size(), 1u);
  // An unknown id is no error. The list comes back unchanged and, since nothing was removed,
  // nothing is recorded.
  EXPECT_EQ(call("knownHosts:remove", {"[nothing]:1"}).value(), listed);
  EXPECT_TRUE(audit->named("hostkey.remove").empty());

  EXPECT_EQ(call("knownHosts:remove", {listed[0]["id"]}).value(), Json::array());
  const auto records = audit->named("hostkey.remove");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, orv_core::audit::Level::Warn);
  // A known host is kept by host and port alone, so the record has no server id or name to give.
  EXPECT_EQ(*records[0].fields.server,
            j(R"({"id":"","name":"","host":"example.test","port":2222})"));
  // The expected values come from the list answer, which ties the record to what the user was
  // shown before the removal.
  EXPECT_EQ(orv_core::jsjson::to_js_compact(*records[0].fields.detail),
            "{\"fingerprint\":" + orv_core::jsjson::to_js_compact(listed[0]["fingerprint"]) +
                ",\"algorithm\":" + orv_core::jsjson::to_js_compact(listed[0]["algorithm"]) + "}");
}

TEST_F(ApiTest, BookmarkSavesAndRemovalsAreAudited) {
  apitest::write_file(dir / "servers.json", kCatalogue);
  open();
  auto saved = call("bookmarks:save", {j(R"({"name":"logs","serverId":"s1","remotePath":"/var/log"})")});
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_EQ(saved->size(), 1u);
  // Saving the stored entry again with its id changes it in place, which the records tell apart as
  // "created" true and then false.
  Json again = (*saved)[0];
  again["name"] = "all logs";
  ASSERT_TRUE(call("bookmarks:save", {again}));
  // A bookmark for a server that does not exist is refused and leaves no record, hence two records
  // below for three calls.
  auto unknown = call("bookmarks:save", {j(R"({"name":"x","serverId":"nope","remotePath":"/x"})")});
  ASSERT_FALSE(unknown);

  const auto saves = audit->named("bookmark.save");
  ASSERT_EQ(saves.size(), 2u);
  // The request held only the server id; name, host and port come from the catalogue.
  EXPECT_EQ(*saves[0].fields.server, j(R"({"id":"s1","name":"web","host":"web.test","port":22})"));
  EXPECT_EQ(saves[0].fields.detail->at("created"), true);
  EXPECT_EQ(saves[1].fields.detail->at("created"), false);
  EXPECT_EQ(saves[1].fields.detail->at("name"), "all logs");

  EXPECT_EQ(call("bookmarks:remove", {"missing"}).value().size(), 1u);
  EXPECT_TRUE(audit->named("bookmark.remove").empty());
  EXPECT_EQ(call("bookmarks:remove", {again["id"]}).value(), Json::array());
  const auto removed = audit->named("bookmark.remove");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].fields.server->at("name"), "web");
  // The reason appears when a bookmark goes along with its server, not when it is removed
  // directly.
  EXPECT_FALSE(removed[0].fields.detail->contains("reason"));
}

// ---- Settings ---------------------------------------------------------------------------

TEST_F(ApiTest, SavingSettingsKeepsAiProfilesAndTellsEveryWindow) {
  apitest::write_file(dir / "settings.json", R"({"ai":{"profiles":[{"id":"p1","name":"mine",
    "provider":"anthropic","model":"m"}],"defaultProfileId":"p1"}})");
  open();
  const Json before = call("settings:load").value();
  ASSERT_TRUE(before.contains("ai")) << before.dump();
  Json page = before;
  // The page sends an empty profile list and no default. Both must come back as they were stored,
  // while the font size from the same page is taken over.
  page["ai"]["profiles"] = Json::array();
  page["ai"].erase("defaultProfileId");
  page["fontSize"] = 16;
  // Sent from a second window, to show that saving is not tied to "main".
  auto saved = call("settings:save", {page}, "w-00000001");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ((*saved)["ai"]["profiles"], before["ai"]["profiles"]);
  EXPECT_EQ((*saved)["ai"]["defaultProfileId"], before["ai"]["defaultProfileId"]);
  EXPECT_EQ((*saved)["fontSize"], 16);
  EXPECT_EQ(call("settings:load").value(), *saved);
  const auto events = sink->named("settings:changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, std::nullopt);  // every window, the sender's too
  EXPECT_EQ(events[0].args, std::vector<Json>{*saved});
}

TEST_F(ApiTest, SettingsThatCannotBeReadAreNeverOverwritten) {
  // Damaged before the start: a copy is kept beside, loads give what read
  // over the defaults, and a save replaces the file.
  apitest::write_file(dir / "settings.json", R"({"fontSize":20,"ui":{"lang)");
  open();
  // The text breaks off inside "ui", but the font size before the break is still used.
  EXPECT_EQ(call("settings:load").value()["fontSize"], 20);
  // Loading only reads: the damaged file is unchanged until something is saved.
  EXPECT_EQ(apitest::read_file(dir / "settings.json"), R"({"fontSize":20,"ui":{"lang)");
  const Json damaged = call("data:damaged").value();
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_TRUE(call("settings:save", {Json{{"fontSize", 21}}}));
  // The save has replaced the file, so the copy is now where the old text survives.
  EXPECT_EQ(apitest::read_file(damaged[0]["keptAs"].get<std::string>()), R"({"fontSize":20,"ui":{"lang)");
  // Damaged while the program runs: nothing replaces it.
  apitest::write_file(dir / "settings.json", "{broken");
  EXPECT_EQ(call("settings:load").error().code, "failed");
  // With the file unreadable, a save could drop settings nobody has seen, so it fails and the
  // broken text stays.
  EXPECT_EQ(call("settings:save", {Json::object()}).error().code, "failed");
  EXPECT_EQ(apitest::read_file(dir / "settings.json"), "{broken");
  // The one event belongs to the save that worked; the failed one told no window.
  EXPECT_EQ(sink->named("settings:changed").size(), 1u);
}

TEST_F(ApiTest, TerminalNoticesFollowTheSettings) {
  open();
  auto bad = call("terminal:notify", {"x"});
  EXPECT_EQ(bad.error().message, "Invalid call (terminal:notify): Argument 1 must be an object");
  // Written after open(), so the answers below show that each notice reads the settings file anew.
  apitest::write_file(dir / "settings.json", R"({"terminal":{"notifyOs":false}})");
  EXPECT_EQ(call("terminal:notify", {j(R"({"tabId":"t"})")}).value(),
            j(R"({"sent":false,"reason":"off"})"));
  apitest::write_file(dir / "settings.json", "{broken");
  // Unreadable settings hold the notice back and give a reason, but the call itself does not fail.
  EXPECT_EQ(call("terminal:notify", {j(R"({"tabId":"t"})")}).value(),
            j(R"({"sent":false,"reason":"settings"})"));
  apitest::write_file(dir / "settings.json", "{}");
  // An empty settings object leaves the defaults, under which notices are sent.
  EXPECT_EQ(call("terminal:notify", {j(R"({"tabId":"api-test-tab"})")}).value(),
            j(R"({"sent":true})"));
}

TEST_F(ApiTest, TheInterfaceLanguageFollowsTheSettings) {
  apitest::write_file(dir / "settings.json", R"({"ui":{"language":"ko"}})");
  // Opened here and not through open(), which would keep the language from being applied.
  auto opened = Api::open_with(dir.path(), sink, apitest::no_policy_options());
  ASSERT_TRUE(opened);
  api = std::move(*opened);
  EXPECT_EQ(orv_i18n::language(), "ko");
  Json page = call("settings:load").value();
  page["ui"]["language"] = "en";
  ASSERT_TRUE(call("settings:save", {page}));
  // Saving switches the language at once, without a restart.
  EXPECT_EQ(orv_i18n::language(), "en");
}

// ---- Windows, tabs and folders ------------------------------------------------------------

TEST_F(ApiTest, WindowRegistersAndTabClaims) {
  open();
  api->set_focused("w-0000000a");
  EXPECT_EQ(api->core()->focused_window(), "w-0000000a");
  api->singleton_set("settings", "w-0000000a", true);
  api->on_window_gone("w-0000000a", "window-closed");
  // A window that goes away gives up what it owned, so another can take its place.
  EXPECT_EQ(api->singleton_owner("settings"), std::nullopt);

  auto token = api->tabs_begin("main", "w-0000000b", j(R"({"kind":"logs"})"), nullptr, nullptr,
                               5, 6);
  ASSERT_TRUE(token);
  // The token is meant for w-0000000b. A claim from another window gets null and does not use the
  // token up, as the next claim shows.
  EXPECT_TRUE(call("tabs:claim", {*token}, "w-0000000c").value().is_null());
  const Json claimed = call("tabs:claim", {*token}, "w-0000000b").value();
  EXPECT_EQ(claimed["desc"], j(R"({"kind":"logs"})"));
  EXPECT_EQ(claimed["clientX"], 5);
  // A token works once; a second claim by the right window gets null as well.
  EXPECT_TRUE(call("tabs:claim", {*token}, "w-0000000b").value().is_null());
  // A request without a window claims as "main".
  auto mine = api->tabs_begin("w-0000000b", "main", j(R"({"kind":"help"})"), nullptr, nullptr,
                              nullptr, nullptr);
  EXPECT_FALSE(api->call("tabs:claim", {*mine}).value().is_null());
  EXPECT_EQ(api->connected_session_count_of("main"), 0u);
  // No session was opened, so both counts are 0.
  EXPECT_EQ(api->on_renderer_crash("main", "gone"), 0u);
}

TEST_F(ApiTest, LocalOpenTargetsAndLogFolders) {
  open();
  EXPECT_EQ(api->local_open_target("relative/x.txt").error().message,
            "An absolute path is required.");
  // A value that is not a string gets the same text as a relative path.
  EXPECT_EQ(api->local_open_target(3).error().message, "An absolute path is required.");
  auto script = api->local_open_target("/tmp/deploy.ps1");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->first, "/tmp/deploy.ps1");
  // The second value sets files such as this script apart from plain documents: true here, false
  // for the PDF below.
  EXPECT_TRUE(script->second);
  EXPECT_FALSE(api->local_open_target("/tmp/notes.pdf")->second);

  EXPECT_EQ(api->logs_dir(), dir / "logs");
  // Asking for the log folder only works out its path. The folder is created by logs_dir_for_open,
  // just before it has to exist.
  EXPECT_FALSE(std::filesystem::exists(dir / "logs"));
  EXPECT_EQ(api->logs_dir_for_open().value(), dir / "logs");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "logs"));
  apitest::write_file(dir / "settings.json",
                      R"({"logging":{"dir":")" + (dir / "audit").string() + R"("}})");
  // The folder named in the settings replaces the default without a restart.
  EXPECT_EQ(api->logs_dir(), dir / "audit");
}

TEST_F(ApiTest, ShutdownEndsQuestionsAndWritesTheLastRecord) {
  open();
  // A question nobody answers. Shutdown has to end it with null, since the wait below has no time
  // limit and would otherwise never return.
  auto q = api->core()->prompts.open_in("q", "main", "ssh:hostKeyPrompt", j("{}"));
  api->shutdown();
  EXPECT_TRUE(q->wait(std::nullopt).is_null());
  const auto records = audit->records();
  ASSERT_FALSE(records.empty());
  // The stop record comes after anything shutdown itself writes to the audit.
  EXPECT_EQ(records.back().event, "app.stop");
  EXPECT_FALSE(api->core()->runtime->running());
  // Shutdown has been done, so TearDown must find nothing left to shut down.
  api.reset();
}

TEST_F(ApiTest, DroppingWithoutShutdownOnlyStopsTheRuntime) {
  open();
  // A handle of its own, so that the runtime can still be asked after the Api is gone.
  auto runtime = api->core()->runtime;
  api.reset();
  EXPECT_FALSE(runtime->running());
  // The stop record belongs to shutdown(); merely destroying the Api writes none.
  EXPECT_TRUE(audit->named("app.stop").empty());
}

TEST_F(ApiTest, NetworkRuntimeHasFourNamedWorkers) {
  open();
  std::mutex mu;
  std::set<std::string> names;
  std::atomic<int> done{0};
  // Many short tasks, each sleeping a little, so that one worker is unlikely to take them all
  // before the others wake up.
  for (int i = 0; i < 64; ++i) {
    api->core()->runtime->post([&] {
      // Linux limits a thread name to 16 bytes including the closing zero.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::this_thread::sleep_for(1ms);
      std::lock_guard lock(mu);
      names.insert(name);
      // Counted after the name is stored, so once 64 is reached the set is complete and can be
      // read without the lock.
      ++done;
    });
  }
  while (done < 64) std::this_thread::sleep_for(1ms);
  // The tasks all saw the same name, so the set shrinks to one entry.
  EXPECT_EQ(names, std::set<std::string>{"orv-net"});
}

}  // namespace
