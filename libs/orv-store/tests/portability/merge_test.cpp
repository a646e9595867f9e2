/*
 * Checks how a backup document and the local data become rows with a status, and how those rows
 * and a request become a plan of changes. A test fills the fixture's target and doc, calls
 * analyze, inspects rows by key, and then calls plan with an import mode. The row key links the
 * two steps: the key that finds a row in the analysis also sets its action in the request. After
 * target or doc is changed, the data is analyzed again before anything is expected of it. Expected
 * messages are in English, so the language is set before each test.
 */
#include "orv_store/portability/merge.hpp"

#include <gtest/gtest.h>

#include <set>

#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/servers/validate.hpp"

namespace orv_store::portability::merge {
namespace {

using view::ImportMode;

// Text that does not parse records a failure and yields a null Json, so the test goes on without
// dereferencing an empty result.
Json parsed(std::string_view text) {
  auto v = orv_core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

// A catalogue server as the store keeps it: validated.
Json server(std::string_view text) {
  auto v = orv_store::servers::validate_server_with(parsed(text), nullptr);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? v->json() : Json();
}

std::vector<Json> list(std::string_view text) {
  const Json v = parsed(text);
  return std::vector<Json>(v.begin(), v.end());
}

// Sets only the fields that identify an account. Tests that need a kind, key path or private key
// add them afterwards.
PortableAccount account(std::string id, PortableServerRef ref, std::string username) {
  PortableAccount a;
  a.id = std::move(id);
  a.server = std::move(ref);
  a.username = std::move(username);
  return a;
}

// The server_id is meant to name a record in target.servers, which links the account to its local
// server.
TargetAccount local_account(std::string id, std::string username, std::string server_id) {
  TargetAccount a;
  a.id = std::move(id);
  a.username = std::move(username);
  a.server_id = std::move(server_id);
  return a;
}

// GoogleTest builds a new fixture for each test, so target and doc start out empty and a test
// fills only the sections it is about.
class Merge : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }

  Target target;
  BackupData doc;

  // Without further changes the request covers all sections and holds no row actions, so the mode
  // decides. Tests add entries to actions to override single rows.
  ApplyRequest request(ImportMode mode, std::vector<BackupSection> sections = {view::kAllSections.begin(),
                                                                               view::kAllSections.end()}) {
    ApplyRequest r;
    r.mode = mode;
    r.sections = std::move(sections);
    return r;
  }

