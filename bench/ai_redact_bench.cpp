// The AI layer's redaction of 256 KiB of terminal text with planted secrets,
// beside pcre2grep searching the same text with the same patterns (a floor:
// it only finds matching lines, one line at a time, so key blocks are found
// by their first line only; it records, tests and replaces nothing, and
// it pays its own start-up and pattern compile each round). Rounds
// alternate who goes first; both outputs are checked every round.
//
//   orv-ai-redact-bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "orv_ai/redact.hpp"
#include "redact_patterns.hpp"
#include "stats.hpp"

using bench::median;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const std::vector<std::string> kSecrets = {
    "Tr0ub4dor&3", "S3cretDbPass", "AKIAQ3EGUNN5XR7ZTW2P", "ghp_R4nd0mT0k3nV4lu3F0rT3st1ngPurp0s3s",
    "q8ZkT2vLw9XeR4pNb7YcJ1sHf6MdG3uAo5KiV0nE", "hunter2hunter2", "VaultValue-77",
};

// Terminal output of a working session: listings, logs, requests, commands,
// with a secret every few dozen lines and a private key now and then.
std::string terminal_text(std::size_t size) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string out;
  int line = 0;
  while (out.size() < size) {
    char buf[512];
    switch (pick(6)) {
      case 0:
        std::snprintf(buf, sizeof buf, "drwxr-xr-x  %d root root %6d Dec 28 08:%02d release-%d.%d.%d\n",
                      pick(9), pick(99999), pick(60), pick(9), pick(20), pick(99));
        break;
      case 1:
        std::snprintf(buf, sizeof buf,
                      "2026-12-28T08:%02d:%02dZ web-%02d sshd[%d]: Accepted publickey for admin from "
                      "10.0.%d.%d port %d ssh2: ED25519 SHA256:Xk9vR2mQ7tLw3pZ8nB5cY1dF6hJ0sA4eG2uK7iO9qWs\n",
                      pick(60), pick(60), pick(40), pick(60000), pick(255), pick(255), pick(65535));
        break;
      case 2:
        std::snprintf(buf, sizeof buf,
                      "192.168.%d.%d - - [28/Dec/2026:08:%02d:11 +0000] \"GET /api/v1/items?page=%d&sort=name "
                      "HTTP/1.1\" 200 %d \"-\" \"curl/8.5.0\"\n",
                      pick(255), pick(255), pick(60), pick(50), pick(9000));
        break;
      case 3:
        std::snprintf(buf, sizeof buf,
                      "admin@web-%02d:/srv/app$ systemctl status app-worker@%d.service --no-pager | grep -i "
                      "active\n   Active: active (running) since Mon 2026-12-28 07:%02d:00 UTC; %d min ago\n",
                      pick(40), pick(8), pick(60), pick(90));
        break;
      case 4:
        std::snprintf(buf, sizeof buf,
                      "  %5d app       20   0 %7dk %6dk  %5dk S  %4.1f  %4.1f   %d:%02d.%02d python3 "
                      "manage.py runworker --queue=default\n",
                      pick(99999), pick(9999999), pick(999999), pick(99999), pick(1000) / 10.0,
                      pick(1000) / 10.0, pick(99), pick(60), pick(100));
        break;
      default:
        std::snprintf(buf, sizeof buf, "[%d] compiling src/module_%d/handler_%d.cpp (%d%%)\n", line,
                      pick(40), pick(200), pick(100));
        break;
    }
    out += buf;
    if (++line % 40 == 0) {
      const std::string planted[] = {
          "[sudo] password for admin: " + kSecrets[0] + "\n",
          "export DB_PASSWORD='" + kSecrets[1] + "'\n",
          "aws configure set aws_access_key_id " + kSecrets[2] + "\n",
          "git remote set-url origin https://" + kSecrets[3] + "@github.com/acme/app.git\n",
          "session id " + kSecrets[4] + " issued\n",
          "mysql -u root -p" + kSecrets[5] + " app -e 'select 1'\n",
          "vault read: " + kSecrets[6] + "\n",
      };
      out += planted[pick(7)];
    }
    if (line % 1500 == 0) {
      out += "-----BEGIN OPENSSH PRIVATE KEY-----\n";
      for (int k = 0; k < 6; ++k) out += "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n";
      out += "-----END OPENSSH PRIVATE KEY-----\n";
    }
  }
  return out;
}

// pcre2grep's count of matching lines, or -1 when it did not run.
long run_peer(const std::string& patterns, const std::string& input, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {"pcre2grep", "-u", "-c", "-f", patterns, input};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "pcre2grep", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::ifstream in(output);
  long count = -1;
  in >> count;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  const std::string text = terminal_text(256 * 1024);

  char dir_template[] = "/tmp/orv-ai-redact-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return 1;
  const std::string input = std::string(dir) + "/terminal.txt";
  const std::string patterns = std::string(dir) + "/patterns.txt";
  const std::string output = std::string(dir) + "/count.txt";
  std::ofstream(input, std::ios::binary) << text;
  {
    std::ofstream list(patterns);
    orv_ai::redact::patterns::each([&](std::string_view, std::string_view source, const auto&) {
      list << "(*UCP)" << source << '\n';
    });
  }

  orv_ai::redact::Options options;
  options.lang = orv_ai::Lang::en();
  options.secrets.emplace_back(kSecrets[6]);
  options.hosts = {"web-01", "web-02"};
  options.ip_addresses = options.emails = options.hostnames = true;
  options.random_strings = options.prompt_input = true;
  (void)orv_ai::redact::redact("warm up password=x", options);

  std::vector<double> ours, peer;
  std::size_t spans = 0;
  long lines = -1;
  for (int r = 0; r < rounds; ++r) {
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (r % 2 == 0)) {
        const auto start = Clock::now();
        const auto out = orv_ai::redact::redact(text, options);
        ours.push_back(ms_since(start));
        for (const auto& s : kSecrets) {
          if (out.text.find(s) != std::string::npos) {
            std::fprintf(stderr, "a planted secret survived: %s\n", s.c_str());
            return 1;
          }
        }
        if (out.gave_up || (spans != 0 && out.spans.size() != spans)) return 1;
        spans = out.spans.size();
      } else {
        const auto start = Clock::now();
        const long count = run_peer(patterns, input, output);
        peer.push_back(ms_since(start));
        if (count <= 0 || (lines >= 0 && count != lines)) {
          std::fprintf(stderr, "pcre2grep failed or changed its answer (%ld)\n", count);
          return 1;
        }
        lines = count;
      }
    }
  }
  std::remove(input.c_str());
  std::remove(patterns.c_str());
  std::remove(output.c_str());
  rmdir(dir);

  const double a = median(ours);
  const double b = median(peer);
  std::printf("text %zu bytes, %d rounds; ours %zu marks, pcre2grep %ld matching lines\n", text.size(),
              rounds, spans, lines);
  std::printf("redact    median %8.2f ms\npcre2grep median %8.2f ms\nratio (ours / peer) %.2f\n", a, b,
              a / b);
  return 0;
}
