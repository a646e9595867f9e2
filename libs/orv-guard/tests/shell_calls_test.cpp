// The commands a Python program hands to a shell: every function of the
// modules that run one is read as a call, by its module, under a name it
// was imported as, or left uncalled; a function of the same name in another
// module, and a name near one, is not.
#include "../src/inline_code.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv_guard::detail {
namespace {

struct Function {
  const char* module;
  const char* name;
  bool runs;      // it runs its argument as a command
  bool anywhere;  // some module's function of that name does
};

constexpr Function kFunctions[] = {
    {"os", "system", true, true},
    {"os", "popen", true, true},
    {"os", "execv", true, true},
    {"os", "execlp", true, true},
    {"os", "spawnlp", true, true},
    {"os", "posix_spawn", true, true},
    {"os", "posix_spawnp", true, true},
    {"posix", "system", true, true},
    {"subprocess", "run", true, true},
    {"subprocess", "call", true, true},
    {"subprocess", "check_call", true, true},
    {"subprocess", "check_output", true, true},
    {"subprocess", "Popen", true, true},
    {"subprocess", "getoutput", true, true},
    {"subprocess", "getstatusoutput", true, true},
    {"pty", "spawn", true, true},
    {"commands", "getoutput", true, true},
    {"commands", "getstatusoutput", true, true},
    // Another module's name, and names near one.
    {"os", "run", false, true},
    {"os", "Popen", false, true},
    {"subprocess", "system", false, true},
    {"subprocess", "popen", false, true},
    {"commands", "run", false, true},
    {"pty", "fork", false, false},
    {"os", "systems", false, false},
    {"os", "getcwd", false, false},
    {"os", "exe", false, false},
    {"subprocess", "caller", false, false},
    {"subprocess", "runner", false, false},
    {"subprocess", "Popen2", false, false},
};

std::vector<std::string> lines_of(const std::string& program) {
  return shell_calls(Language::Python, program).lines;
}

TEST(ShellCalls, AFunctionCalledByItsModuleOrAnotherNameRunsItsArgument) {
  const std::vector<std::string> none;
  const std::vector<std::string> listing{"ls /srv"};
  for (const Function& f : kFunctions) {
    const std::string module = f.module;
    const std::string name = f.name;
    EXPECT_EQ(lines_of("import " + module + "\n" + module + "." + name + "('ls /srv')"), f.runs ? listing : none)
        << module << "." << name;
    EXPECT_EQ(lines_of("from " + module + " import " + name + " as f\nf('ls /srv')"), f.runs ? listing : none)
        << module << "." << name;
  }
}

TEST(ShellCalls, AFunctionLeftUncalledLeavesWhatRunsUnknown) {
  for (const Function& f : kFunctions) {
    const std::string module = f.module;
    const std::string name = f.name;
    // Under a name of its own, and by its name alone once its module is named.
    EXPECT_EQ(shell_calls(Language::Python, "from " + module + " import " + name + " as f\ng = f").unknown, f.runs)
        << module << "." << name;
    EXPECT_EQ(shell_calls(Language::Python, "import " + module + "\ng = " + name).unknown, f.anywhere)
        << module << "." << name;
  }
}

}  // namespace
}  // namespace orv_guard::detail