  // The pointer leads into a.rows, so it is valid only while that analysis lives. An unknown key
  // records a failure and gives null.
  const Row* row_of(const Analysis& a, const std::string& key) {
    for (const auto& r : a.rows) {
      if (r.row.key == key) return &r;
    }
    ADD_FAILURE() << "no row " << key;
    return nullptr;
  }
};

// Strings appear without quotes, other values as JSON, and a missing key as null.
std::string names(const std::vector<Json>& records, const char* key = "name") {
  std::string out;
  for (const auto& r : records) out += (out.empty() ? "" : ",") + (r.contains(key) && r[key].is_string() ? r[key].get<std::string>() : r.value(key, Json()).dump());
  return out;
}

// Messages may contain commas themselves, so the result is good for comparing or searching but not
// for splitting again.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Covers the actions offered for a status and the shortened display of values. The allowed lists
// are compared with their order, so a reordering fails too.
TEST_F(Merge, OffersActionsByStatus) {
  using A = RowAction;
  // The flag both matters only for Different, where it puts Both between Import and Skip. A New
  // row has no Keep, as there is no local record to keep, and a Same row offers nothing but Keep.
  const struct {
    RowStatus status;
    bool both;
    A default_action;
    std::vector<A> allowed;
  } cases[] = {
      {RowStatus::New, true, A::Import, {A::Import, A::Skip}},
      {RowStatus::Same, true, A::Keep, {A::Keep}},
      {RowStatus::Different, false, A::Keep, {A::Keep, A::Import, A::Skip}},
      {RowStatus::Different, true, A::Keep, {A::Keep, A::Import, A::Both, A::Skip}},
      {RowStatus::Policy, true, A::Skip, {A::Skip}},
  };
  for (const auto& c : cases) {
    const auto [d, allowed] = actions_for(c.status, c.both);
    EXPECT_EQ(d, c.default_action) << view::name(c.status);
    EXPECT_EQ(allowed, c.allowed) << view::name(c.status);
  }
  // Display text is cut to 160 characters plus an ellipsis: 170 x become 160 x and the ellipsis,
  // while exactly 160 y stay untouched.
  const Json long_text(std::string(170, 'x'));
  const Json exact(std::string(160, 'y'));
  // The replace of zero characters inserts the Korean syllable ahead of 161 a, which makes 162
  // characters but 164 bytes in UTF-8. The expected text keeps the syllable and 159 a, so the
  // limit counts characters; counting bytes would leave only 157 a.
  const Json korean(std::string(161 * 3 / 3, 'a').replace(0, 0, "가"));
  EXPECT_EQ(show_opt(nullptr), std::nullopt);
  // A null value shows as nothing, just like a missing one.
  const Json null;
  EXPECT_EQ(show_opt(&null), std::nullopt);
  EXPECT_EQ(*show_opt(&long_text), std::string(160, 'x') + "\u2026");
  EXPECT_EQ(*show_opt(&exact), std::string(160, 'y'));
  EXPECT_EQ(*show_opt(&korean), "가" + std::string(159, 'a') + "\u2026");
  // Objects show as compact JSON in their own member order, so b stays ahead of a.
  const Json obj = parsed(R"({"b":[1,2.5],"a":"x"})");
  EXPECT_EQ(*show_opt(&obj), R"({"b":[1,2.5],"a":"x"})");
}

// Fixes the order of precedence: an allowed action chosen by the user comes first, then the
// special treatment of host keys and security rows, then the mode.
TEST_F(Merge, ChoosesTheActionOfARow) {
  using A = RowAction;
  // The row gets Keep as its default whatever its status, yet a New row is expected to give Import
  // and an Invalid one Skip, so the stored default alone does not decide. The key "k" is the one
  // the request uses below.
  const auto make = [](RowStatus s, bool host_key, bool security) {
    Row r;
    r.row = row("k", BackupSection::Settings, s, "l", A::Keep, actions_for(s, true).second);
    if (host_key) r.row.host_key_change = view::HostKeyChange{"a", "b"};
    r.row.security = security;
    return r;
  };
  const ImportMode modes[] = {ImportMode::Merge, ImportMode::PreferImported, ImportMode::NewOnly, ImportMode::Replace};
  // A changed host key stays Keep even under Replace, and a security row stays Skip until the user
  // picks Import, which then holds in the four modes. A choice the status does not allow is
  // dropped: Keep on a New row ends as Import, and Import on a Policy row ends as Skip.
  const struct {
    RowStatus status;
    bool host_key, security;
    std::optional<A> user;
    A by_mode[4];
  } cases[] = {
      {RowStatus::Different, false, false, std::nullopt, {A::Keep, A::Import, A::Skip, A::Import}},
      {RowStatus::Different, false, false, A::Both, {A::Both, A::Both, A::Both, A::Both}},
      {RowStatus::Different, true, false, std::nullopt, {A::Keep, A::Keep, A::Keep, A::Keep}},
      {RowStatus::Different, false, true, std::nullopt, {A::Skip, A::Skip, A::Skip, A::Skip}},
      {RowStatus::Different, false, true, A::Import, {A::Import, A::Import, A::Import, A::Import}},
      {RowStatus::New, false, false, std::nullopt, {A::Import, A::Import, A::Import, A::Import}},
      {RowStatus::New, false, false, A::Keep, {A::Import, A::Import, A::Import, A::Import}},  // not allowed
      {RowStatus::New, false, false, A::Skip, {A::Skip, A::Skip, A::Skip, A::Skip}},
      {RowStatus::Same, false, false, A::Import, {A::Keep, A::Keep, A::Keep, A::Keep}},
      {RowStatus::Policy, false, false, A::Import, {A::Skip, A::Skip, A::Skip, A::Skip}},
      {RowStatus::Invalid, false, false, std::nullopt, {A::Skip, A::Skip, A::Skip, A::Skip}},
  };
  // Both sides are empty here, because action_of is handed the row to judge and needs none from
  // the analysis.
  const Analysis a = analyze(doc, target);
  for (const auto& c : cases) {
    const Row r = make(c.status, c.host_key, c.security);
    for (int m = 0; m < 4; ++m) {
      // A new request for each check keeps a user action from leaking into the next case.
      ApplyRequest req = request(modes[m]);
      if (c.user) req.actions["k"] = *c.user;
      EXPECT_EQ(a.action_of(r, req), c.by_mode[m]) << view::name(c.status) << " mode " << m;
    }
  }
}

// Nested objects are compared down to dotted paths, while an array such as ai.profiles is one
// value with one row.
TEST_F(Merge, ComparesSettingsPathByPath) {
  // The only existing path is one the document does not mention, so the paths it does name count
  // as missing.
  std::set<std::string> present = {"/logs"};
  target.path_exists = [&](const std::string& p) { return present.contains(p); };
  target.settings = parsed(R"({"ui":{"zoom":1,"fontSize":12},"terminal":{"osc52":false},"logging":{"level":"info"}})");
  target.locked = {"logging.level"};
  doc.settings = parsed(R"({"ui":{"zoom":1,"fontSize":13.0},"terminal":{"osc52":true,"scrollback":500},
      "logging":{"level":"debug","dir":"/gone"},"policy":{"x":1},"Policy":2,"net":{"proxyPassword":"pw"},
      "transferEditor":"/opt/ed","ai":{"profiles":[{"caFile":"/ca.pem"},{"caFile":""}]}})");
  const Analysis a = analyze(doc, target);
  const auto sections = a.preview_sections();
  ASSERT_EQ(sections.size(), 1u);
  // Only ui.zoom is equal. Policy, proxyPassword and their like give no rows, only the two
  // warnings checked below, so they do not appear in these counts.
  EXPECT_EQ(sections[0].counts.same, 1u);
  EXPECT_EQ(sections[0].counts.different, 2u);  // fontSize 12 against 13.0, osc52
  EXPECT_EQ(sections[0].counts.policy, 1u);
  // The four are terminal.scrollback, logging.dir, transferEditor and ai.profiles.
  EXPECT_EQ(sections[0].counts.new_, 4u);
  EXPECT_EQ(joined(a.warnings),
            "The policy entries in the file were ignored.,Secret values in the file, such as passwords and tokens, "
            "were not imported into the settings.");

