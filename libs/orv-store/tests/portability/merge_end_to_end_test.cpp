// A document exported from fixture stores, imported into empty, identical
// and changed local data in each mode; the plan's lists and figures are
// compared whole.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/portability/merge.hpp"
#include "orv_store/servers/validate.hpp"

namespace orv_store::portability::merge {
namespace {

using view::ImportMode;

// The text must be valid JSON, since the parse result is dereferenced without a check; the
// fixtures here are fixed literals.
Json parsed(std::string_view text) { return *orv_core::json::parse(text); }

std::vector<Json> list(std::string_view text) {
  const Json v = parsed(text);
  return std::vector<Json>(v.begin(), v.end());
}

// The local stores the document is exported from.
Target source() {
  Target t;
  t.groups = list(R"([{"id":"g1","name":"Prod"},{"id":"g2","name":"Web","parentId":"g1"}])");
  // Servers go through the validator and are held as its output, not as the short literals. The
  // document takes over these same records, so both sides of the comparison have one form. s1 sits
  // in g2, whose parent is g1, so the fixture also has a nested group.
  for (const char* s : {R"({"id":"s1","name":"web1","host":"web1","groupId":"g2"})",
                        R"({"id":"s2","name":"db1","host":"db1","groupId":"g1"})"}) {
    t.servers.push_back(orv_store::servers::validate_server_with(parsed(s), nullptr)->json());
  }
  t.themes = list(R"([{"id":"night","name":"Night","background":"#000000"}])");
  t.bookmarks = list(R"([{"id":"b1","name":"logs","serverId":"s1","remotePath":"/var/log"}])");
  t.known_hosts = parsed(R"({"[web1]:22":{"fingerprint":"SHA256:web1"}})");
  t.batch_sets = list(R"([{"id":"set1","name":"all","serverIds":["s1","s2"]}])");
  t.settings = parsed(R"({"terminal":{"fontSize":14},"themeId":"night"})");
  TargetAccount acc;
  acc.id = "a1";
  acc.username = "root";
  acc.server_id = "s1";
  t.accounts.push_back(acc);
  return t;
}

// Copies the stores section by section. The vault is built by hand because a TargetAccount is
// given no secret here, while a PortableAccount carries one. Its id, user name and server
// reference repeat a1 and s1 of source(), so that the account finds its local counterpart.
BackupData exported(const Target& t) {
  BackupData d;
  d.settings = t.settings;
  d.servers = ServersSection{t.groups, t.servers};
  d.themes = t.themes;
  d.bookmarks = t.bookmarks;
  d.known_hosts = t.known_hosts;
  d.batch_sets = t.batch_sets;
  d.vault = VaultSection{};
  PortableAccount a;
  a.id = "a1";
  a.username = "root";
  a.server = PortableServerRef{"s1", "web1", "web1", 22};
  a.secret = SecretString("pw");
  d.vault->accounts.push_back(a);
  return d;
}

// The local data changed after the export.
Target changed() {
  // Starts from source() and makes six shared records differ: server s1, theme night, the host
  // key, set1, terminal.fontSize and account a1. Server s3 exists only locally, so only a mode
  // that deletes can touch it. The index 0 accesses rely on the order in which source() fills its
  // lists.
  Target t = source();
  t.servers[0]["name"] = "web1-renamed";
  t.servers.push_back(orv_store::servers::validate_server_with(parsed(R"({"id":"s3","name":"local","host":"l"})"),
                                                               nullptr)->json());
  t.themes[0]["background"] = "#111111";
  t.known_hosts["[web1]:22"]["fingerprint"] = "SHA256:rotated";
  t.batch_sets[0]["serverIds"] = Json::array({"s1"});
  t.settings["terminal"]["fontSize"] = 12;
  t.accounts[0].note = "local note";
  return t;
}

// Values are dumped as JSON, so strings keep their quotes, and a record without the key shows as
// "-". Passing "name" keeps the expected text independent of a record's id.
std::string ids(const std::vector<Json>& records, const char* key = "id") {
  std::string out;
  for (const auto& r : records) out += (out.empty() ? "" : ",") + (r.contains(key) ? r[key].dump() : "-");
  return out;
}

// Joins without quotes, so removed ids read s3 where ids() would give "s3" in quotes.
std::string texts(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Puts the plan into one line, so that a single comparison covers lists and figures and a failure
// prints both plans in full. Settings and vault entries each end in a space, which is why the
// expected texts have a space before the next semicolon.
std::string summary(const ApplyPlan& p) {
  std::string out = "groups " + ids(p.groups) + "; servers " + ids(p.servers) + "; -servers " + texts(p.remove_servers) +
                    "; -groups " + texts(p.remove_groups) + "; bookmarks " + ids(p.bookmarks, "name") + "; themes " +
                    ids(p.themes) + "; hosts ";
  for (const auto& [k, v] : p.known_hosts) out += k;
  out += "; -hosts " + texts(p.remove_known_hosts) + "; sets " + ids(p.batch_sets, "name") + "; settings ";
  for (const auto& [k, v] : p.settings) out += k + "=" + v.dump() + " ";
  out += "; vault ";
  // A new account prints its id alone; one that replaces a local account adds ">" and the local
  // id, as in a1>a1.
  for (const auto& op : p.vault_ops) out += op.account.id + (op.replace_id ? ">" + *op.replace_id : "") + " ";
  out += "; -vault " + texts(p.remove_accounts);
  const auto& r = p.result;
  out += fmt::format("; added {} replaced {} kept {} duplicated {} policy {} created {}", r.added, r.replaced, r.kept,
                     r.duplicated, r.skipped_policy, r.servers_created);
  return out;
}

TEST(MergeEndToEnd, ImportsAnExportIntoEmptyIdenticalAndChangedData) {
  orv_i18n::set_language("en");
  const Target from = source();
  const BackupData doc = exported(from);
  Target empty;
  empty.settings = Json::object();
  Target identical = source();
  // Stands in for comparing the stored secret with the one in the file. As it always agrees, a1
  // can differ only in its other fields, such as the note set in changed().
  identical.secret_matches = [](const TargetAccount&, const PortableAccount&) { return true; };
  Target later = changed();
  later.secret_matches = identical.secret_matches;
  const ImportMode modes[] = {ImportMode::Merge, ImportMode::PreferImported, ImportMode::NewOnly, ImportMode::Replace};

  // The 11 added are 2 settings, 2 groups, 2 servers and one each of bookmark, theme, host key,
  // set and account. With nothing local to conflict, the four modes give the same plan.
  const std::string into_empty =
      R"(groups "g1","g2"; servers "s1","s2"; -servers ; -groups ; bookmarks "logs"; themes "night"; hosts [web1]:22; )"
      R"(-hosts ; sets "all"; settings terminal.fontSize=14 themeId="night" ; vault a1 ; -vault ; )"
      "added 11 replaced 0 kept 0 duplicated 0 policy 0 created 0";
  // Rows that are the same on both sides are counted nowhere, not even as kept.
  const std::string into_identical =
      "groups ; servers ; -servers ; -groups ; bookmarks ; themes ; hosts ; -hosts ; sets ; settings ; vault ; -vault ; "
      "added 0 replaced 0 kept 0 duplicated 0 policy 0 created 0";
  // The texts in by_mode follow the order of modes. For the changed data, Merge keeps the six
  // differences. PreferImported replaces five and keeps one, the host key, because a changed
  // fingerprint is not taken over by mode alone. Replace does the same and also removes s3.
  const struct {
    const Target* target;
    std::string by_mode[4];
  } cases[] = {
      {&empty, {into_empty, into_empty, into_empty, into_empty}},
      {&identical, {into_identical, into_identical, into_identical, into_identical}},
      {&later,
       {"groups ; servers ; -servers ; -groups ; bookmarks ; themes ; hosts ; -hosts ; sets ; settings ; vault ; -vault ; "
        "added 0 replaced 0 kept 6 duplicated 0 policy 0 created 0",
        R"(groups ; servers "s1"; -servers ; -groups ; bookmarks ; themes "night"; hosts ; -hosts ; sets "all"; )"
        R"(settings terminal.fontSize=14 ; vault a1>a1 ; -vault ; added 0 replaced 5 kept 1 duplicated 0 policy 0 created 0)",
        // Skipped differences count as kept, like kept ones.
        "groups ; servers ; -servers ; -groups ; bookmarks ; themes ; hosts ; -hosts ; sets ; settings ; vault ; -vault ; "
        "added 0 replaced 0 kept 6 duplicated 0 policy 0 created 0",
        R"(groups ; servers "s1"; -servers s3; -groups ; bookmarks ; themes "night"; hosts ; -hosts ; sets "all"; )"
        R"(settings terminal.fontSize=14 ; vault a1>a1 ; -vault ; added 0 replaced 5 kept 1 duplicated 0 policy 0 created 0)"}},
  };
  for (const auto& c : cases) {
    for (int m = 0; m < 4; ++m) {
      ApplyRequest req;
      // No action is set for a single row, so the mode alone decides the outcome.
      req.mode = modes[m];
      req.sections = {view::kAllSections.begin(), view::kAllSections.end()};
      const Analysis a = analyze(doc, *c.target);
      EXPECT_EQ(summary(a.plan(req)), c.by_mode[m]) << view::name(modes[m]);
    }
  }
}

}  // namespace
}  // namespace orv_store::portability::merge
