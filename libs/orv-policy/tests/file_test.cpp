// Where the policy file lies and how it is read: limits, encodings, entries
// that are not files, and files that someone other than the administrator
// owns or could change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "orv_policy/parse.hpp"
#include "support.hpp"
#include "test_support/scratch.hpp"
#include "test_support/sshd.hpp"

namespace {

namespace fs = std::filesystem;
using orv_policy::parse::kMaxPolicyBytes;
using orv_policy::parse::load_policy_file;
using orv_policy::parse::policy_paths_for;
using test_support::ScratchDir;
using test_support::write_file;

// Each test gets its own scratch folder and one policy path in it. The folder is set to 0755 and
// the file to 0644 explicitly, because the loader refuses anything that group or others can write;
// with modes left to the umask, unrelated tests could fail on that check.
class PolicyFile : public policy_test::English {
 protected:
  void SetUp() override {
    English::SetUp();
    ::chmod(dir_.path().c_str(), 0755);
  }
  // The mode is reset on each write, so a test can replace the content and load it in one
  // expression. The bytes go in by length, which lets them hold NULs.
  fs::path file(std::string_view bytes) {
    write_file(path_, bytes);
    ::chmod(path_.c_str(), 0644);
    return path_;
  }
  // Gives an empty string when the load succeeded, so comparing it with an expected text fails
  // plainly instead of reading an empty optional.
  std::string error_of(const fs::path& p) { return load_policy_file(p).info.error.value_or(""); }

  ScratchDir dir_{"policy-file"};
  // Built from dir_, so it has to stay declared after it.
  fs::path path_ = dir_ / "policy.json";
};

// Builds a valid document of exactly `size` bytes. The opening takes 24 bytes and the closing
// quote and brace 2, so size 100 gets 74 letters. A size below 26 would wrap the unsigned
// subtraction.
std::string padded(std::size_t size) {
  std::string doc = R"({"version":1,"message":")";
  doc += std::string(size - doc.size() - 2, 'm');
  return doc + "\"}";
}

TEST(PolicyPaths, PerPlatform) {
  std::map<std::string, std::string> env;
  // Holds env by reference, so the edits further down reach later calls. An unset name gives
  // nullopt and an empty one gives "", which keeps the two cases apart.
  const orv_policy::parse::EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  auto pair = [&](std::string_view platform) {
    const auto p = policy_paths_for(lookup, platform);
    return p.primary.string() + "|" + p.legacy.string();
  };
  EXPECT_EQ(pair("linux"), "/etc/varnhelm/policy.json|/etc/ornivale/policy.json");
  EXPECT_EQ(
      pair("darwin"),
      "/Library/Application Support/Varnhelm/policy.json|/Library/Application Support/Ornivale/policy.json");
  EXPECT_EQ(pair("win32"), "C:\\ProgramData\\Varnhelm\\policy.json|C:\\ProgramData\\Ornivale\\policy.json");
  // An empty ProgramData falls back to the default folder just as an unset one does.
  env["ProgramData"] = "";
  EXPECT_EQ(pair("win32"), "C:\\ProgramData\\Varnhelm\\policy.json|C:\\ProgramData\\Ornivale\\policy.json");
  // The value ends in two backslashes and both are dropped before the policy folder is appended.
  env["ProgramData"] = "D:\\Data\\\\";
  EXPECT_EQ(pair("win32"), "D:\\Data\\Varnhelm\\policy.json|D:\\Data\\Ornivale\\policy.json");
  // A trailing forward slash is not stripped, so it stays in front of the added backslash.
  env["ProgramData"] = "D:/Data/";
  EXPECT_EQ(pair("win32"), "D:/Data/\\Varnhelm\\policy.json|D:/Data/\\Ornivale\\policy.json");
  // A value of backslashes alone is stripped to nothing, yet the default folder does not come
  // back: the result starts at the root.
  env["ProgramData"] = "\\\\";
  EXPECT_EQ(pair("win32"), "\\Varnhelm\\policy.json|\\Ornivale\\policy.json");
}

// Even the parent folder is absent here. That counts as having no policy, not as an error.
TEST_F(PolicyFile, MissingIsNoPolicy) {
  const auto r = load_policy_file(dir_ / "absent" / "policy.json");
  EXPECT_FALSE(r.policy);
  EXPECT_FALSE(r.info.active);
  EXPECT_FALSE(r.info.error);
  EXPECT_FALSE(r.unsafe);
}

