// The forty-six general built-in rules in catalogue order, as the catalogue
// builds them: id, severity, whether the rule reads the whole line, its test.
#pragma once

#include <string>
#include <vector>

#include "orv_guard/builtin.hpp"
#include "orv_guard/model.hpp"

namespace orv_guard::builtin::detail {

struct GeneralRule {
  std::string id;
  model::Severity severity;
  bool raw = false;
  Predicate predicate;
  Programs fires_on = {};  // empty: any line
  bool on_redirects = false;  // with fires_on: also any line that redirects
};

std::vector<GeneralRule> general_rules();

// Some command involves a database client.
bool db_gate(const std::vector<normalize::Cmd>& cmds);

// Words of which every match holds all of one group.
using Forms = std::vector<std::vector<std::string_view>>;

// A predicate searching the lowered line; gated ones fire only with a client.
// The pattern cannot match without one of `needs`: a line holding none of
// them is not searched. Nor is a short line that holds no group of `forms`
// whole.
Predicate raw_re(std::string_view pattern, bool db_gated, std::vector<std::string_view> needs,
                 Forms forms = {});

}  // namespace orv_guard::builtin::detail