  // The lock outranks the difference between info and debug: the status becomes Policy and only
  // Skip remains.
  const auto* locked = row_of(a, "settings:logging.level");
  EXPECT_EQ(locked->row.status, RowStatus::Policy);
  EXPECT_EQ(locked->row.allowed_actions, std::vector<RowAction>{RowAction::Skip});
  EXPECT_TRUE(locked->row.security);
  EXPECT_EQ(joined(locked->row.warnings), "This setting is locked by admin policy, so it can't be changed.");

  // An ordinary Different row defaults to Keep. This one defaults to Skip because it is a security
  // setting, so importing it takes an explicit choice.
  const auto* osc = row_of(a, "settings:terminal.osc52");
  EXPECT_EQ(osc->row.status, RowStatus::Different);
  EXPECT_EQ(osc->row.default_action, RowAction::Skip);
  EXPECT_EQ(osc->row.changes.at(0).field, "terminal.osc52");
  EXPECT_EQ(osc->row.changes.at(0).before, "false");
  EXPECT_EQ(osc->row.changes.at(0).after, "true");

  const auto* dir = row_of(a, "settings:logging.dir");
  EXPECT_TRUE(dir->row.missing_path);
  EXPECT_EQ(dir->row.warnings.back(), "This path does not exist on this computer: /gone");

  // A missing program brings a warning but leaves missing_path false, unlike the missing directory
  // above.
  const auto* editor = row_of(a, "settings:transferEditor");
  EXPECT_TRUE(editor->row.security);
  EXPECT_EQ(editor->row.default_action, RowAction::Skip);
  EXPECT_FALSE(editor->row.missing_path);
  EXPECT_EQ(editor->row.warnings.back(), "This program does not exist on this computer: /opt/ed");

  // The certificate path lies inside a profile, yet the flag and the warning land on the row of
  // the whole array.
  const auto* profiles = row_of(a, "settings:ai.profiles");
  EXPECT_TRUE(profiles->row.missing_path);
  EXPECT_EQ(profiles->row.warnings.back(), "This company certificate file does not exist on this computer: /ca.pem");

  // Blocked security settings, and the same new setting when allowed.
  target.allow_security = false;
  // The same difference that could be chosen above is now a Policy row, so a user action can no
  // longer import it.
  const Analysis blocked = analyze(doc, target);
  const auto* b = row_of(blocked, "settings:terminal.osc52");
  EXPECT_EQ(b->row.status, RowStatus::Policy);
  EXPECT_EQ(joined(b->row.warnings), "Admin policy does not allow importing security settings.");
  target.allow_security = true;
  // With no local value the row turns New. It still defaults to Skip, where an ordinary New row
  // would default to Import.
  target.settings = Json::object();
  const Analysis empty_local = analyze(doc, target);
  const auto* fresh = row_of(empty_local, "settings:terminal.osc52");
  EXPECT_EQ(fresh->row.status, RowStatus::New);
  EXPECT_EQ(fresh->row.default_action, RowAction::Skip);
  EXPECT_EQ(fresh->row.allowed_actions, (std::vector<RowAction>{RowAction::Import, RowAction::Skip}));
}

// Groups are matched by their path of names or by id, servers by id or by what they connect to, so
// records with foreign ids still find their local counterparts.
TEST_F(Merge, MatchesGroupsAndServers) {
  target.groups = list(R"([{"id":"p","name":"Prod"},{"id":"w","name":"Web","parentId":"p"},{"id":"o","name":"Ops"}])");
  target.servers = {server(R"({"id":"l1","name":"web1","host":"Web1.example","port":22,"username":"root","groupId":"w"})"),
                    server(R"({"id":"l2","name":"tty","protocol":"serial","serial":{"port":"/dev/ttyS0"}})")};
  // Entries without a usable id get a key from their position: the number 5 is group #0 and the
  // first server is #0. The id o exists on both sides but under different parents, and the servers
  // s, j1 and j2 form a chain of jump hosts.
  doc.servers = ServersSection{
      list(R"([5,{"name":"nameless"},{"id":"P2","name":"Prod"},{"id":"W2","name":"Web","parentId":"P2"},
               {"id":"o","name":"Ops","parentId":"P2"}])"),
      list(R"([{"name":"web1","host":"web1.EXAMPLE","username":"root","groupId":"W2"},
               {"id":"x","name":"web1","host":"web1.example","username":"Root"},
               {"id":"t","name":"tty","protocol":"serial","serial":{"port":"/dev/ttyS0"}},
               {"id":"bad","host":""},
               {"id":"j2","name":"j2","host":"j2"},
               {"id":"j1","name":"j1","host":"j1","via":{"serverId":"j2"}},
               {"id":"s","name":"s","host":"s","via":{"serverId":"j1"},"guard":"off"},
               {"id":"pc","name":"pc","host":"pc","proxyCommand":{"command":"nc %h %p"}}])")};
  const Analysis a = analyze(doc, target);
  EXPECT_EQ(row_of(a, "servers:group:#0")->row.status, RowStatus::Invalid);
  const auto* prod = row_of(a, "servers:group:P2");
  EXPECT_EQ(prod->row.status, RowStatus::Same);
  // The value is an index into target.groups. W2 has an unknown id, but its path Prod/Web is that
  // of w, the second entry.
  EXPECT_EQ(a.group_match.at("W2"), 1u);
  // No local group has the path Prod/Ops, so o is matched by its id, and the differing path is
  // reported as a change of location.
  const auto* ops = row_of(a, "servers:group:o");
  EXPECT_EQ(ops->row.status, RowStatus::Different);
  ASSERT_EQ(ops->row.changes.size(), 1u);
  EXPECT_EQ(ops->row.changes[0].field, "Location");
  EXPECT_EQ(ops->row.changes[0].before, "Ops");
  EXPECT_EQ(ops->row.changes[0].after, "Prod/Ops");

  // Matched by identity: the host's case is a change of its own.
  const auto* web = row_of(a, "servers:#0");
  EXPECT_EQ(web->row.status, RowStatus::Different);
  ASSERT_EQ(web->row.changes.size(), 1u);
  EXPECT_EQ(web->row.changes[0].field, "Host");
  EXPECT_EQ(web->row.detail, "web1.example:22 \u00b7 Prod/Web");
  EXPECT_EQ(row_of(a, "servers:x")->row.status, RowStatus::New);  // the user name differs in case
  // A new server keeps the id it has in the file, so references to it need no translation.
  EXPECT_EQ(a.default_server("x"), "x");
  EXPECT_EQ(row_of(a, "servers:t")->row.status, RowStatus::Same);
  // For a matched server the local id is returned, so what refers to t in the file will point to
  // l2. A local id such as l1 maps to itself, and an unknown one gives nothing.
  EXPECT_EQ(a.default_server("t"), "l2");
  EXPECT_EQ(a.default_server("l1"), "l1");
  EXPECT_EQ(a.default_server("nowhere"), std::nullopt);
  // An invalid server still gets a row, so the user can see it, but it stays out of server_index
  // and cannot be the target of a reference.
  const auto* bad = row_of(a, "servers:bad");
  EXPECT_EQ(bad->row.status, RowStatus::Invalid);
  EXPECT_EQ(bad->row.label, "(no name)");
  EXPECT_FALSE(a.server_index.contains("bad"));
  // The path runs from the outermost jump host to the server: s goes through j1, and j1 through
  // j2. A jump host needs no command review; a proxy command does.
  const auto* s = row_of(a, "servers:s");
  EXPECT_EQ(s->row.via_path, "j2 \u2192 j1 \u2192 s");
  EXPECT_FALSE(s->row.command_review);
  EXPECT_EQ(s->row.warnings.size(), 1u);
  EXPECT_TRUE(row_of(a, "servers:pc")->row.command_review);
}

