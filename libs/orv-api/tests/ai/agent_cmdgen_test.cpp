// The read tools' fixed command lines: argument checks, quoting, counts, and
// the guarded read_file line run by a real shell against real files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "orv_api/ai/agent/cmdgen.hpp"
#include "test_support/scratch.hpp"

namespace {

namespace cmdgen = orv_api::ai::agent::cmdgen;
using orv_ai::Lang;

struct ShellRun {
  int exit = -1;
  std::string out;  // both streams
};

ShellRun sh(const std::string& script) {
  ShellRun r;
  FILE* p = ::popen(("sh -c " + cmdgen::sq(script) + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf{};
  while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
  const int status = ::pclose(p);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(AgentCmdgen, QuotingClosesEscapesAndReopens) {
  EXPECT_EQ(cmdgen::sq("it's"), "'it'\\''s'");
  EXPECT_EQ(cmdgen::sq(""), "''");
  const auto listed = cmdgen::list_dir("/tmp/a'b; rm -rf ~", 10);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->command, "ls -la -- '/tmp/a'\\''b; rm -rf ~' | head -n 10");
  EXPECT_FALSE(listed->guarded);
  // What the shell passes on is the text itself.
  EXPECT_EQ(sh("printf %s " + cmdgen::sq("a'b\"$(id)`x`\\")).out, "a'b\"$(id)`x`\\");
}

TEST(AgentCmdgen, WordChecksInOrder) {
  EXPECT_EQ(cmdgen::check_word("path", "", 4096).error(), "path is empty");
  EXPECT_TRUE(cmdgen::check_word("path", "  ", 4096));
  EXPECT_TRUE(cmdgen::check_word("path", std::string(4096, 'a'), 4096));
  EXPECT_EQ(cmdgen::check_word("path", std::string(4097, 'a'), 4096).error(), "path is longer than 4096 characters");
  std::string wide;
  for (int i = 0; i < 4096; ++i) wide += "한";
  EXPECT_TRUE(cmdgen::check_word("path", wide, 4096));  // 12288 bytes, 4096 characters
  EXPECT_EQ(cmdgen::check_word("text", "a\nb", 1024).error(), "text must not contain NUL or line breaks");
  EXPECT_EQ(cmdgen::check_word("cwd", std::string("a\0b", 3), 4096).error(), "cwd must not contain NUL or line breaks");
  EXPECT_EQ(cmdgen::check_word("path", "a\rb", 4096).error(), "path must not contain NUL or line breaks");

  EXPECT_EQ(cmdgen::list_dir("/a\nb", 1).error(), "path must not contain NUL or line breaks");
  EXPECT_TRUE(cmdgen::search_text("/", std::string(1024, 'x'), 1));
  EXPECT_EQ(cmdgen::search_text("/", std::string(1025, 'x'), 1).error(), "text is longer than 1024 characters");
  EXPECT_EQ(cmdgen::search_text("", "x", 1).error(), "path is empty");
}

TEST(AgentCmdgen, CountsAreClamped) {
  EXPECT_EQ(cmdgen::list_dir("/", 0)->command, "ls -la -- '/' | head -n 1");
  EXPECT_EQ(cmdgen::list_dir("/", 5000)->command, "ls -la -- '/' | head -n 200");
  const std::vector<std::string> none;
  EXPECT_EQ(cmdgen::read_file_in("/f", false, 0, none, Lang::en())->command, "head -n 1 -- '/f'");
  EXPECT_EQ(cmdgen::read_file_in("/f", true, 401, none, Lang::en())->command, "tail -n 400 -- '/f'");
  const auto found = cmdgen::search_text("/var/log", "it's", 0);
  EXPECT_EQ(found->command, "grep -rInF -e 'it'\\''s' -- '/var/log' | head -n 1");
  EXPECT_EQ(*found->guarded,
            "grep -rInF --exclude-dir=.ssh --exclude-dir=.gnupg --exclude='*.pem' --exclude='*.key' --exclude='.env*' "
            "-e 'it'\\''s' -- '/var/log' | head -n 1");
  EXPECT_EQ(cmdgen::search_text("/", "x", 500)->command, "grep -rInF -e 'x' -- '/' | head -n 100");
  EXPECT_EQ(cmdgen::system_facts().command, "uname -srm; head -n 8 /etc/os-release; uptime; id; df -hP; free -m");
}

TEST(AgentCmdgen, RunCommandChecksSizeAndPrefixesTheFolder) {
  EXPECT_EQ(cmdgen::run_command(" \t\n", std::nullopt).error(), "command is empty");
  EXPECT_EQ(cmdgen::run_command(std::string("ls\0x", 4), std::nullopt).error(), "command must not contain NUL");
  EXPECT_TRUE(cmdgen::run_command(std::string(16384, 'a'), std::nullopt));
  EXPECT_EQ(cmdgen::run_command(std::string(16385, 'a'), std::nullopt).error(), "command is longer than 16384 bytes");
  EXPECT_EQ(cmdgen::run_command(" ls\nid ", std::nullopt)->command, " ls\nid ");
  EXPECT_EQ(cmdgen::run_command("ls", std::string_view())->command, "ls");
  EXPECT_EQ(cmdgen::run_command("ls -l", std::string_view("/var/log"))->command, "cd -- '/var/log' && ls -l");
  EXPECT_EQ(cmdgen::run_command("ls", std::string_view("/a\nb")).error(), "cwd must not contain NUL or line breaks");
}

class AgentGuardedRead : public ::testing::Test {
 protected:
  void SetUp() override {
    write(dir.path() / "notes.txt", "one\ntwo\nthree\n");
    std::filesystem::create_directories(dir.path() / ".ssh");
    write(dir.path() / ".ssh" / "id_ed25519", "PRIVATE\n");
    write(dir.path() / ".ssh" / "id_ed25519.pub", "ssh-ed25519 AAAA\n");
    write(dir.path() / "vault" / "k", "VAULTED\n");
    std::filesystem::create_symlink(dir.path() / ".ssh" / "id_ed25519", dir.path() / "innocent.txt");
  }
  static void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  ShellRun read(const std::filesystem::path& p, bool tail, const std::vector<std::string>& extra = {},
                const Lang& lang = Lang::en()) {
    const auto built = cmdgen::read_file_in(p.string(), tail, 2, extra, lang);
    EXPECT_TRUE(built && built->guarded);
    return built && built->guarded ? sh(*built->guarded) : ShellRun{};
  }
  test_support::ScratchDir dir{"agent-read"};
};

TEST_F(AgentGuardedRead, TheServerRefusesSensitivePathsAndLinksToThem) {
  const auto plain = read(dir.path() / "notes.txt", false);
  EXPECT_EQ(plain.exit, 0);
  EXPECT_EQ(plain.out, "one\ntwo\n");
  EXPECT_EQ(read(dir.path() / "notes.txt", true).out, "two\nthree\n");

  for (const auto& p : {dir.path() / ".ssh" / "id_ed25519", dir.path() / "innocent.txt",
                        dir.path() / "sub" / ".." / ".ssh" / "id_ed25519"}) {
    const auto refused = read(p, false);
    EXPECT_EQ(refused.exit, 77) << p;
    EXPECT_EQ(refused.out, "Not read: this is a sensitive path\n") << p;
  }
  EXPECT_EQ(read(dir.path() / "innocent.txt", false, {}, Lang::ko()).out, "민감한 경로라 읽지 않았습니다\n");
  EXPECT_EQ(read(dir.path() / ".ssh" / "id_ed25519.pub", false).out, "ssh-ed25519 AAAA\n");

  // A usable policy pattern is matched on the server too; a pattern the shell
  // list leaves out does not break the line.
  const std::string vault = dir.path().string() + "/vault/*";
  EXPECT_EQ(read(dir.path() / "vault" / "k", false, {vault}).exit, 77);
  const auto spaced = read(dir.path() / "vault" / "k", false, {"/a b/*", "x'y"});
  EXPECT_EQ(spaced.exit, 0);
  EXPECT_EQ(spaced.out, "VAULTED\n");
}

TEST_F(AgentGuardedRead, OutputIsCappedAt64KiB) {
  write(dir.path() / "wide.txt", std::string(100000, 'x') + "\n");
  const auto built = cmdgen::read_file_in((dir.path() / "wide.txt").string(), false, 1, {}, Lang::en());
  const auto r = sh(*built->guarded);
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out.size(), 65536u);
}

}  // namespace
