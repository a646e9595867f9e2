/*
 * Checks how the portability view layer turns JSON into requests and its answers back into JSON.
 * The reading tests feed small literals through `parsed` into the readers and compare either a
 * summary or whether the value was accepted. Import sources are also written out again, so reading
 * and writing are checked together. The writing test fills answer records and compares their
 * dumped text, which fixes the order of the members as well as which ones are left out.
 */
#include "orv_store/portability/view.hpp"

#include <gtest/gtest.h>

#include "orv_core/json.hpp"

namespace orv_store::portability::view {
namespace {

// Bad test input is reported here as a non-fatal failure and goes on as a null Json, so the caller
// still gets a value to hand to a reader.
Json parsed(std::string_view text) {
  auto v = orv_core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

// The request read and summarised, or "error".
std::string apply(std::string_view text) {
  // Section names are each followed by a space, hence `[servers ]` for one section and `[]` for
  // none. The actions are reduced to their number, so the cases do not check what an action was
  // read as.
  auto r = read_apply_request(parsed(text));
  if (!r) return "error";
  std::string out = std::string(name(r->mode)) + " [";
  for (const auto s : r->sections) out += std::string(name(s)) + " ";
  out += "] actions " + std::to_string(r->actions.size()) + " clear " + (r->clear_missing_paths ? "true" : "false");
  return out;
}

TEST(ImportRecords, ReadsApplyRequests) {
  // A request may be an object or an array in the order mode, sections, actions,
  // clearMissingPaths. The first two are required; the flag is true when absent, yet an explicit
  // null is refused. An array may stop after its second element but not run to a fifth. A mode is
  // a plain string or an object with one key whose value is null, and names match by case. Unknown
  // members such as `other` are ignored.
  const struct {
    const char* input;
    const char* read;
  } cases[] = {
      {R"({"mode":"merge","sections":["servers"]})", "merge [servers ] actions 0 clear true"},
      {R"(["merge",["servers"]])", "merge [servers ] actions 0 clear true"},
      {R"(["replace",[],{"a":"skip","b":{"both":null}},false])", "replace [] actions 2 clear false"},
      {R"({"other":1,"mode":{"newOnly":null},"sections":["vault","settings"]})",
       "newOnly [vault settings ] actions 0 clear true"},
      {R"({"mode":"merge","sections":[],"clearMissingPaths":null})", "error"},
      {R"({"mode":"merge","sections":[],"clearMissingPaths":1})", "error"},
      {R"({"mode":"merge","sections":[],"clearMissingPaths":"true"})", "error"},
      {R"({"mode":"Merge","sections":[]})", "error"},
      {R"({"mode":{"merge":1},"sections":[]})", "error"},
      {R"({"mode":{},"sections":[]})", "error"},
      {R"({"mode":{"merge":null,"replace":null},"sections":[]})", "error"},
      {R"({"mode":"merge"})", "error"},
      {R"({"mode":"merge","sections":null})", "error"},
      {R"({"mode":"merge","sections":["Servers"]})", "error"},
      {R"({"mode":"merge","sections":[],"actions":[]})", "error"},
      {R"({"mode":"merge","sections":[],"actions":{"a":"delete"}})", "error"},
      {R"(["merge"])", "error"},
      {R"(["merge",[],{},true,5])", "error"},
      {R"("merge")", "error"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply(c.input), c.read) << c.input;
  // The refusal of an unknown mode has to name the accepted ones. One name is searched for, so the
  // rest of the wording may change.
  const auto unknown = read_apply_request(parsed(R"({"mode":"mix","sections":[]})"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().find("`preferImported`"), std::string::npos) << unknown.error();
}

TEST(ImportRecords, ReadsImportSourcesAndExportOptions) {
  // `written` is the source after reading and writing back: a null includePasswords is dropped,
  // while true is kept, and the array form comes out as an object.
  const struct {
    const char* input;
    const char* written;  // "error" when refused
  } sources[] = {
      {R"({"kind":"putty","path":"HKCU\\x","includePasswords":null})", R"({"kind":"putty","path":"HKCU\\x"})"},
      {R"(["filezilla","/f.xml",true])", R"({"kind":"filezilla","path":"/f.xml","includePasswords":true})"},
      {R"({"kind":"ssh-config","path":5})", "error"},
      {R"({"kind":"ssh","path":"/x"})", "error"},
      {R"(["csv"])", "error"},
  };
  for (const auto& c : sources) {
    auto s = read_import_source(parsed(c.input));
    // The conditional yields a std::string, so the comparison with `written` is by text and not by
    // pointer.
    EXPECT_EQ(s ? to_json(*s).dump() : "error", c.written) << c.input;
  }

  // Sections alone are required. The array form has seven places and an eighth is refused. The two
  // flags must be real booleans, so null is refused for encrypt, while the id lists and passwords
  // accept null.
  const struct {
    const char* input;
    bool ok;
  } exports[] = {
      {"{}", false},
      {"[]", false},
      {R"({"sections":[]})", true},
      {R"([[],null,null,false,false,null,null])", true},
      {R"([[],null,null,false,false,null,null,null])", false},
      {R"({"sections":[],"encrypt":null})", false},
      {R"({"sections":[],"includeDeviceSettings":"yes"})", false},
      {R"({"sections":[],"serverIds":[1]})", false},
      {R"({"sections":[],"password":"pw","masterPassword":7})", false},
  };
  for (const auto& c : exports) EXPECT_EQ(read_export_options(parsed(c.input)).has_value(), c.ok) << c.input;
  auto full = read_export_options(parsed(
      R"({"sections":["vault"],"serverIds":["a"],"vaultAccountIds":null,"encrypt":true,"password":"pw"})"));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->server_ids, std::vector<std::string>{"a"});
  // A null id list reads the same as an absent one: no value, which is distinct from an empty
  // list.
  EXPECT_FALSE(full->vault_account_ids.has_value());
  EXPECT_TRUE(full->encrypt);
  EXPECT_FALSE(full->include_device_settings);
  EXPECT_EQ(full->password->view(), "pw");
  EXPECT_FALSE(full->master_password.has_value());
}

TEST(ImportRecords, WritesAnswersWithTheirOmissions) {
  // With just the basic fields set, the empty detail, changes and warnings, the false flags and
  // the unset optionals must all be missing from the text.
  PreviewRow row;
  row.key = "servers:a";
  row.section = BackupSection::Servers;
  row.status = RowStatus::New;
  row.label = "web";
  row.default_action = RowAction::Import;
  row.allowed_actions = {RowAction::Import, RowAction::Skip};
  EXPECT_EQ(to_json(row).dump(),
            R"({"key":"servers:a","section":"servers","status":"new","label":"web","defaultAction":"import",)"
            R"("allowedActions":["import","skip"]})");
  row.detail = "h:22";
  // A change without an old or new value writes null for it and keeps the member, unlike the
  // optionals of the row itself. `secret` appears when true and is left out when false.
  row.changes.push_back({"Host", std::nullopt, "h", false});
  row.changes.push_back({"Password differs", std::nullopt, std::nullopt, true});
  row.warnings = {"w"};
  row.creates_server = row.security = row.command_review = row.missing_path = true;
  row.host_key_change = HostKeyChange{"a", "b"};
  row.via_path = "j → web";
  EXPECT_EQ(to_json(row).dump(),
            R"({"key":"servers:a","section":"servers","status":"new","label":"web","detail":"h:22",)"
            R"("changes":[{"field":"Host","before":null,"after":"h"},)"
            R"({"field":"Password differs","before":null,"after":null,"secret":true}],)"
            R"("defaultAction":"import","allowedActions":["import","skip"],"warnings":["w"],"createsServer":true,)"
            R"("security":true,"hostKeyChange":{"before":"a","after":"b"},"viaPath":"j → web",)"
            R"("commandReview":true,"missingPath":true})");

  // A section writes its zero counts and its empty row list, where a row leaves its empty lists
  // out.
  PreviewSection empty;
  empty.section = BackupSection::BatchSets;
  EXPECT_EQ(to_json(empty).dump(),
            R"({"section":"batchSets","counts":{"new":0,"same":0,"different":0,"policy":0,"invalid":0},"rows":[]})");
  // Without a mode the member is omitted; the next case shows it written. Source tags use a hyphen
  // (`ssh-config`) where modes use camel case (`preferImported`).
  EXPECT_EQ(to_json(BackupInfo{"n", "t", BackupSourceTag::Undo, std::nullopt}).dump(),
            R"({"name":"n","createdAt":"t","source":"undo"})");
  EXPECT_EQ(to_json(BackupInfo{"n", "t", BackupSourceTag::SshConfig, ImportMode::PreferImported}).dump(),
            R"({"name":"n","createdAt":"t","source":"ssh-config","mode":"preferImported"})");
  // A default result still writes its zeros, its empty warnings and its empty backup name.
  EXPECT_EQ(to_json(ApplyResult{}).dump(),
            R"({"added":0,"replaced":0,"kept":0,"duplicated":0,"skippedPolicy":0,"serversCreated":0,)"
            R"("warnings":[],"backup":""})");
  EXPECT_EQ(to_json(UndoResult{"s", true}).dump(), R"({"restored":"s","vaultLocked":true})");
}

}  // namespace
}  // namespace orv_store::portability::view