// The file lists children ahead of their parents, so the plan has to reorder them for a parent to
// exist before its children.
TEST_F(Merge, PlansGroupsParentsFirstThroughSkippedParents) {
  doc.servers = ServersSection{list(R"([{"id":"R","name":"R","parentId":"Q"},{"id":"Q","name":"Q","parentId":"P"},
                                        {"id":"P","name":" P "},{"id":"C","name":"C","parentId":"S"},
                                        {"id":"S","name":"S"}])"),
                               {}};
  const Analysis a = analyze(doc, target);
  ApplyRequest req = request(ImportMode::Merge);
  req.actions["servers:group:S"] = RowAction::Skip;
  const ApplyPlan p = a.plan(req);
  // The order goes by depth, then by position in the file: P, then Q and C, then R. C comes with
  // Q, although its parent S is skipped. The name " P " has lost its spaces.
  EXPECT_EQ(names(p.groups), "P,Q,C,R");
  EXPECT_EQ(p.groups[1]["parentId"], "P");
  EXPECT_EQ(p.groups[2]["parentId"], Json());  // its parent was skipped and has none above
  // The skipped S is not counted.
  EXPECT_EQ(p.result.added, 4u);
}

// The servers in the document cover a port difference, a chain of jump hosts listed in the wrong
// order, a jump host that does not exist, two servers that point at each other, and a proxy
// command already marked as reviewed.
TEST_F(Merge, CopiesReplacesAndReordersServers) {
  target.servers = {server(R"({"id":"l1","name":"web","host":"web","order":7,"notes":"local"})")};
  // Written directly into the record after validation, to show below whether local run-time data
  // survives a replacement.
  target.servers[0]["lastConnectedAt"] = 5;
  doc.servers = ServersSection{
      {},
      list(R"([{"id":"l1","name":"web","host":"web","port":2222,"lastOs":"linux"},
               {"id":"s1","name":"s1","host":"a","via":{"serverId":"s2"}},
               {"id":"s2","name":"s2","host":"b","via":{"serverId":"s3"}},
               {"id":"s3","name":"s3","host":"c"},
               {"id":"k","name":"k","host":"k","via":{"serverId":"gone"},"guard":"off"},
               {"id":"c1","name":"c1","host":"x1","via":{"serverId":"c2"}},
               {"id":"c2","name":"c2","host":"x2","via":{"serverId":"c1"}},
               {"id":"pc","name":"pc","host":"pc","proxyCommand":{"command":"nc","reviewed":true}}])")};
  const Analysis a = analyze(doc, target);
  ASSERT_EQ(row_of(a, "servers:l1")->row.status, RowStatus::Different);

  ApplyRequest both = request(ImportMode::Merge);
  both.actions["servers:l1"] = RowAction::Both;
  ApplyPlan p = a.plan(both);
  // Servers without a usable jump host come first in file order, then s2 after s3 and s1 after s2.
  // c1 and c2 wait for each other, so no order can satisfy both; they are still planned, at the
  // end.
  EXPECT_EQ(names(p.servers), "web (imported),s3,k,pc,s2,s1,c1,c2");
  // The copy needs an id of its own, because the local l1 stays beside it.
  EXPECT_NE(p.servers[0]["id"], "l1");
  EXPECT_EQ(p.result.duplicated, 1u);
  EXPECT_EQ(p.servers[5]["via"], parsed(R"({"serverId":"s2"})"));
  // The mark is dropped from pc, so a review done elsewhere does not carry over to this computer.
  EXPECT_FALSE(p.servers[3]["proxyCommand"].contains("reviewed"));  // without a jump host too
  // The server k is still imported. Its reference to a server found on neither side is removed,
  // and guard goes with it.
  EXPECT_FALSE(p.servers[2].contains("via"));
  EXPECT_FALSE(p.servers[2].contains("guard"));
  EXPECT_EQ(joined(p.result.warnings), "Server \"k\": the jump host was not imported, so the jump host setting was removed.");

  orv_i18n::set_language("ko");
  // The suffix of a copied name is translated, so the same request gives another name under
  // another language.
  const Analysis ko = analyze(doc, target);
  EXPECT_EQ(ko.plan(both).servers[0]["name"], "web (가져옴)");
  orv_i18n::set_language("en");

  // Replacing from a backup takes the record whole; from another program's
  // store, only its non-null members over the local record.
  const ApplyPlan backup = a.plan(request(ImportMode::PreferImported));
  // The port comes from the file, while id and order stay local so that references and the
  // position in the list hold. Taking the record whole drops the local lastConnectedAt, and lastOs
  // from the file is not taken over either.
  const Json& replaced = backup.servers[0];
  EXPECT_EQ(replaced["id"], "l1");
  EXPECT_EQ(replaced["order"], 7);
  EXPECT_EQ(replaced["port"], 2222);
  EXPECT_FALSE(replaced.contains("lastConnectedAt"));
  EXPECT_FALSE(replaced.contains("lastOs"));
  EXPECT_EQ(backup.result.replaced, 1u);

  target.foreign = true;
  BackupData foreign_doc;
  // Here the local record is the base. The port is overlaid, the null notes leave the local text
  // alone, and order and lastConnectedAt survive because the file does not mention them.
  foreign_doc.servers = ServersSection{{}, list(R"([{"id":"l1","name":"web","host":"web","port":2222,"notes":null}])")};
  const Analysis f = analyze(foreign_doc, target);
  const ApplyPlan foreign_plan = f.plan(request(ImportMode::PreferImported));
  const Json& merged = foreign_plan.servers.at(0);
  EXPECT_EQ(merged["port"], 2222);
  EXPECT_EQ(merged["notes"], "local");
  EXPECT_EQ(merged["lastConnectedAt"], 5);
  EXPECT_EQ(merged["order"], 7);
}

