// The dialog channels that hand the choice to the back end and the exports
// through a save dialog, against the in-memory application and a real back
// end with its audit log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "api_fixture.hpp"
#include "memory_app.hpp"
#include "orv_api/api.hpp"
#include "orv_api/syslog.hpp"
#include "orv_api/themes.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vault/os.hpp"
#include "orv_vault_testing/memory_backend.hpp"
#include "varnhelm_shell/dialogs.hpp"

namespace {

using namespace shelltest;
using orv_core::Json;
namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

std::string tr(std::string_view key) { return orv_i18n::Msg(key).render(); }

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class Exports : public ApiFixture {
 protected:
  void ready() { open_api(orv_vault::fakes::memory_store()); }

  orv_api::Reply call(std::string_view channel, std::vector<Json> args = {}) {
    auto r = handle_dialogs(app, "main", channel, args);
    EXPECT_TRUE(r.has_value()) << channel << " not claimed";
    return r ? *r : orv_api::Reply(Json("unclaimed"));
  }
  Json ok(std::string_view channel, std::vector<Json> args = {}) {
    auto r = call(channel, std::move(args));
    EXPECT_TRUE(r) << channel << ": " << (r ? "" : r.error().message);
    return r ? *r : Json("error");
  }
  orv_api::ApiError err(std::string_view channel, std::vector<Json> args = {}) {
    auto r = call(channel, std::move(args));
    EXPECT_FALSE(r) << channel << " answered " << (r ? r->dump() : "");
    return r ? orv_api::ApiError{} : r.error();
  }
  void answer(Paths paths) { app.desk.answers.push_back(std::move(paths)); }
  const ChooserRequest& last() const { return app.desk.requests.back(); }
  Json audited(std::string_view event) {
    auto r = api->call("logs:query", {Json{{"event", event}}});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? r->at("events") : Json::array();
  }
  static std::optional<fs::path> documents() {
    return with_documents({}, profile_dir(process_env(), false)).start_dir;
  }

};

TEST_F(Exports, ChannelsThatNeedTheBackEndFirstShowNoDialogBeforeStartUp) {
  const std::string not_ready = tr("be.desktop.shell.appNotReady");
  for (std::string_view ch : {"logs:chooseCertFile", "settings:openThemes", "logs:export", "logs:exportKey",
                              "logs:exportCommands", "themes:export"}) {
    auto e = err(ch, {"ca"});
    EXPECT_EQ(e.code, "failed") << ch;
    EXPECT_EQ(e.message, not_ready) << ch;
  }
  EXPECT_TRUE(app.desk.requests.empty());
  EXPECT_TRUE(app.desk.opened.empty());

  // These ask first and need the back end only for the answer.
  for (std::string_view ch : {"themes:import", "logs:checkAnchors"}) {
    EXPECT_TRUE(ok(ch).is_null()) << ch;  // cancelled
    answer({root / "x.json"});
    EXPECT_EQ(err(ch).message, not_ready) << ch;
  }
  EXPECT_EQ(app.desk.requests.size(), 4u);
}

TEST_F(Exports, CertificateChooserTakesItsDialogFromTheSyslogSettings) {
  ready();
  EXPECT_EQ(err("logs:chooseCertFile", {"pfx"}).message, "Unknown certificate file kind.");
  EXPECT_TRUE(app.desk.requests.empty());

  answer({"/etc/pki/client.key"});
  EXPECT_EQ(ok("logs:chooseCertFile", {"key"}), "/etc/pki/client.key");
  const auto want = orv_api::syslog::cert_dialog("key");
  ASSERT_TRUE(want);
  EXPECT_EQ(last().kind, ChooserKind::OpenFile);
  EXPECT_EQ(last().title, want->title);
  ASSERT_EQ(last().filters.size(), 2u);
  EXPECT_EQ(last().filters[0], (FileFilter{want->filters[0].name, {"pem", "key"}}));
  EXPECT_EQ(last().filters[1].extensions, std::vector<std::string>{"*"});
  EXPECT_FALSE(last().start_dir);
  EXPECT_EQ(last().parent, "main");
  EXPECT_TRUE(ok("logs:chooseCertFile", {"ca"}).is_null());
}

TEST_F(Exports, ThemeImportPassesTheFilesInTheirOrderAndAnswersTheStoreResult) {
  ready();
  std::ofstream(root / "one.json") << R"({"id":"one","name":"One"})";
  std::ofstream(root / "bad.json") << "{ not json";
  answer({root / "one.json", root / "bad.json"});
  const Json result = ok("themes:import");
  EXPECT_EQ(last().kind, ChooserKind::OpenFiles);
  EXPECT_EQ(last().title, tr("be.desktop.shell.themeImportTitle"));
  EXPECT_EQ(last().filters, (std::vector<FileFilter>{{tr("be.desktop.shell.themeFiles"), {"json", "itermcolors"}}}));
  ASSERT_EQ(result["imported"].size(), 1u);
  EXPECT_EQ(result["imported"][0]["id"], "one");
  EXPECT_EQ(result["errors"].size(), 1u);
  const Json events = audited("theme.import");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["detail"]["files"], Json::parse(R"(["one.json","bad.json"])"));
  EXPECT_TRUE(ok("themes:import").is_null());  // cancelled: nothing imported
  EXPECT_EQ(audited("theme.import").size(), 1u);
}

