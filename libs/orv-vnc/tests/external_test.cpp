/*
 * Checks how command lines for external remote desktop viewers are built, and how those viewers
 * are started, watched and cleaned up after. The ExternalLaunchers tests mostly compare arguments,
 * standard input and file contents without starting a process. The ExternalFakeViewer tests run a
 * shell script in the viewer's place: it records what it received in a scratch folder, and the
 * test waits for that record, checks it, then lets the script exit. Running through both is one
 * rule: a password travels on standard input or in a private file, not in the arguments.
 */
#include "orv_vnc/external.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

#include "orv_vnc/auth.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace {

namespace ext = orv_vnc::external;
using orv_vault::SecretString;
using ext::Viewer;

std::string text_of(const orv_vault::SecretBytes& b) { return std::string(b.view()); }

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The user and domain stay optional because an absent user and an empty one are separate inputs,
// and the tests use both.
ext::Target target(std::string host, std::optional<std::string> user = {}, std::optional<std::string> domain = {}) {
  ext::Target t;
  t.host = std::move(host);
  t.port = 5901;
  t.username = std::move(user);
  t.domain = std::move(domain);
  return t;
}

TEST(ExternalLaunchers, SplitAccount) {
  struct Case {
    std::string_view in, user;
    std::optional<std::string> domain;
  };
  // The split is at the first backslash, and only when there is text on both sides: "CORP\ann\x"
  // gives the domain CORP and the user "ann\x", while "\ann" and "ann\" remain whole user names.
  const Case cases[] = {{"ann", "ann", {}},          {"CORP\\ann", "ann", "CORP"}, {"CORP\\ann\\x", "ann\\x", "CORP"},
                        {"\\ann", "\\ann", {}},      {"ann\\", "ann\\", {}},       {"", "", {}}};
  for (const auto& c : cases) {
    const auto got = ext::split_account(c.in);
    EXPECT_EQ(got.user, c.user) << c.in;
    EXPECT_EQ(got.domain, c.domain) << c.in;
  }
  EXPECT_EQ(ext::termsrv_target("h.example"), "TERMSRV/h.example");
}

TEST(ExternalLaunchers, FindPrefersThePathAndKnowsEachPlatform) {
  std::vector<std::string> asked;
  // Finds nothing but notes each name, so `asked` shows exactly what was looked up and in which
  // order.
  const ext::Lookup none = [&](std::string_view n) -> std::optional<std::filesystem::path> {
    asked.emplace_back(n);
    return std::nullopt;
  };
  // Claims that every path exists. A search that still fails therefore had no fixed path to fall
  // back on.
  const ext::Exists all = [](const std::filesystem::path&) { return true; };
  // Linux: only the names, in order; the two Windows/macOS-only viewers never.
  EXPECT_FALSE(ext::find(ext::HostOs::Linux, Viewer::Freerdp, none, all));
  EXPECT_EQ(asked, (std::vector<std::string>{"sdl-freerdp3", "xfreerdp3", "wlfreerdp3", "sdl-freerdp", "xfreerdp"}));
  EXPECT_FALSE(ext::find(ext::HostOs::Linux, Viewer::Mstsc, none, all));
  EXPECT_FALSE(ext::find(ext::HostOs::Linux, Viewer::MacScreenSharing, none, all));
  EXPECT_FALSE(ext::find(ext::HostOs::Windows, Viewer::MacScreenSharing, none, all));
  // A name on the search path wins over an existing fixed path.
  const ext::Lookup second = [](std::string_view n) -> std::optional<std::filesystem::path> {
    if (n == "sdl-freerdp.exe") return std::filesystem::path("D:/bin/sdl-freerdp.exe");
    return std::nullopt;
  };
  EXPECT_EQ(ext::find(ext::HostOs::Windows, Viewer::Freerdp, second, all), std::filesystem::path("D:/bin/sdl-freerdp.exe"));
  asked.clear();
  EXPECT_EQ(ext::find(ext::HostOs::Windows, Viewer::Tigervnc, none, all),
            std::filesystem::path(R"(C:\Program Files\TigerVNC\vncviewer.exe)"));
  EXPECT_EQ(ext::viewers_for("vnc").size(), 2u);
  EXPECT_TRUE(ext::viewers_for("ssh").empty());
  EXPECT_EQ(ext::viewer_of("macScreenSharing"), Viewer::MacScreenSharing);
  // The identifier has to match in its exact spelling; the product's usual capitals are not
  // accepted.
  EXPECT_FALSE(ext::viewer_of("TigerVNC"));
}