// Replace deletes local records that have no counterpart in a section of the document. Each
// section here has one such record beside any matched ones.
TEST_F(Merge, DeletesUnmatchedLocalRecordsInReplaceMode) {
  target.servers = {server(R"({"id":"keep","name":"keep","host":"keep"})"), server(R"({"id":"old","name":"old","host":"old"})")};
  target.groups = list(R"([{"id":"g","name":"G"},{"id":"h","name":"H"}])");
  target.themes = list(R"([{"id":"mine","name":"Mine"},{"id":"other","name":"Other"}])");
  target.known_hosts = parsed(R"({"[a]:22":{"fingerprint":"SHA256:a"},"[b]:22":{"fingerprint":"SHA256:b"}})");
  target.accounts = {local_account("acc-old", "root", "old")};
  target.settings = parsed(R"({"themeId":"x"})");
  doc.servers = ServersSection{list(R"([{"id":"g","name":"G"}])"), list(R"([{"id":"keep","name":"keep","host":"keep"}])")};
  doc.themes = list(R"([{"id":"mine","name":"Mine"}])");
  doc.known_hosts = parsed(R"({"[a]:22":{"fingerprint":"SHA256:other"}})");
  // The section is present but holds no accounts, so acc-old has no counterpart and is removed.
  doc.vault = VaultSection{};
  doc.settings = parsed(R"({"themeId":"other"})");
  const Analysis a = analyze(doc, target);
  ApplyRequest req = request(ImportMode::Replace);
  // Skipping a matched server does not turn it into an unmatched one: keep is not in the removal
  // list below.
  req.actions["servers:keep"] = RowAction::Skip;
  const ApplyPlan p = a.plan(req);
  EXPECT_EQ(joined(p.remove_servers), "old");
  EXPECT_EQ(joined(p.remove_groups), "h");
  EXPECT_EQ(joined(p.remove_themes), "other");
  EXPECT_EQ(joined(p.remove_known_hosts), "[b]:22");
  EXPECT_TRUE(p.known_hosts.empty());  // the conflicting key is kept
  EXPECT_EQ(joined(p.remove_accounts), "acc-old");
  ASSERT_EQ(p.settings.size(), 1u);
  // The theme "other" exists locally, but this same plan removes it. The setting is therefore
  // checked against the themes that will remain, and falls back to varnhelm-dark.
  EXPECT_EQ(p.settings[0].second, "varnhelm-dark");  // its theme is being removed
  EXPECT_NE(joined(p.result.warnings).find("The theme does not exist"), std::string::npos);

  // A vault the policy refuses deletes nothing.
  target.allow_vault = false;
  doc.vault->accounts.push_back(account("n", PortableServerRef{"keep", "keep", "keep", 22}, "root"));
  // The account n cannot be imported and counts as skipped by policy. acc-old has no counterpart
  // now either, but it stays, because otherwise the vault would be emptied with nothing put in its
  // place.
  const ApplyPlan refused = analyze(doc, target).plan(request(ImportMode::Replace));
  EXPECT_TRUE(refused.remove_accounts.empty());
  EXPECT_TRUE(refused.vault_ops.empty());
  EXPECT_EQ(refused.result.skipped_policy, 1u);
}

