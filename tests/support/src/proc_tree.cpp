/*
 * Finds the processes below a given one: it lists the numbered folders of /proc with their
 * parents, then follows the parent links down from the given pid. The list is read entry by entry,
 * so a process started meanwhile can be missed.
 */
#include "proc_tree.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace test_support {

std::vector<pid_t> descendants(pid_t pid) {
  namespace fs = std::filesystem;
  struct Entry {
    pid_t pid;
    pid_t parent;
    bool zombie;
  };
  std::vector<Entry> all;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "stat");
    std::string line;
    std::getline(in, line);
    // The command name may itself hold spaces or ')', so the last ')' ends it: "7 (a) b) S 3"
    // gives state S and parent 3.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent) all.push_back({static_cast<pid_t>(std::stol(name)), parent, state == 'Z'});
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (const Entry& e : all) {
      if (e.parent != p) continue;
      if (!e.zombie) out.push_back(e.pid);
      todo.push_back(e.pid);
    }
  }
  return out;
}

}  // namespace test_support
