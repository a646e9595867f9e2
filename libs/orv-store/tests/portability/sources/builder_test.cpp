/*
 * Checks the builder that import sources fill with servers, groups, accounts, warnings and skip
 * counts, and the repair of jump host links made on it. Servers are added first, links between
 * them are set by id, and the repair then drops the links that can't stand. Finishing consumes the
 * builder and yields the parsed source that the tests inspect. One test runs the real server
 * validator on the same input, so that the builder's own checks can't drift from it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <regex>

#include "orv_core/utf8.hpp"
#include "orv_store/servers/validate.hpp"

#include "orv_store/portability/sources.hpp"
#include "orv_store/portability/sources/chain.hpp"
#include "portability/sources/testing.hpp"

namespace orv_store::portability::sources {
namespace {

using namespace sources_test;

NewServer named(std::string name, std::string host = "h") {
  NewServer s;
  s.name = std::move(name);
  s.host = std::move(host);
  return s;
}

// Groups and servers under one parent share a single counter. At the top level that gives top 0, A
// 1, blank 2, "Only for bad" 3, the refused nameless server 4, notes 5 and spaces 6; B is 0 inside
// A, and "in A" is 0 inside B.
TEST(ImportBuilder, PlacesGroupsAndServersInOneOrderPerParent) {
  English en;
  Builder b;
  const auto first = b.add_server(named("top"));
  NewServer inner = named("in A");
  // Group names are trimmed and blank ones skipped, so this path is A then B, and a path of blanks
  // alone means the top level.
  inner.group = {" A ", "", "B"};
  b.add_server(inner);
  NewServer blank = named("blank");
  blank.group = {" ", ""};
  b.add_server(blank);
  NewServer bad = named("bad", "two words");
  // The group is made before the server is refused, so it stays in the result with nothing in it.
  bad.group = {"Only for bad"};
  EXPECT_FALSE(b.add_server(bad));
  // A refused server still uses up its place, which is why "notes" gets order 5. With no name to
  // show, the warning names the host instead.
  NewServer nameless = named("", "x y");
  EXPECT_FALSE(b.add_server(nameless));
  NewServer notes = named("notes");
  notes.notes = "  x ";
  notes.port = 2200;
  b.add_server(notes);
  NewServer spaces = named("spaces");
  spaces.notes = "   ";
  b.add_server(spaces);
  ASSERT_TRUE(first);
  // The key has no usable path here, so the account keeps the given text as its note and leaves
  // key_path unset.
  b.add_key_account_unplaced(*first, "u", "key named k1");
  const ParsedSource r = std::move(b).finish();

  std::vector<std::string> gs;
  for (const Json& g : groups(r)) gs.push_back(g["name"].get<std::string>() + "@" + std::to_string(g["order"].get<int>()));
  EXPECT_EQ(gs, (std::vector<std::string>{"A@1", "B@0", "Only for bad@3"}));
  std::vector<std::string> ss;
  for (const Json& s : server_list(r)) ss.push_back(s["name"].get<std::string>() + "@" + std::to_string(s["order"].get<int>()));
  EXPECT_EQ(ss, (std::vector<std::string>{"top@0", "in A@0", "blank@2", "notes@5", "spaces@6"}));
  // Group 1 is B, the innermost of the path, not A.
  EXPECT_EQ((*server_named(r, "in A"))["groupId"], groups(r)[1]["id"]);
  EXPECT_TRUE((*server_named(r, "blank"))["groupId"].is_null());
  // Notes keep their outer blanks, unlike names; only notes that are blank throughout are left
  // out.
  EXPECT_EQ((*server_named(r, "notes"))["notes"], "  x ");
  EXPECT_EQ((*server_named(r, "notes"))["port"], 2200);
  EXPECT_FALSE(server_named(r, "spaces")->contains("notes"));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"Server \"bad\" skipped: The host can't contain spaces.",
                                                  "Server \"x y\" skipped: The host can't contain spaces."}));
  ASSERT_TRUE(r.data.vault);
  const PortableAccount& a = r.data.vault->accounts.at(0);
  EXPECT_EQ(a.kind, PortableKind::Key);
  EXPECT_EQ(a.key_path, std::nullopt);
  EXPECT_EQ(a.note, "key named k1");
  EXPECT_EQ(a.server->id, (*server_named(r, "top"))["id"]);
  EXPECT_EQ(a.created_at, a.updated_at);
  // Version 4 UUIDs in lower case: the third part starts with 4 and the fourth with 8, 9, a or b.
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const Json& s : server_list(r)) EXPECT_TRUE(std::regex_match(s["id"].get<std::string>(), v4));
  EXPECT_TRUE(std::regex_match(a.id, v4));
}

TEST(ImportBuilder, FindsServersAndCountsSkips) {
  Builder b;
  NewServer plain = named("a", "example.org");
  b.add_server(plain);
  NewServer with_user = named("b", "example.org");
  with_user.username = "root";
  const auto second = b.add_server(with_user);
  const auto first_id = b.entries()[0].id();
  // Hosts compare without regard to case. With no user asked for, the first server added with that
  // host and port is found, though the second matches as well.
  EXPECT_EQ(b.find_server("Example.ORG", 22, std::nullopt), first_id);
  EXPECT_EQ(b.find_server("example.org", 22, std::string_view("root")), second->id);
  // User names, unlike hosts, must match in case.
  EXPECT_EQ(b.find_server("example.org", 22, std::string_view("Root")), std::nullopt);
  EXPECT_EQ(b.find_server("example.org", 2222, std::nullopt), std::nullopt);
  b.skip("Rlogin", 1);
  b.skip("RDP", 2);
  // A count of zero leaves no entry, so a kind that never came up isn't listed as skipped.
  b.skip("Telnet", 0);
  const ParsedSource r = std::move(b).finish();
  EXPECT_EQ(r.skipped, (std::map<std::string, std::uint64_t>{{"RDP", 2}, {"Rlogin", 1}}));
  EXPECT_EQ(r.skipped.begin()->first, "RDP");
  EXPECT_FALSE(r.data.vault);
  // The server list and the vault are absent rather than empty when nothing was added to them.
  EXPECT_FALSE(Builder().finish().data.servers);
}

// The record as the validator makes it from what the builder was given.
std::optional<Json> validated(const NewServer& s, const Json& made) {
  // The id, group and order are the builder's own choice and are copied from its record. The rest
  // comes from the raw input, so trimming and cleaning are left to the validator and the two
  // results can be compared.
  Json record = Json::object();
  record["id"] = made["id"];
  record["name"] = s.name;
  record["host"] = s.host;
  record["port"] = s.port.value_or(22);
  record["groupId"] = made["groupId"];
  record["order"] = made["order"];
  if (s.username) record["username"] = *s.username;
  if (s.auth_method) record["authMethod"] = *s.auth_method;
  // Blank notes are left out here because the builder leaves them out as well.
  if (s.notes && !orv_core::utf8::is_blank(*s.notes)) record["notes"] = *s.notes;
  if (s.environment) record["environment"] = *s.environment;
  if (!s.tags.empty()) record["tags"] = s.tags;
  if (s.protocol) record["protocol"] = *s.protocol;
  if (s.serial) record["serial"] = *s.serial;
  auto valid = servers::validate_server_with(record, nullptr);
  if (!valid) return std::nullopt;
  return valid->json();
}

TEST(ImportBuilder, KeepsExactlyWhatTheValidatorWould) {
  English en;
  const std::string wide_name(256, 'n');
  std::string emoji_name;
  // Each emoji is one code point but two UTF-16 units, so 129 of them make 258 units, past the
  // limit of 256 although the count of characters is well below it.
  for (int i = 0; i < 129; ++i) emoji_name += "\U0001F600";
  // Each row changes a valid server, "web" at example.org. The rows don't state an outcome, since
  // the validator's verdict is the expected one.
  std::vector<std::pair<const char*, std::function<void(NewServer&)>>> rows{
      {"plain", [](NewServer&) {}},
      {"name trimmed", [](NewServer& s) { s.name = " \u00A0web 1\u3000 "; }},
      {"blank name takes the host", [](NewServer& s) { s.name = " \t "; }},
      {"name at the length limit", [&](NewServer& s) { s.name = wide_name; }},
      {"name past it", [&](NewServer& s) { s.name = wide_name + "x"; }},
      {"name past it in UTF-16 units", [&](NewServer& s) { s.name = emoji_name; }},
      {"host trimmed", [](NewServer& s) { s.host = " example.org\u00A0"; }},
      {"host of another script", [](NewServer& s) { s.host = "b\u00FCcher.example"; }},
      {"host with a zone", [](NewServer& s) { s.host = "fe80::1%eth0"; }},
      {"host with a space", [](NewServer& s) { s.host = "a b"; }},
      {"host a path", [](NewServer& s) { s.host = "a/../b"; }},
      {"host empty", [](NewServer& s) { s.host = ""; }},
      {"port 0", [](NewServer& s) { s.port = 0; }},
      {"highest port", [](NewServer& s) { s.port = 65535; }},
      {"user trimmed", [](NewServer& s) { s.username = " root\u2028"; }},
      {"user blank", [](NewServer& s) { s.username = "  "; }},
      {"user empty", [](NewServer& s) { s.username = ""; }},
      {"key", [](NewServer& s) { s.auth_method = "key"; }},
      {"agent", [](NewServer& s) { s.auth_method = "agent"; }},
      {"password", [](NewServer& s) { s.auth_method = "password"; }},
      {"empty method", [](NewServer& s) { s.auth_method = ""; }},
      {"unknown method", [](NewServer& s) { s.auth_method = "Key"; }},
      {"notes", [](NewServer& s) { s.notes = "  x "; }},
      {"blank notes", [](NewServer& s) { s.notes = "\u3000"; }},
      {"environment", [](NewServer& s) { s.environment = "stage"; }},
      {"environment unknown", [](NewServer& s) { s.environment = "Prod"; }},
      {"tags cleaned", [](NewServer& s) { s.tags = {" a  b ", "A B", "", std::string(33, 't'), "c"}; }},
      {"tags all dropped", [](NewServer& s) { s.tags = {" "}; }},
      {"ssh named", [](NewServer& s) { s.protocol = "ssh"; }},
      {"rdp", [](NewServer& s) {
         s.protocol = "rdp";
         s.username = " u ";
         s.auth_method = "key";
       }},
      {"unknown protocol", [](NewServer& s) { s.protocol = "telnet"; }},
      {"serial without its protocol", [](NewServer& s) { s.serial = Json{{"port", "/dev/ttyS0"}}; }},
      {"in a group", [](NewServer& s) { s.group = {"G", "H"}; }},
  };
  // All rows share one builder, so order numbers run on from row to row; the comparison takes them
  // from the record just made.
  Builder b;
  for (const auto& [what, change] : rows) {
    SCOPED_TRACE(what);
    NewServer s = named("web", "example.org");
    change(s);
    const std::size_t before = b.entries().size();
    const auto ref = b.add_server(s);
    // An accepted server adds exactly one entry and a refused one adds none.
    ASSERT_EQ(ref.has_value(), b.entries().size() == before + 1);
    if (!ref) {
      Json probe = Json::object();
      probe["id"] = "x";
      probe["groupId"] = nullptr;
      probe["order"] = 0;
      EXPECT_FALSE(validated(s, probe));
      continue;
    }
    const Json& made = b.entries().back().json();
    const auto expected = validated(s, made);
    ASSERT_TRUE(expected);
    EXPECT_EQ(orv_core::json::to_ordered(made), orv_core::json::to_ordered(*expected));
    EXPECT_EQ(ref->id, made["id"]);
    EXPECT_EQ(ref->name, made["name"]);
    EXPECT_EQ(ref->host, made["host"]);
    EXPECT_EQ(ref->port, made["port"]);
    // Comparing addresses shows that the lookup returns the stored entry itself, not an equal one.
    EXPECT_EQ(b.server(ref->id), &b.entries().back());
  }
}

TEST(ImportBuilder, FindsEveryServerByItsIdAndNothingElse) {
  Builder b;
  std::vector<std::string> ids;
  for (int i = 0; i < 3000; ++i) ids.push_back(b.add_server(named("s" + std::to_string(i)))->id);
  // Every seventh record is changed through its id. The loop after it checks that each change
  // reached its own entry alone and that lookups still lead to the right place.
  for (std::size_t i = 0; i < ids.size(); i += 7) {
    b.patch_server(ids[i], [&](Json& r) { r["tail"] = i; });
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(b.server(ids[i]), &b.entries()[i]);
    EXPECT_EQ(b.entries()[i].json().contains("tail"), i % 7 == 0);
  }
  // Near misses of a real id: upper case, a digit in place of the first dash at index 8, one
  // character short at the front, one too many at the end, and empty. A lookup that normalises or
  // reads only part of the id would accept some of them.
  std::string upper = ids[0];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string undashed = ids[0];
  undashed[8] = '0';
  for (const std::string& other : {upper, undashed, ids[0].substr(1), ids[0] + "0", std::string()}) {
    EXPECT_EQ(b.server(other), nullptr) << other;
  }
  EXPECT_EQ(Builder().server(ids[0]), nullptr);
}

// One case of the table. Servers are added in the order given, the links are set in theirs, and
// the repair runs once at the end.
struct ChainRow {
  const char* what;
  std::vector<const char*> servers;                  // "name" or "name:rdp"
  std::vector<std::pair<const char*, const char*>> links;  // server, jump host ("?" = a missing id)
  std::vector<std::string> kept;                     // "name>via" after the repair
  std::vector<std::string> warnings;
};

TEST(ImportChains, DropsLinksTheCatalogueWouldRefuse) {
  English en;
  // A self link is dropped without a word. A second link to another host is refused with a
  // warning, while repeating the one already set is silent. An SSH server may not go through the
  // RDP one, but the RDP server may go through it. Four hops are allowed: with five, s loses its
  // link, and h1 then starts a chain of four, which stays.
  const ChainRow rows[] = {
      {"self link", {"a"}, {{"a", "a"}}, {}, {}},
      {"second link refused", {"a", "b", "c"}, {{"a", "b"}, {"a", "c"}, {"a", "b"}}, {"a>b"},
       {"a: the jump host already has a jump host of its own, so it was left as it is. (A server can have only one jump host.)"}},
      {"missing jump host", {"a"}, {{"a", "?"}}, {}, {"a: Jump host not found. Imported without a jump host."}},
      {"jump host not SSH", {"a", "r:rdp"}, {{"a", "r"}, {"r", "a"}}, {"r>a"},
       {"a: A jump host must be a saved SSH server. Imported without a jump host."}},
      {"loop", {"a", "b"}, {{"a", "b"}, {"b", "a"}}, {"b>a"},
       {"a: The jump hosts go through each other, which creates a loop. Imported without a jump host."}},
      {"four hops", {"s", "h1", "h2", "h3", "h4"}, {{"s", "h1"}, {"h1", "h2"}, {"h2", "h3"}, {"h3", "h4"}},
       {"s>h1", "h1>h2", "h2>h3", "h3>h4"}, {}},
      {"five hops", {"s", "h1", "h2", "h3", "h4", "h5"},
       {{"s", "h1"}, {"h1", "h2"}, {"h2", "h3"}, {"h3", "h4"}, {"h4", "h5"}},
       {"h1>h2", "h2>h3", "h3>h4", "h4>h5"},
       {"s: A jump host chain can have at most 4 hops. Imported without a jump host."}},
      {"broken link deep, outer first", {"a", "b"}, {{"a", "b"}, {"b", "?"}}, {},
       {"a: Jump host not found. Imported without a jump host.", "b: Jump host not found. Imported without a jump host."}},
      {"broken link deep, inner first", {"b", "a"}, {{"a", "b"}, {"b", "?"}}, {"a>b"},
       {"b: Jump host not found. Imported without a jump host."}},
  };
  for (const ChainRow& row : rows) {
    SCOPED_TRACE(row.what);
    Builder b;
    // "?" stands for an id that no server has.
    std::map<std::string, std::string> ids{{"?", "no-such-id"}};
    for (const std::string spec : row.servers) {
      // Without a colon, find returns npos and substr takes the whole text as the name.
      NewServer s = named(spec.substr(0, spec.find(':')));
      if (spec.ends_with(":rdp")) s.protocol = "rdp";
      ids[s.name] = b.add_server(s)->id;
    }
    for (const auto& [from, to] : row.links) chain::set_via(b, ids[from], ids[to], from);
    // Servers are checked in the order they were added, and a dropped link is gone for those
    // checked later. In "loop", a loses its link first, so b>a is sound. The same reason lets a>b
    // survive when b is checked first, while with a first it still leads to the missing host and
    // both links go.
    chain::drop_bad_chains(b);
    const ParsedSource r = std::move(b).finish();
    std::vector<std::string> kept;
    for (const Json& s : server_list(r)) {
      if (s.contains("via")) kept.push_back(s["name"].get<std::string>() + ">" + via_name(r, s["name"].get<std::string>()));
    }
    EXPECT_EQ(kept, row.kept);
    EXPECT_EQ(r.warnings, row.warnings);
  }
}

TEST(ImportChains, RemovingALinkMovesTheLastMemberIntoItsPlace) {
  Builder b;
  const auto a = b.add_server(named("a"));
  // "tail" has to be added after "via", so that the removed member isn't the last and there is one
  // to move.
  b.patch_server(a->id, [](Json& r) {
    r["via"] = Json{{"serverId", "gone"}};
    r["tail"] = 1;
  });
  const std::string before = compact(b.entries()[0].json());
  chain::drop_bad_chains(b);
  std::string after = before;
  // Builds the expected text from the old one: "tail" is put where "via" was, and its second copy
  // at the end is then cut. Plain erasing would give the same text for two members at the end; the
  // test thus fixes the position, not the way it is reached.
  after.replace(after.find("\"via\":{\"serverId\":\"gone\"}"), std::string("\"via\":{\"serverId\":\"gone\"}").size(), "\"tail\":1");
  after.erase(after.rfind(",\"tail\":1"), std::string(",\"tail\":1").size());
  EXPECT_EQ(compact(b.entries()[0].json()), after);
}

}  // namespace
}  // namespace orv_store::portability::sources