// Accounts whose server is neither local nor in the document bring a server with them, built from
// their reference.
TEST_F(Merge, CreatesServersForAccountsInTheImportedGroup) {
  std::set<std::string> present;
  target.path_exists = [&](const std::string& p) { return present.contains(p); };
  target.servers = {server(R"({"id":"used","name":"u","host":"u"})")};
  doc.vault = VaultSection{};
  // a1 and a2 share the reference "ref", so one server must serve both. a1 also carries the
  // private key itself, while a2 has only a path to it.
  PortableAccount a1 = account("a1", PortableServerRef{"ref", "db", "db.example", 5432}, "app");
  a1.kind = PortableKind::Key;
  a1.key_path = "/keys/gone";
  a1.private_key = SecretString("KEY");
  PortableAccount a2 = account("a2", PortableServerRef{"ref", "db", "db.example", 5432}, "ops");
  a2.key_path = "/keys/gone";
  PortableAccount a4 = account("a4", PortableServerRef{"zz", "z", "z", 22}, "z");
  doc.vault->accounts = {a1, a2, a4};
  const Analysis a = analyze(doc, target);
  EXPECT_TRUE(row_of(a, "vault:a1")->row.creates_server);
  EXPECT_EQ(row_of(a, "vault:a1")->row.label, "app @ db");
  EXPECT_EQ(row_of(a, "vault:a1")->row.detail, "db.example:5432");
  const ApplyPlan p = a.plan(request(ImportMode::Merge));
  ASSERT_EQ(p.groups.size(), 1u);
  EXPECT_EQ(p.groups[0]["name"], "Imported");
  EXPECT_EQ(names(p.servers), "db,z");
  EXPECT_EQ(p.servers[0]["id"], "ref");
  // The method follows from a1, whose kind is Key.
  EXPECT_EQ(p.servers[0]["authMethod"], "key");
  EXPECT_EQ(p.servers[0]["groupId"], p.groups[0]["id"]);
  EXPECT_EQ(p.result.servers_created, 2u);
  // Counts the three accounts only; the two created servers have a figure of their own, and the
  // new group is in neither.
  EXPECT_EQ(p.result.added, 3u);
  ASSERT_EQ(p.vault_ops.size(), 3u);
  // The id "ref" is free locally, so the created server takes it and both accounts refer to it.
  EXPECT_EQ(p.vault_ops[0].account.server->id, "ref");
  EXPECT_EQ(p.vault_ops[1].account.server->id, "ref");
  EXPECT_FALSE(p.vault_ops[0].account.key_path.has_value());  // cleared: the key itself travels
  // The path is all a2 has of its key, so it is kept with a warning instead of being cleared.
  EXPECT_EQ(p.vault_ops[1].account.key_path, "/keys/gone");
  EXPECT_EQ(joined(p.result.warnings),
            "Account \"app\": the key file path does not exist on this computer, so it was cleared.,"
            "Account \"ops\": the key file does not exist on this computer (/keys/gone). Check the path.");

  // An existing root group of the name in either language is used; a taken
  // reference id gets a fresh one.
  target.groups = list(R"([{"id":"imp","name":"가져옴"}])");
  doc.vault->accounts = {a1};
  doc.vault->accounts[0].server->id = "used";
  // The host fits no local server, so only the id can lead to the one called u.
  doc.vault->accounts[0].server->host = "nowhere";
  const ApplyPlan p2 = analyze(doc, target).plan(request(ImportMode::Merge));
  EXPECT_TRUE(p2.groups.empty());
  ASSERT_EQ(p2.servers.size(), 0u);  // "used" is a local server: no server is created
  doc.vault->accounts = {a4};
  // Without a reference id the server gets a generated one, 36 characters long like a UUID in text
  // form. It goes into the group with the Korean name, although the language is English.
  doc.vault->accounts[0].server->id = "";
  const ApplyPlan p3 = analyze(doc, target).plan(request(ImportMode::Merge));
  ASSERT_EQ(p3.servers.size(), 1u);
  EXPECT_EQ(p3.servers[0]["groupId"], "imp");
  EXPECT_EQ(p3.servers[0]["id"].get<std::string>().size(), 36u);
}