TEST_F(PolicyFile, SizeLimitAndEncodings) {
  EXPECT_TRUE(load_policy_file(file(padded(kMaxPolicyBytes))).policy);
  EXPECT_EQ(error_of(file(padded(kMaxPolicyBytes + 1))), "The policy file is too large.");
  EXPECT_TRUE(load_policy_file(file("\xEF\xBB\xBF{\"version\":1}")).policy);
  // UTF-16 is not decoded. The length 6 is given because the literal contains NULs that would
  // otherwise end the string early.
  EXPECT_TRUE(
      error_of(file(std::string("\xFF\xFE{\0\"\0", 6))).starts_with("Couldn't parse the policy file"));
  // The literal is split after \xFF because b is a hex digit and would be read as part of the
  // escape. The bad byte becomes U+FFFD and the rest of the document still loads.
  const auto bad_utf8 =
      load_policy_file(file("{\"version\":1,\"message\":\"a\xFF"
                            "b\"}"));
  ASSERT_TRUE(bad_utf8.policy);
  EXPECT_EQ(bad_utf8.policy->message,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(error_of(file("")).starts_with("Couldn't parse the policy file (JSON error): "));
  EXPECT_EQ(error_of(file("[]")), "The top level of the policy file is not an object.");
}

TEST_F(PolicyFile, EntriesThatAreNotFiles) {
  fs::create_directory(path_);
  EXPECT_EQ(error_of(path_), "The policy path is not a file.");
  fs::remove(path_);
  // A FIFO must neither block the read nor be read.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0644), 0);
  EXPECT_EQ(error_of(path_), "The policy path is not a file.");
  fs::remove(path_);
  // A socket can't be opened at all, so its kind must be known first.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, so that strcpy also has room for the terminating NUL.
  ASSERT_LT(path_.native().size(), sizeof(addr.sun_path));
  std::strcpy(addr.sun_path, path_.c_str());
  // Binding is what creates the socket entry at the path.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  EXPECT_EQ(error_of(path_), "The policy path is not a file.");
  ::close(sock);
  // Closing a socket leaves its entry in the folder, and the symlink below needs the name free.
  fs::remove(path_);
  // Links are followed.
  write_file(dir_ / "real.json", R"({"version":1})");
  ::chmod((dir_ / "real.json").c_str(), 0644);
  fs::create_symlink(dir_ / "real.json", path_);
  EXPECT_TRUE(load_policy_file(path_).policy);
}

TEST_F(PolicyFile, ChangeableByOthersIsRefused) {
  const fs::path p = file(R"({"version":1})");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  // Each case spoils one thing. A writable folder counts as well, since whoever can write there
  // can replace the file whatever its own mode is.
  const Case cases[] = {
      {"group-writable file", [&] { ::chmod(p.c_str(), 0664); },
       "Couldn't read the policy file: " + p.string() + " can be changed by other users (mode 0664)"},
      {"world-writable file", [&] { ::chmod(p.c_str(), 0646); },
       "Couldn't read the policy file: " + p.string() + " can be changed by other users (mode 0646)"},
      {"world-writable folder", [&] { ::chmod(dir_.path().c_str(), 0757); },
       "Couldn't read the policy file: " + dir_.path().string() +
           " can be changed by other users (mode 0757)"},
      {"another owner", [&] { ::chown(p.c_str(), 4321, 0); },
       "Couldn't read the policy file: " + p.string() + " is owned by user 4321, not by the administrator"},
  };
  for (const auto& c : cases) {
    ::chmod(p.c_str(), 0644);
    ::chmod(dir_.path().c_str(), 0755);
    // Undoes the previous case so that one defect is tested at a time. Giving a file to user 0
    // needs root, so without it the test stops here.
    ASSERT_EQ(::chown(p.c_str(), 0, 0), 0);
    c.make();
    const auto r = load_policy_file(p);
    EXPECT_FALSE(r.policy) << c.what;
    EXPECT_TRUE(r.unsafe) << c.what;
    EXPECT_EQ(r.info.error, c.error) << c.what;
  }
  ::chmod(dir_.path().c_str(), 0755);
  // The owner the caller names is the one trusted, of the file and its folder.
  ASSERT_EQ(::chown(dir_.path().c_str(), 4321, 0), 0);
  // The file still belongs to 4321 from the last case, so this step relies on that case staying
  // last.
  EXPECT_TRUE(load_policy_file(p, {.owner = 4321}).policy);
  ASSERT_EQ(::chown(dir_.path().c_str(), 0, 0), 0);
}

// Runs `body` as `user` in a child process; its exit status.
int as_user(const passwd& user, const std::function<int()>& body) {
  // Dropping root can't be undone in the same process, so it happens in a child.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, since after setuid the process may no longer change it. Status 100 is
    // kept apart from the codes the body returns, and _exit skips the exit handlers inherited from
    // the test process.
    if (::setgid(user.pw_gid) != 0 || ::setuid(user.pw_uid) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which no exit status can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PolicyFile, AnotherUserCanNeitherReadNorChangeIt) {
  const auto* user = test_support::test_user();
  if (!user) GTEST_SKIP() << "needs root and useradd";
  const passwd* pw = ::getpwnam(user->name.c_str());
  ASSERT_NE(pw, nullptr);
  const fs::path p = file(R"({"version":1})");
  ::chmod(p.c_str(), 0600);
  const fs::path marker = dir_ / "policy.failclosed";
  write_file(marker, "");
  // Each failed step returns its own number, so the status tells which one went wrong. The EACCES
  // checks make sure the refusal came from permissions and not, say, from a missing file.
  const int status = as_user(*pw, [&] {
    const auto r = load_policy_file(p);
    // An unreadable file must be reported as an error; taken for a missing one, it would silently
    // mean no policy.
    if (r.policy || !r.info.error || !r.info.error->starts_with("Couldn't read the policy file: ")) return 1;
    if (::open(p.c_str(), O_WRONLY) >= 0 || errno != EACCES) return 2;
    // Deleting depends on write access to the folder, not on the mode of the marker, and so does
    // creating a file in the next step.
    if (::unlink(marker.c_str()) == 0 || errno != EACCES) return 3;
    if (::open((dir_ / "new").c_str(), O_CREAT | O_WRONLY, 0644) >= 0 || errno != EACCES) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