TEST_F(Exports, AnchorCheckAsksUnlessAutomatic) {
  ready();
  auto automatic = err("logs:checkAnchors", {Json::parse(R"({"auto":true})")});
  EXPECT_EQ(automatic.code, "failed");
  EXPECT_NE(automatic.message.find("anchors-"), std::string::npos) << automatic.message;
  EXPECT_TRUE(app.desk.requests.empty());

  for (const Json& options : {Json::parse(R"({"auto":"true"})"), Json::object()}) {
    EXPECT_TRUE(ok("logs:checkAnchors", {options}).is_null()) << options.dump();
  }
  ASSERT_EQ(app.desk.requests.size(), 2u);
  EXPECT_EQ(last().kind, ChooserKind::OpenFiles);
  EXPECT_EQ(last().title, tr("be.desktop.shell.anchorCheckTitle"));
  ASSERT_EQ(last().filters.size(), 2u);
  EXPECT_EQ(last().filters[0].extensions, (std::vector<std::string>{"jsonl", "json", "log", "txt"}));

  std::ofstream(root / "copy-b.jsonl") << "";
  std::ofstream(root / "copy-a.log") << "";
  answer({root / "copy-b.jsonl", root / "copy-a.log"});
  EXPECT_TRUE(ok("logs:checkAnchors").is_object());
  const Json events = audited("log.anchor.check");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["detail"]["files"], Json::parse(R"(["copy-b.jsonl","copy-a.log"])"));
  EXPECT_EQ(events[0]["detail"]["auto"], false);
}

TEST_F(Exports, ThemesFolderOpensAndAnOpenFailureIsDropped) {
  ready();
  EXPECT_TRUE(ok("settings:openThemes").is_null());
  ASSERT_EQ(app.desk.opened.size(), 1u);
  EXPECT_EQ(fs::path(app.desk.opened[0]), root / "data" / "themes");
  EXPECT_TRUE(fs::is_directory(root / "data" / "themes"));
  app.desk.open_error = "no file manager";
  EXPECT_TRUE(ok("settings:openThemes").is_null());
}

TEST_F(Exports, AuditLogExportOffersTheFormatsFilterAndWritesOwnerOnly) {
  ready();
  const struct {
    const char* format;
    std::string filter;
  } formats[] = {{"json", "JSON"}, {"csv", tr("be.desktop.shell.csvExcel")}, {"jsonl", "JSON Lines"}};
  for (const auto& f : formats) {
    EXPECT_TRUE(ok("logs:export", {Json::object(), f.format}).is_null()) << f.format;  // cancelled
    const std::string ext = *api->logs()->export_extension(f.format);
    EXPECT_EQ(last().filters, (std::vector<FileFilter>{{f.filter, {ext}}})) << f.format;
    EXPECT_EQ(last().file_name, api->logs()->export_file_name(Json::object(), f.format).value_or("?"));
    EXPECT_EQ(last().kind, ChooserKind::Save);
    EXPECT_EQ(last().title, tr("be.desktop.shell.auditExportTitle"));
    EXPECT_EQ(last().start_dir, documents());
  }
  EXPECT_FALSE(fs::exists(root / "audit.csv"));

  const auto before = app.desk.requests.size();
  EXPECT_EQ(err("logs:export", {Json::object(), "xml"}).message, "This export format is not supported.");
  EXPECT_EQ(err("logs:export", {Json::object(), 3}).message, "This export format is not supported.");
  EXPECT_EQ(app.desk.requests.size(), before);

  api->core()->audit->info("test.exported", {});
  answer({root / "audit.csv"});
  const Json summary = ok("logs:export", {Json::object(), "csv"});
  EXPECT_GE(summary["count"].get<std::size_t>(), 1u);
  EXPECT_NE(read(root / "audit.csv").find("test.exported"), std::string::npos);
  EXPECT_EQ(mode_of(root / "audit.csv"), 0600u);
}

