#include "acl_grants.hpp"

#include <array>

namespace orv_guard::builtin::detail {

namespace {

using namespace std::string_view_literals;

// The long options that take a value, written apart or after "=".
constexpr std::array kLongValues = {"--modify"sv, "--modify-file"sv, "--remove"sv, "--remove-file"sv, "--set"sv,
                                    "--set-file"sv, "--restore"sv};
constexpr std::string_view kShortValues = "mMxX";

bool grants(std::string_view option) {
  return option == "-m"sv || option == "-M"sv || option == "--modify"sv || option == "--modify-file"sv ||
         option == "--set"sv || option == "--set-file"sv;
}

}  // namespace

std::vector<std::string_view> acl_tree_targets(const normalize::Cmd& cmd) {
  if (cmd.program != "setfacl"sv) return {};
  bool recursive = false;
  bool granting = false;
  bool testing = false;
  std::vector<std::string_view> files;
  bool options = true;
  for (std::size_t k = 0; k < cmd.args.size(); ++k) {
    const std::string_view a = cmd.args[k];
    if (!options || a.size() < 2 || a[0] != '-') {
      files.push_back(a);
      continue;
    }
    if (a == "--"sv) {
      options = false;
    } else if (a.starts_with("--")) {
      const std::string_view name = a.substr(0, a.find('='));
      recursive = recursive || name == "--recursive"sv;
      testing = testing || name == "--test"sv;
      granting = granting || grants(name);
      for (const std::string_view takes : kLongValues) {
        if (name == takes && name.size() == a.size()) ++k;  // its value is the next word
      }
    } else {
      // A cluster of letters; one that takes a value ends it, the value
      // written after it or in the next word.
      for (std::size_t j = 1; j < a.size(); ++j) {
        const char letter = a[j];
        recursive = recursive || letter == 'R';
        if (kShortValues.find(letter) == std::string_view::npos) continue;
        granting = granting || letter == 'm' || letter == 'M';
        if (j + 1 == a.size()) ++k;
        break;
      }
    }
  }
  if (!recursive || !granting || testing) return {};
  return files;
}

}  // namespace orv_guard::builtin::detail
