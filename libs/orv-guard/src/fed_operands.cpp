#include "fed_operands.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "orv_guard/tokenize.hpp"
#include "word_tests.hpp"

namespace orv_guard::detail {

using namespace std::string_view_literals;
namespace {

// find's start paths: its words before the first test, option or operator.
// What lies under each is printed, and each itself unless a test may leave
// it out: only options that select nothing follow them.
std::vector<std::string> found_under(const normalize::Cmd& find) {
  std::vector<std::string> starts;
  std::size_t k = 0;
  for (; k < find.args.size(); ++k) {
    const std::string& a = find.args[k];
    if (a.starts_with('-') || a == "("sv || a == "!"sv) break;
    if (!normalize::is_fixed(a)) return {};
    starts.push_back(a);
  }
  // With no start path it searches where it stands.
  if (starts.empty()) starts.emplace_back(".");
  bool selects_all = true;
  for (; k < find.args.size() && selects_all; ++k) {
    const std::string_view a = find.args[k];
    if (a == "-maxdepth"sv && k + 1 < find.args.size()) {
      ++k;
    } else {
      selects_all = among(a, {"-xdev", "-mount", "-depth", "-print", "-print0", "-follow", "-noleaf"});
    }
  }
  std::vector<std::string> out;
  for (const std::string& start : starts) {
    if (selects_all) out.push_back(start);
    std::string path = start;
    if (!path.ends_with('/')) path.push_back('/');
    path.push_back(tokenize::kIndeterminate);
    out.push_back(std::move(path));
  }
  return out;
}

// "kubectl get ns,pv -o name": each kind it lists, as KIND/NAME.
std::vector<std::string> listed_objects(const normalize::Cmd& get) {
  std::string_view kinds;
  bool names = false;
  bool verb = false;
  for (std::size_t k = 0; k < get.args.size(); ++k) {
    const std::string_view a = get.args[k];
    if (a == "-o"sv || a == "--output"sv) {
      names = names || (k + 1 < get.args.size() && get.args[k + 1] == "name"sv);
      ++k;
    } else if (a == "-oname"sv || a == "-o=name"sv || a == "--output=name"sv) {
      names = true;
    } else if (a.size() > 1 && a[0] == '-') {
      if (a == "-n"sv || a == "--namespace"sv || a == "-l"sv || a == "--selector"sv || a == "--context"sv) ++k;
    } else if (!verb) {
      if (a != "get"sv) return {};
      verb = true;
    } else if (kinds.empty()) {
      kinds = a;
    }
  }
  if (!names || kinds.empty() || !normalize::is_fixed(kinds)) return {};
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= kinds.size();) {
    const std::size_t comma = std::min(kinds.find(',', start), kinds.size());
    const std::string_view kind = kinds.substr(start, comma - start);
    if (!kind.empty()) out.push_back(std::string(kind.substr(0, kind.find('/'))) + "/" + tokenize::kIndeterminate);
    start = comma + 1;
  }
  return out;
}

}  // namespace

bool passes_lines(const normalize::Cmd& cmd) {
  if (!cmd.piped || cmd.dynamic_program || cmd.dynamic_args) return false;
  std::size_t operands = 0;
  for (const std::string& a : cmd.args) {
    const bool number = !a.empty() && a.find_first_not_of("0123456789") == std::string::npos;
    if (!a.starts_with('-') && !number) ++operands;
  }
  // grep's first operand is its pattern; a file after it is read instead.
  if (among(cmd.program, {"grep", "egrep", "fgrep"})) return operands <= 1;
  return among(cmd.program, {"sort", "uniq", "head", "tail", "tac", "shuf"}) && operands == 0;
}

std::string unknown_operand() { return std::string(1, tokenize::kIndeterminate); }

std::vector<std::string> printed_operands(const normalize::Cmd& feeder) {
  std::vector<std::string> out;
  if (!feeder.dynamic_program) {
    if (feeder.program == "find"sv) out = found_under(feeder);
    if (feeder.program == "kubectl"sv || feeder.program == "oc"sv) out = listed_objects(feeder);
  }
  if (out.empty()) out.push_back(unknown_operand());
  return out;
}

}  // namespace orv_guard::detail