TEST_F(Exports, LogKeyExport) {
  ready();
  api->logs()->logger().flush();  // the first record made the key
  const auto name = api->logs()->key_export_file_name();
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_TRUE(ok("logs:exportKey").is_null());
  EXPECT_EQ(last().file_name, *name);
  EXPECT_EQ(last().filters, (std::vector<FileFilter>{{"JSON", {"json"}}}));
  EXPECT_EQ(last().title, tr("be.desktop.shell.logKeyExportTitle"));
  EXPECT_EQ(last().start_dir, documents());

  answer({root / *name});
  EXPECT_EQ(ok("logs:exportKey"), (Json{{"path", (root / *name).string()}}));
  EXPECT_EQ(mode_of(root / *name), 0600u);
  EXPECT_EQ(audited("log.key.export").size(), 1u);
}

TEST_F(Exports, CommandListNameFilterAndLineCount) {
  ready();
  const std::string csv = tr("be.desktop.shell.csvExcel"), text = tr("be.desktop.shell.textFiles");
  const struct {
    Json name;
    std::string suggested;
    FileFilter filter;
  } names[] = {
      {"C:\\exports\\LIST.CSV", "LIST.CSV", {csv, {"csv"}}},
      {"list.csv.txt", "list.csv.txt", {text, {"txt"}}},
      {nullptr, "commands.txt", {text, {"txt"}}},
      {"  ", "scrollback.txt", {text, {"txt"}}},
  };
  for (const auto& n : names) {
    std::vector<Json> args{"ls\n"};
    if (!n.name.is_null()) args.push_back(n.name);
    EXPECT_TRUE(ok("logs:exportCommands", args).is_null()) << n.name.dump();
    EXPECT_EQ(last().file_name, n.suggested);
    EXPECT_EQ(last().filters, std::vector<FileFilter>{n.filter}) << n.name.dump();
    EXPECT_EQ(last().title, tr("be.desktop.shell.commandListExportTitle"));
    EXPECT_EQ(last().start_dir, documents());
  }
  const auto before = app.desk.requests.size();
  EXPECT_EQ(err("logs:exportCommands", {7, "a.txt"}).code, "bad_args");
  EXPECT_EQ(app.desk.requests.size(), before);

  const struct {
    Json count;
    int lines;
  } counts[] = {{3, 3}, {-3, 0}, {2.5, 0}, {"4", 0}};
  for (const auto& c : counts) {
    answer({root / "cmds.txt"});
    EXPECT_EQ(ok("logs:exportCommands", {"ls\npwd\n", "cmds.txt", c.count}), (root / "cmds.txt").string());
  }
  EXPECT_EQ(read(root / "cmds.txt"), "ls\npwd\n");
  EXPECT_EQ(mode_of(root / "cmds.txt"), 0600u);
  std::multiset<int> lines, want;
  for (const auto& c : counts) want.insert(c.lines);
  for (const Json& e : audited("logs.exportCommands")) {
    EXPECT_EQ(e["detail"]["file"], "cmds.txt");
    lines.insert(e["detail"]["lines"].get<int>());
  }
  EXPECT_EQ(lines, want);

  fs::create_directories(root / "a-folder");
  answer({root / "a-folder"});
  auto failed = err("logs:exportCommands", {"ls\n"});
  EXPECT_EQ(failed.code, "failed");
  EXPECT_TRUE(failed.message.starts_with("Couldn't save: ")) << failed.message;
}

TEST_F(Exports, ThemeExportWritesTheNormalisedThemeAndAnswersThePath) {
  ready();
  const Json theme = Json::parse(R"({"id":"night","name":"Night"})");
  EXPECT_TRUE(ok("themes:export", {theme}).is_null());
  EXPECT_EQ(last().file_name, orv_api::themes::export_file_name(theme));
  EXPECT_EQ(last().filters, (std::vector<FileFilter>{{tr("be.desktop.shell.themeJson"), {"json"}}}));
  EXPECT_EQ(last().title, tr("be.desktop.shell.themeExportTitle"));
  EXPECT_FALSE(last().start_dir);

  answer({root / "night.json"});
  EXPECT_EQ(ok("themes:export", {theme}), (root / "night.json").string());
  const Json written = Json::parse(read(root / "night.json"));
  EXPECT_EQ(written["id"], "night");
  EXPECT_TRUE(written.contains("ui"));  // normalised
  EXPECT_EQ(audited("theme.export").size(), 1u);

  // Without a theme the store refuses it, after the dialog.
  answer({root / "none.json"});
  EXPECT_EQ(err("themes:export").code, "failed");
  EXPECT_EQ(last().file_name, "theme.json");
  EXPECT_FALSE(fs::exists(root / "none.json"));
}

