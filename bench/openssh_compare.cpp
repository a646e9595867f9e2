/*
 * Times child processes and finds out which algorithms an OpenSSH client settles on with a
 * loopback sshd. start_with_key fills a Target, and openssh_setup uses it to write client
 * configurations and make trial connections through run_process, reading the outcome from the
 * client's verbose log. The outcome of the second trial becomes a configuration that names just
 * those algorithms. The steps pass data through files in the caller's directory, so each trial
 * must be parsed before the next one overwrites its log. The stamp functions are two ends of one
 * line format: a remote process prints its clock and split_stamp reads it back.
 */
#include "openssh_compare.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "orv_ssh/config.hpp"
#include "test_support/sshd.hpp"

namespace bench {

using test_support::current_user;

namespace {

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

// Empty items are dropped, so a trailing newline or doubled separator adds no entry: "a,,b" gives
// "a" and "b".
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// The entries of the comma-separated `list` that this OpenSSH client knows.
std::string known_to_openssh(const std::string& list, const std::string& query,
                             const std::filesystem::path& dir) {
  const auto listing = dir / ("query-" + query);
  {
    const std::string cmd = "ssh -Q " + query + " > " + listing.string();
    // When the client cannot answer the query, the list goes through unfiltered.
    if (std::system(cmd.c_str()) != 0) return list;
  }
  const std::vector<std::string> known = split(slurp(listing), '\n');
  std::string out;
  // Walks `list` rather than `known` to keep the caller's order of preference: "a,b,c" with a and
  // c known gives "a,c". ssh refuses a configuration that names an algorithm it does not know.
  for (const auto& name : split(list, ',')) {
    if (std::find(known.begin(), known.end(), name) == known.end()) continue;
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

// What OpenSSH's verbose log says was negotiated.
Pairing parse_pairing(const std::string& log) {
  Pairing p;
  // The word after the first `marker`, up to a space or newline, or empty when the marker is
  // absent. With no delimiter left, the count is huge and substr stops at the end of the log.
  auto after = [&](const std::string& marker) {
    const auto at = log.find(marker);
    if (at == std::string::npos) return std::string();
    const auto begin = at + marker.size();
    return log.substr(begin, log.find_first_of(" \n", begin) - begin);
  };
  p.kex = after("kex: algorithm: ");
  p.hostkey = after("kex: host key algorithm: ");
  p.cipher = after("kex: client->server cipher: ");
  // This marker contains the cipher found just above, so the cipher has to be parsed first.
  p.mac = after("kex: client->server cipher: " + p.cipher + " MAC: ");
  return p;
}

// Nothing here may prompt or share a connection: the host key is accepted without being
// remembered, and each client logs in by itself. The text ends inside the "Host *" block, so
// callers append further options to it.
std::string base_config(const Target& t) {
  return "Host *\n  User " + current_user() + "\n  IdentityFile " + t.key.private_path.string() +
         "\n  IdentitiesOnly yes\n  BatchMode yes\n  StrictHostKeyChecking no\n"
         "  UserKnownHostsFile /dev/null\n  GlobalKnownHostsFile /dev/null\n  ControlMaster no\n"
         "  ControlPath none\n  LogLevel ERROR\n";
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the file is complete before ssh
  // reads it.
  std::ofstream(path) << text;
}

Pairing negotiated(const Target& t, const std::filesystem::path& config, const std::filesystem::path& dir) {
  const auto log = dir / "negotiation.log";
  // Command-line options win over the file's LogLevel ERROR, and the debug lines arrive on
  // standard error. The exit status is not looked at: a failed login shows up as empty fields, and
  // OpenSshSetup::ok() tests the cipher.
  run_process({"ssh", "-F", config.string(), "-v", "-o", "LogLevel=DEBUG1", "-p",
               std::to_string(t.port), "127.0.0.1", "true"},
              {}, log);
  return parse_pairing(slurp(log));
}

void advise_huge_pages(char* at, std::size_t size) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  // Rounds the start up and the end down to 2 MiB, so only whole huge pages inside the buffer are
  // advised. A buffer from 1 MiB to 6 MiB gets the 4 MiB from 2 to 6; one shorter than 2 MiB gets
  // nothing.
  const auto begin = (reinterpret_cast<std::uintptr_t>(at) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(at) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

bool start_with_key(test_support::Sshd& sshd, Target& target) {
  target.key = test_support::make_key(sshd.dir(), "id", "ed25519");
  sshd.authorize(target.key.public_line);
  if (!sshd.start()) {
    std::fprintf(stderr, "sshd did not start:\n%s\n", sshd.log().c_str());
    return false;
  }
  target.port = sshd.port();
  return true;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

void write_text_file(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  // 99 characters running from '!' to '~' and starting over, with the newline, make a line of 100
  // bytes.
  for (int i = 0; i < 99; ++i) line.push_back(static_cast<char>('!' + i % 94));
  line.push_back('\n');
  std::string chunk;
  while (chunk.size() < 1048576) chunk += line;
  // A chunk holds whole lines, 1048600 bytes, so the pattern continues unbroken across chunks. The
  // last write is cut to fit: 2000000 bytes are written as 1048600 and 951400.
  for (std::uint64_t written = 0; written < size; written += chunk.size()) {
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), size - written)));
  }
}

// Returns an empty string for a file that cannot be opened. The size is taken once, so bytes
// appended during the read are left out.
std::string slurp(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat st{};
  const std::size_t size = ::fstat(fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  // Read straight into the string, not over a zero fill first, and a large
  // one in huge pages: a whole-process figure that loads an upload this way
  // counts the upload, not a page fault for every 4 KiB of its input.
  text.resize_and_overwrite(size, [&](char* into, std::size_t room) {
    advise_huge_pages(into, room);
    std::size_t got = 0;
    while (got < room) {
      const ssize_t n = ::read(fd, into + got, room - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // The count returned becomes the string's length, so a short read leaves no unwritten bytes in
    // it.
    return got;
  });
  ::close(fd);
  return text;
}

ProcessCost run_process(const std::vector<std::string>& argv, const std::filesystem::path& input,
                        const std::filesystem::path& errors, const std::string* expected, std::string* captured) {
  const bool piped = expected != nullptr || captured != nullptr;
  std::vector<char*> args;
  // These pointers refer to the strings in `argv`, which stay alive through the fork; execvp needs
  // the null entry that follows.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the new program; the dup2 copy on descriptor
  // 1 does not inherit the flag. A failure here returns status -1, so ok() is false.
  if (piped && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const auto t0 = Clock::now();
  // Parent and child both call setpgid, so the group exists whichever of them runs first. The last
  // loop of this function waits on that group.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int null_out = ::open("/dev/null", O_WRONLY);
    const int out = piped ? pipe_fds[1] : null_out;
    const int err = errors.empty() ? null_out : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ProcessCost cost;
  cost.started = t0;
  // Unless the parent drops its write end, the read loop never sees end of file.
  if (piped) ::close(pipe_fds[1]);
  if (pid < 0) {
    if (piped) ::close(pipe_fds[0]);
    return cost;
  }
  ::setpgid(pid, pid);
  if (piped) {
    // Read as it arrives: compared without being held whole, or kept.
    std::vector<char> buffer(1 << 20);
    std::size_t at = 0;
    bool same = true;
    for (;;) {
      const ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const auto got = static_cast<std::size_t>(n);
      if (captured) captured->append(buffer.data(), got);
      if (expected) {
        // The length test comes before memcmp to keep it inside `expected`. Once false, `same`
        // stays false, but reading goes on so the child is not blocked on a full pipe.
        same = same && at + got <= expected->size() && std::memcmp(expected->data() + at, buffer.data(), got) == 0;
      }
      at += got;
    }
    ::close(pipe_fds[0]);
    // The length check catches output that stops early: 6 matching bytes of an expected 10 leave
    // `same` true but fail here.
    cost.output_ok = !expected || (same && at == expected->size());
  }
  rusage usage{};
  int status = 0;
  ::wait4(pid, &status, 0, &usage);
  // Taken before leftover descendants are reaped, so the wall time leaves out the wait for them.
  cost.ended = Clock::now();
  cost.wall = seconds_between(t0, cost.ended);
  cost.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  // Death by a signal gives -1, and a program that could not be executed gives 127.
  cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Collects group members that were reparented to this process, waiting for each to end, until
  // wait4 finds no more children in the group.
  int ignored = 0;
  while (::wait4(-pid, &ignored, 0, &usage) > 0) cost.cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return cost;
}

void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

int print_stamp() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  const std::string line = std::to_string(ns) + "\n";
  return ::write(1, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}

// The stamp goes out before any input is read, the count after end of input, so a full output is
// two lines. A read error leaves the stamp without a count.
int stamp_and_count() {
  if (print_stamp() != 0) return 1;
  std::vector<char> buffer(256 * 1024);
  std::uint64_t count = 0;
  for (;;) {
    const ssize_t n = ::read(0, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) break;
    count += static_cast<std::uint64_t>(n);
  }
  const std::string line = std::to_string(count) + "\n";
  return ::write(1, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}

// "1500\n42\n" gives 1500 ns and "42\n". The rest is a view into `output`, which must outlive it.
// A non-digit in the first line, even a carriage return, means no stamp.
std::optional<std::pair<Clock::time_point, std::string_view>> split_stamp(std::string_view output) {
  const auto end = output.find('\n');
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  std::int64_t ns = 0;
  for (const char c : output.substr(0, end)) {
    if (c < '0' || c > '9') return std::nullopt;
    ns = ns * 10 + (c - '0');
  }
  return std::pair{Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns))),
                   output.substr(end + 1)};
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string Pairing::text() const {
  std::string s = "kex " + kex + ", host key " + hostkey + ", cipher " + cipher;
  // The log shows "<implicit>" when the cipher does its own authentication, so there is no
  // separate MAC to name.
  if (!mac.empty() && mac != "<implicit>") s += ", MAC " + mac;
  return s;
}

OpenSshSetup openssh_setup(const Target& t, const std::filesystem::path& dir) {
  OpenSshSetup s;
  s.default_config = dir / "ssh_default.conf";
  write_text(s.default_config, base_config(t));
  s.defaults = negotiated(t, s.default_config, dir);

  const orv_ssh::config::LibsshAlgorithms lists =
      orv_ssh::config::to_libssh(orv_ssh::config::preferred(orv_ssh::config::AlgorithmProfile::Modern));
  const auto library_lists = dir / "ssh_library_lists.conf";
  write_text(library_lists, base_config(t) + "  KexAlgorithms " + known_to_openssh(lists.kex, "kex", dir) +
                                "\n  HostKeyAlgorithms " + known_to_openssh(lists.hostkeys, "HostKeyAlgorithms", dir) +
                                "\n  Ciphers " + known_to_openssh(lists.ciphers, "cipher", dir) +
                                "\n  MACs " + known_to_openssh(lists.hmacs, "mac", dir) + "\n");
  // Offers the library's preferences in their order, so the result is what they lead to with this
  // server.
  s.pinned = negotiated(t, library_lists, dir);

  std::string pinned = base_config(t) + "  KexAlgorithms " + s.pinned.kex + "\n  HostKeyAlgorithms " +
                       s.pinned.hostkey + "\n  Ciphers " + s.pinned.cipher + "\n";
  // "<implicit>" is not a name the MACs option accepts, so the line is left out.
  if (!s.pinned.mac.empty() && s.pinned.mac != "<implicit>") pinned += "  MACs " + s.pinned.mac + "\n";
  s.pinned_config = dir / "ssh_pinned.conf";
  write_text(s.pinned_config, pinned);
  return s;
}

std::vector<std::string> with_config(std::vector<std::string> argv, const std::filesystem::path& config) {
  // `argv` must hold at least the program name, since the insertion point is one past its first
  // element.
  argv.insert(argv.begin() + 1, {"-F", config.string()});
  return argv;
}

}  // namespace bench