// Bookmarks and sets refer to servers, so their plan depends on which servers are imported. Here
// one of the two new servers is skipped.
TEST_F(Merge, PlansBookmarksSetsAndKnownHosts) {
  std::set<std::string> present = {"/here"};
  target.path_exists = [&](const std::string& p) { return present.contains(p); };
  target.servers = {server(R"({"id":"l","name":"l","host":"l"})")};
  // dirCompare is false here and absent in the file, and the row still counts as Same: a missing
  // flag equals false.
  target.bookmarks = list(R"([{"id":"b1","name":"logs","serverId":"l","remotePath":"/var/log","dirCompare":false},
                              {"id":"b2","name":"etc","serverId":"l","remotePath":"/etc"}])");
  target.batch_sets = list(R"([{"id":"set1","name":" web ","serverIds":["l"]}])");
  doc.servers = ServersSection{{}, list(R"([{"id":"n","name":"n","host":"n"},{"id":"skip","name":"sk","host":"sk"}])")};
  doc.bookmarks = list(R"([{"name":"logs","serverId":"l","remotePath":"/var/log"},
                           {"name":"etc2","serverId":"l","remotePath":"/etc"},
                           {"name":"new","serverId":"n","remotePath":"/srv","localPath":"/gone"},
                           {"name":"lost","serverId":"skip","remotePath":"/x"},
                           {"name":"local only","localPath":"/gone"}])");
  // Matches the local " web " because surrounding spaces are ignored. The id n is listed twice but
  // counts once, which gives 3 servers and not 4.
  doc.batch_sets = list(R"([{"name":"web","serverIds":["l","n","skip","n"]}])");
  doc.known_hosts = parsed(R"({"[10.0.0.5]:22":{"fingerprint":"SHA256:new"},"10.0.0.6:22":{"fingerprint":"x"}})");
  target.known_hosts = parsed(R"({"[10.0.0.5]:22":{"fingerprint":"SHA256:old"}})");
  const Analysis a = analyze(doc, target);
  EXPECT_EQ(row_of(a, "bookmarks:#0")->row.status, RowStatus::Same);
  // The bookmark is matched by its server and remote path, so the new name etc2 is a change to b2
  // and not a new bookmark.
  EXPECT_EQ(row_of(a, "bookmarks:#1")->row.status, RowStatus::Different);
  EXPECT_EQ(row_of(a, "bookmarks:#2")->row.status, RowStatus::New);
  EXPECT_TRUE(row_of(a, "bookmarks:#2")->row.missing_path);
  const auto* host = row_of(a, "knownHosts:[10.0.0.5]:22");
  EXPECT_EQ(host->row.label, "10.0.0.5:22");
  EXPECT_EQ(host->row.status, RowStatus::Different);
  EXPECT_EQ(host->row.host_key_change->before, "SHA256:old");
  EXPECT_EQ(row_of(a, "knownHosts:10.0.0.6:22")->row.status, RowStatus::Invalid);
  const auto* set = row_of(a, "batchSets:#0");
  EXPECT_EQ(set->row.detail, "3 servers");  // by default the skipped server would be imported
  EXPECT_EQ(set->row.status, RowStatus::Different);

  ApplyRequest req = request(ImportMode::PreferImported);
  req.actions["servers:skip"] = RowAction::Skip;
  const ApplyPlan p = a.plan(req);
  // "logs" is the same on both sides and needs no change, and "lost" goes because its server was
  // skipped.
  EXPECT_EQ(names(p.bookmarks), "etc2,new,local only");
  // A replacement keeps the local id, so b2 is updated instead of gaining a twin.
  EXPECT_EQ(p.bookmarks[0]["id"], "b2");
  EXPECT_FALSE(p.bookmarks[1].contains("localPath"));  // cleared: missing, with a remote path
  EXPECT_EQ(p.bookmarks[2]["localPath"], "/gone");     // kept: no remote path
  ASSERT_EQ(p.batch_sets.size(), 1u);
  // The local id stays, the name comes from the file, the skipped server is left out and the
  // repeated n appears once.
  EXPECT_EQ(p.batch_sets[0].dump(), R"({"id":"set1","name":"web","serverIds":["l","n"]})");
  // The changed fingerprint is not taken over even with PreferImported; it would need an explicit
  // action on its row.
  EXPECT_TRUE(p.known_hosts.empty());
  const std::string warnings = joined(p.result.warnings);
  EXPECT_NE(warnings.find("Favorite \"lost\": skipped because its server was not imported."), std::string::npos);
  EXPECT_NE(warnings.find("Favorite \"new\": the local path does not exist"), std::string::npos);
  EXPECT_NE(warnings.find("Target set \"web\": left out 1 server that were not imported."), std::string::npos);
  // Servers: 1 added; bookmarks: 2 added, 1 replaced; set: replaced; host: kept.
  EXPECT_EQ(p.result.added, 3u);
  EXPECT_EQ(p.result.replaced, 2u);
  EXPECT_EQ(p.result.kept, 1u);
}

// Requests name rows by key, so the keys must come out the same when the same data is analyzed
// again.
TEST_F(Merge, BuildsTheSameRowKeysEachTime) {
  doc.servers = ServersSection{list(R"([{"id":"g","name":"G"},{"name":"no id"},7,{"id":"","name":"empty"}])"),
                               list(R"([{"host":"a"},{"id":"b","host":"b"},"x",{"host":"c"}])")};
  doc.themes = list(R"([{"id":"t","name":"T"},{"name":"no id"}])");
  doc.known_hosts = parsed(R"({"[h]:22":{"fingerprint":"f"},"[i]:22":{"fingerprint":"g"}})");
  doc.settings = parsed(R"({"z":{"b":1,"a":2},"y":3})");
  // Analyzes a new copy of the target on each call, so an order that varied from one container to
  // the next would show up as a difference.
  const auto keys = [&] {
    Target fresh = target;  // every map is rebuilt
    std::vector<std::string> out;
    for (const auto& r : analyze(doc, fresh).rows) out.push_back(r.row.key);
    return out;
  };
  const auto first = keys();
  EXPECT_EQ(first, keys());
  // Settings follow the order of the file and are not sorted: z.b comes before z.a, and both
  // before y. A record with an id uses it, as in servers:b; one without uses its position, as in
  // servers:#0.
  EXPECT_EQ(joined(first),
            "settings:z.b,settings:z.a,settings:y,servers:group:g,servers:group:#1,servers:group:#2,servers:#0,"
            "servers:b,servers:#2,themes:t,themes:#1,knownHosts:[h]:22,knownHosts:[i]:22");
}