TEST_F(Exports, PrivateKeyExportAsksOnlyWhenAllowed) {
  ready();
  ASSERT_TRUE(api->call("vault:setMaster", {nullptr, "master pw"}));
  auto made = api->call("keys:generate", {Json{{"serverId", "s1"}, {"username", "root"}, {"algorithm", "ed25519"}}});
  ASSERT_TRUE(made && made->value("ok", false)) << (made ? made->dump() : made.error().message);
  const Json id = (*made)["account"]["id"];

  // A refusal is the answer, without a dialog.
  const Json refused = ok("keys:exportPrivate", {id, "wrong"});
  EXPECT_EQ(refused["code"], "invalid");
  EXPECT_TRUE(app.desk.requests.empty());
  EXPECT_EQ(err("keys:exportPrivate", {id}).code, "bad_args");

  EXPECT_TRUE(ok("keys:exportPrivate", {id, "master pw"}).is_null());  // cancelled
  EXPECT_EQ(last().kind, ChooserKind::Save);
  EXPECT_EQ(last().title, tr("be.desktop.shell.privateKeyExportTitle"));
  EXPECT_EQ(last().file_name, "id_root");
  EXPECT_TRUE(last().filters.empty());
  EXPECT_FALSE(last().start_dir);
  EXPECT_EQ(audited("key.export").size(), 0u);

  answer({root / "out" / "id_root"});
  EXPECT_EQ(ok("keys:exportPrivate", {id, "master pw"}), (Json{{"ok", true}, {"path", (root / "out" / "id_root").string()}}));
  EXPECT_EQ(mode_of(root / "out" / "id_root"), 0600u);
  EXPECT_TRUE(read(root / "out" / "id_root").starts_with("-----BEGIN OPENSSH PRIVATE KEY-----"));
  EXPECT_EQ(audited("key.export").size(), 1u);
}

TEST_F(Exports, RecordingsFolderOpensAndARecordingIsShown) {
  ready();
  const fs::path folder = root / "data" / "logs" / "sessions";
  EXPECT_TRUE(ok("logs:openRecordings").is_null());
  ASSERT_EQ(app.desk.opened.size(), 1u);
  EXPECT_EQ(fs::path(app.desk.opened[0]), folder);
  EXPECT_TRUE(fs::is_directory(folder));

  const std::string name = "2024-01-05_101500_web_0000000a.cast";
  EXPECT_EQ(err("logs:revealRecording", {name}).message,
            orv_i18n::param_text(std::error_code(ENOENT, std::system_category())));
  EXPECT_EQ(err("logs:revealRecording", {"../x.cast"}).message, tr("be.rec.badFileName"));
  std::ofstream(folder / name) << "{}\n";
  EXPECT_TRUE(ok("logs:revealRecording", {name}).is_null());
  EXPECT_EQ(fs::path(app.desk.opened.back()), folder / name);

  app.desk.open_error = "no file manager";
  EXPECT_EQ(err("logs:openRecordings").message,
            orv_i18n::Msg("be.desktop.shell.recordingFolderOpenFailed").arg("error", "no file manager").render());
}

}  // namespace

namespace {

TEST_F(Exports, APasswordManagersProgramIsChosenInAFilterForPrograms) {
  ready();
  EXPECT_EQ(err("extpm:chooseCli", {"not-an-id"}).code, "bad_args");
  const Json saved = api->call("extpm:saveProfile", {Json{{"provider", "bitwarden"}, {"name", "Work"}}}).value();
  const std::string id = saved["id"];
  // Cancelled: nothing is chosen or pinned.
  EXPECT_EQ(ok("extpm:chooseCli", {id}), Json(nullptr));
  ASSERT_EQ(app.desk.requests.size(), 1u);
  EXPECT_EQ(last().title, tr("be.desktop.shell.extpmCliChooseTitle"));
  ASSERT_EQ(last().filters.size(), 2u);
  EXPECT_TRUE(last().filters[0].executable);
  EXPECT_EQ(last().filters[1].extensions, std::vector<std::string>{"*"});

  const fs::path program = fs::path(api->core()->data_dir) / "bw";
  std::ofstream(program) << "#!/bin/sh\n";
  ::chmod(program.c_str(), 0755);
  answer({program});
  const Json status = ok("extpm:chooseCli", {id});
  EXPECT_EQ(status["profileId"], id);
  EXPECT_EQ(api->core()->extpm->load().profiles[0].cli_path, program.string());
}

}  // namespace