TEST(ExternalLaunchers, FreerdpArgumentsAndInput) {
  struct Case {
    ext::Target t;
    std::optional<std::string> password;
    std::vector<std::string> args;
    std::optional<std::string> input;
  };
  // Sets both full screen and a size. The expected arguments hold "/f" but no "/size", so full
  // screen wins. The IPv6 host also goes in without brackets, unlike for the VNC viewers.
  auto full = target("fe80::1", "ann", "CORP");
  full.fullscreen = true;
  full.size = ext::Size{1024, 768};
  auto sized = target("h");
  sized.size = ext::Size{800, 600};
  // The input must answer the viewer's prompts line by line. An empty user counts as missing: with
  // the domain CORP the input is an empty line, "CORP", then the password. An empty password is
  // still a password and sends one bare newline, while no password at all means neither
  // "/from-stdin" nor any input.
  const std::vector<Case> cases = {
      // The user and domain go apart; with a user the prompt asks for the password only.
      {full, "pw", {"/v:fe80::1:5901", "/u:ann", "/d:CORP", "/cert:tofu", "/dynamic-resolution", "+clipboard", "/f", "/from-stdin:force"}, "pw\n"},
      // Without a user, the user and domain lines come first so the password stays the password.
      {sized, "pw", {"/v:h:5901", "/cert:tofu", "/dynamic-resolution", "+clipboard", "/size:800x600", "/from-stdin:force"}, "\n\npw\n"},
      {target("h", "", "CORP"), "pw", {"/v:h:5901", "/d:CORP", "/cert:tofu", "/dynamic-resolution", "+clipboard", "/from-stdin:force"}, "\nCORP\npw\n"},
      {target("h", "ann"), "", {"/v:h:5901", "/u:ann", "/cert:tofu", "/dynamic-resolution", "+clipboard", "/from-stdin:force"}, "\n"},
      {target("h", ""), std::nullopt, {"/v:h:5901", "/cert:tofu", "/dynamic-resolution", "+clipboard"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<SecretString> pw;
    // A null pointer stands for "no password", which has to stay distinct from an empty one.
    if (c.password) pw.emplace(*c.password);
    const auto l = ext::freerdp("/usr/bin/xfreerdp", c.t, pw ? &*pw : nullptr);
    EXPECT_EQ(l.args, c.args);
    ASSERT_EQ(l.stdin_bytes.has_value(), c.input.has_value());
    if (c.input) {
      EXPECT_EQ(text_of(*l.stdin_bytes), *c.input);
    }
    EXPECT_TRUE(l.files.empty());
  }
}

TEST(ExternalLaunchers, TigervncArgumentsInputAndFile) {
  const SecretString pw("secret-long");
  // The expected bytes come from the project's own function, so this test covers how they are
  // delivered, not whether the encoding is right.
  const auto obf = orv_vnc::auth::obfuscate_password(pw.span());
  const std::string obf_text(obf.begin(), obf.end());

  auto t = target("::1");
  t.view_only = true;
  // With false as the first argument the password goes through standard input; with true it goes
  // into a private file.
  auto on_stdin = ext::tigervnc(false, "/usr/bin/xtigervncviewer", t, &pw);
  // The double colon marks 5901 as a port, since a single one would be read as a display number.
  // The brackets keep the IPv6 address apart from it.
  EXPECT_EQ(on_stdin.args, (std::vector<std::string>{"-passwd", "/dev/stdin", "-ViewOnly", "-Shared", "[::1]::5901"}));
  ASSERT_TRUE(on_stdin.stdin_bytes);
  EXPECT_EQ(text_of(*on_stdin.stdin_bytes), obf_text);

  auto f = target("vnc.test");
  f.fullscreen = true;
  auto via_file = ext::tigervnc(true, "/usr/bin/xtigervncviewer", f, &pw);
  // The empty second argument is a placeholder. The file's path is not known until it is written,
  // so arg_index 1 says which argument is to receive it.
  EXPECT_EQ(via_file.args, (std::vector<std::string>{"-passwd", "", "-FullScreen", "-Shared", "vnc.test::5901"}));
  ASSERT_EQ(via_file.files.size(), 1u);
  EXPECT_EQ(via_file.files[0].name, "vnc.pass");
  EXPECT_EQ(via_file.files[0].arg_index, 1u);
  EXPECT_EQ(text_of(via_file.files[0].bytes), obf_text);
  EXPECT_FALSE(via_file.stdin_bytes);

  // Without a password there is no "-passwd" and no file, even when the file way is chosen.
  EXPECT_EQ(ext::tigervnc(true, "x", target("h"), nullptr).args, (std::vector<std::string>{"-Shared", "h::5901"}));
  EXPECT_EQ(ext::mac_screen_sharing("/usr/bin/open", target("::1")).args, (std::vector<std::string>{"vnc://[::1]:5901"}));
}

TEST(ExternalLaunchers, ConnectionFile) {
  auto t = target("fe80::1", "ann", "CORP");
  t.port = 3389;
  t.fullscreen = true;
  t.size = ext::Size{1280, 720};
  // No password is passed in at all: the connection file carries only the address, the account and
  // the display settings.
  auto l = ext::mstsc("mstsc.exe", t);
  EXPECT_EQ(l.args, std::vector<std::string>{""});
  ASSERT_EQ(l.files.size(), 1u);
  EXPECT_EQ(l.files[0].name, "session.rdp");
  // Domain and user are joined again as CORP\ann, and each line ends in CRLF. Unlike the FreeRDP
  // arguments, the file keeps the size next to the full screen mode.
  EXPECT_EQ(text_of(l.files[0].bytes),
            "full address:s:fe80::1:3389\r\nusername:s:CORP\\ann\r\nscreen mode id:i:2\r\n"
            "desktopwidth:i:1280\r\ndesktopheight:i:720\r\nprompt for credentials:i:0\r\n"
            "authentication level:i:2\r\nsmart sizing:i:1\r\ndynamic resolution:i:1\r\n");
  // An empty user leaves the whole line out rather than writing an empty name.
  const auto plain = ext::mstsc("mstsc.exe", target("h", ""));
  EXPECT_EQ(text_of(plain.files[0].bytes).find("username"), std::string::npos);
}

// A stand-in viewer: records its arguments, its input and its own
// /proc cmdline, then waits until the test lets it go.
class ExternalFakeViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    program = dir / "viewer";
    // The script writes its arguments to argv.tmp and renames it to argv last, so once argv exists
    // the other records are complete. `cat` returns only when standard input is closed, so a
    // launcher that left it open would never get that far. Files named in the arguments are
    // copied, because the originals are due to be removed. The temporary stream closes at the end
    // of the statement, before anything runs the script.
    std::ofstream(program) << "#!/bin/sh\n"
                              "out=\"" << dir.path().string() << "\"\n"
                              "printf '%s\\n' \"$@\" > \"$out/argv.tmp\"\n"
                              "tr '\\0' ' ' < /proc/$$/cmdline > \"$out/cmdline\"\n"
                              "cat > \"$out/stdin\"\n"
                              "for f in \"$@\"; do [ -f \"$f\" ] && cp \"$f\" \"$out/copied\"; done\n"
                              "mv \"$out/argv.tmp\" \"$out/argv\"\n"
                              "while [ ! -e \"$out/go\" ]; do sleep 0.05; done\n"
                              "exit 3\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  // argv appears only after all other records are written, so tests must wait for this before
  // reading them.
  bool ready() const { return std::filesystem::exists(dir / "argv"); }
  // The script polls for this file; until it exists the viewer counts as running.
  void release() const { std::ofstream(dir / "go") << "x"; }

  test_support::ScratchDir dir;
  std::filesystem::path program;
};

TEST_F(ExternalFakeViewer, PasswordOnStandardInputNeverOnTheCommandLine) {
  const SecretString pw("hunter2-pw");
  auto launch = ext::freerdp(program, target("h", "ann", "CORP"), &pw);
  // The folder for private files is handed over even though this launch has none; the check below
  // expects an empty list.
  auto spawned = ext::spawn(std::move(launch), dir / "tmp-remote");
  ASSERT_TRUE(spawned) << spawned.error().message();
  EXPECT_TRUE(spawned->files.empty());
  std::atomic<bool> exited{false};
  ext::watch(std::move(*spawned), std::chrono::seconds(10), [&] { exited = true; });
  ASSERT_TRUE(test_support::eventually([&] { return ready(); }, std::chrono::seconds(30)));
  EXPECT_EQ(read(dir / "stdin"), "hunter2-pw\n");
  EXPECT_EQ(read(dir / "argv"), "/v:h:5901\n/u:ann\n/d:CORP\n/cert:tofu\n/dynamic-resolution\n+clipboard\n/from-stdin:force\n");
  // /proc/<pid>/cmdline is what other processes can see, so it is searched as well as the recorded
  // arguments.
  EXPECT_EQ(read(dir / "cmdline").find("hunter2"), std::string::npos);
  EXPECT_FALSE(exited);
  release();
  // The callback holds a reference to the local `exited`, so the test must not return before it
  // has run.
  EXPECT_TRUE(test_support::eventually([&] { return exited.load(); }, std::chrono::seconds(30)));
}

TEST_F(ExternalFakeViewer, PrivateFileIsOwnerOnlyAndGoneAfterTheKeepTime) {
  const SecretString pw("pw");
  auto spawned = ext::spawn(ext::tigervnc(true, program, target("h"), &pw), dir / "tmp-remote");
  ASSERT_TRUE(spawned) << spawned.error().message();
  ASSERT_EQ(spawned->files.size(), 1u);
  // Copied before `spawned` is moved into watch(), as the path is needed until the end.
  const auto file = spawned->files[0];
  EXPECT_EQ(file.filename(), "vnc.pass");
  // The layout is base folder, then a folder of its own for this launch, then the file.
  EXPECT_EQ(file.parent_path().parent_path(), dir / "tmp-remote");
  EXPECT_EQ(file.parent_path().filename().string().front(), 'v');
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0600 for the file, 0700 for its
  // folder and for the base.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir / "tmp-remote").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::atomic<bool> exited{false};
  // A short keep time, so the removal can be seen while the script is still held back by the
  // missing `go` file.
  ext::watch(std::move(*spawned), std::chrono::milliseconds(300), [&] { exited = true; });
  ASSERT_TRUE(test_support::eventually([&] { return ready(); }, std::chrono::seconds(30)));
  // The empty placeholder after "-passwd" has been replaced by the real path.
  EXPECT_EQ(read(dir / "argv"), "-passwd\n" + file.string() + "\n-Shared\nh::5901\n");
  EXPECT_EQ(read(dir / "copied").size(), 8u);
  // Removed while the viewer still runs.
  EXPECT_TRUE(test_support::eventually([&] { return !std::filesystem::exists(file.parent_path()); },
                                       std::chrono::seconds(30)));
  EXPECT_FALSE(exited);
  release();
  EXPECT_TRUE(test_support::eventually([&] { return exited.load(); }, std::chrono::seconds(30)));
}

TEST_F(ExternalFakeViewer, EarlyExitRemovesTheFilesAtOnce) {
  // `go` exists before the start, so the script exits by itself as soon as it has made its
  // records.
  std::ofstream(dir / "go") << "x";
  const SecretString pw("pw");
  auto spawned = ext::spawn(ext::tigervnc(true, program, target("h"), &pw), dir / "tmp-remote");
  ASSERT_TRUE(spawned);
  const auto folder = spawned->files.at(0).parent_path();
  std::atomic<bool> exited{false};
  // With an hour of keep time the timer cannot be what removes the files; only the viewer's exit
  // can. The folder is checked right after the callback, so removal has to come before it.
  ext::watch(std::move(*spawned), std::chrono::hours(1), [&] { exited = true; });
  ASSERT_TRUE(test_support::eventually([&] { return exited.load(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(ExternalFakeViewer, StartFailureLeavesNoFile) {
  const SecretString pw("pw");
  // The private file has to exist before the viewer starts, so a failed start must take it away
  // again. The base folder itself stays, empty.
  auto spawned = ext::spawn(ext::tigervnc(true, dir / "missing", target("h"), &pw), dir / "tmp-remote");
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp-remote"));
}

TEST_F(ExternalFakeViewer, DistinctFoldersAndNoWriteThroughALink) {
  const std::string bytes = "12345678";
  const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // The same base and name twice: each call must get a folder of its own, or one session would
  // overwrite or delete the other's file.
  auto a = ext::write_private(dir / "base", "f", span);
  auto b = ext::write_private(dir / "base", "f", span);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->parent_path(), b->parent_path());
  ext::remove_private(*a);
  // remove_private is given the file but also takes away the folder around it.
  EXPECT_FALSE(std::filesystem::exists(a->parent_path()));
  // A base that is a link to elsewhere is refused.
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "linked");
  // The link points to a real, writable folder, so a refusal can only come from it being a link.
  // The check after it shows that nothing was created there first.
  EXPECT_FALSE(ext::write_private(dir / "linked", "f", span));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

// On this platform both calls must report failure, so a caller cannot believe that a password was
// stored.
TEST(ExternalLaunchers, NoCredentialStoreHere) {
  EXPECT_FALSE(ext::cred::write("TERMSRV/h", "ann", SecretString("pw")));
  EXPECT_FALSE(ext::cred::remove("TERMSRV/h"));
}

}  // namespace