// Covers two dependencies: settings that name files are adjusted to what exists on this computer,
// and themeId has to name a theme that will exist once the plan is applied.
TEST_F(Merge, PlansSettingsAndThemes) {
  std::set<std::string> present = {"/usr/bin/code"};
  target.path_exists = [&](const std::string& p) { return present.contains(p); };
  target.themes = list(R"([{"id":"night","name":"Night","bg":"#000"}])");
  doc.settings = parsed(R"({"logging":{"dir":"/gone"},"transferEditorByExt":{"md":"/gone/ed","txt":"/usr/bin/code"},
      "ai":{"profiles":[{"id":"p","caFile":"/gone.pem"}]},"themeId":"night-copy"})");
  doc.themes = list(R"([{"id":"night","name":"Night","bg":"#111"},{"id":"varnhelm-dark","name":"Mine"},
                        {"id":"dup","name":"A"},{"id":"dup","name":"B"}])");
  const Analysis a = analyze(doc, target);
  ApplyRequest req = request(ImportMode::Merge);
  // These rows are requested one by one, so the result does not depend on the action they would
  // get from the mode. themeId is left to the mode, which imports it as New.
  for (const char* key : {"settings:logging.dir", "settings:transferEditorByExt", "settings:ai.profiles"}) {
    req.actions[key] = RowAction::Import;
  }
  req.actions["themes:night"] = RowAction::Both;
  ApplyPlan p = a.plan(req);
  std::string settings;
  for (const auto& [k, v] : p.settings) settings += k + "=" + v.dump() + " ";
  // The missing directory becomes an empty value, only the md entry with the missing program is
  // dropped, and the profile loses just its caFile. themeId stays because the plan itself adds
  // night-copy.
  EXPECT_EQ(settings,
            R"(logging.dir="" transferEditorByExt={"txt":"/usr/bin/code"} ai.profiles=[{"id":"p"}] themeId="night-copy" )");
  // Ids must be unique. The copy of night gets the suffix -copy, varnhelm-dark is not free
  // although no local record has it, and the second dup becomes dup-2.
  EXPECT_EQ(names(p.themes, "id"), "night-copy,varnhelm-dark-2,dup,dup-2");
  EXPECT_EQ(p.themes[0]["name"], "Night (imported)");
  // Only the copy requested with Both counts; a theme that merely got another id is not a
  // duplicate.
  EXPECT_EQ(p.result.duplicated, 1u);

  // Without clearing, paths and programs stay; certificate files go anyway.
  req.clear_missing_paths = false;
  // Without this action the differing night falls back to Keep under Merge. No night-copy is
  // created then, so themeId has nothing to point to and becomes varnhelm-dark.
  req.actions.erase("themes:night");
  p = a.plan(req);
  settings.clear();
  for (const auto& [k, v] : p.settings) settings += k + "=" + v.dump() + " ";
  EXPECT_EQ(settings, R"(logging.dir="/gone" transferEditorByExt={"md":"/gone/ed","txt":"/usr/bin/code"} )"
                      R"(ai.profiles=[{"id":"p"}] themeId="varnhelm-dark" )");
  EXPECT_NE(joined(p.result.warnings).find("ai.profiles: the company certificate file does not exist"), std::string::npos);
}

// A record in a skipped group moves up to the nearest ancestor that is not skipped, but the climb
// is limited. The test has one chain beyond the limit and one well within it.
TEST_F(Merge, GivesNoParentBehindTooManySkippedGroups) {
  std::string groups = "[";
  for (int i = 0; i <= 66; ++i) {
    // Builds a chain of 67 groups in which each has the one before it as parent. For i = 1 this
    // gives id g1, name n1 and parentId g0; g0 has no parent.
    groups += (i ? "," : "") + std::string(R"({"id":"g)") + std::to_string(i) + R"(","name":"n)" + std::to_string(i) +
              (i ? R"(","parentId":"g)" + std::to_string(i - 1) : std::string()) + "\"}";
  }
  groups += "]";
  target.groups = list(R"([{"id":"g0","name":"n0"}])");
  doc.servers = ServersSection{list(groups), list(R"([{"id":"s","name":"s","host":"h","groupId":"g66"},
                                                     {"id":"t","name":"t","host":"t","groupId":"g3"}])")};
  const Analysis a = analyze(doc, target);
  ApplyRequest req = request(ImportMode::Merge);
  // g0 is left alone: it exists locally, so it is the one group the servers can end up in.
  for (int i = 1; i <= 66; ++i) req.actions["servers:group:g" + std::to_string(i)] = RowAction::Skip;
  const ApplyPlan p = a.plan(req);
  // Both servers are still imported; only their group differs. From g3 the climb passes g2 and g1
  // and reaches g0.
  ASSERT_EQ(p.servers.size(), 2u);
  EXPECT_EQ(p.servers[0]["groupId"], Json());  // 65 skipped groups above it
  EXPECT_EQ(p.servers[1]["groupId"], "g0");   // the kept ancestor
}

}  // namespace
}  // namespace orv_store::portability::merge
