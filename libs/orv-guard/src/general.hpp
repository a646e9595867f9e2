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
};

std::vector<GeneralRule> general_rules();

// Some command involves a database client.
bool db_gate(const std::vector<normalize::Cmd>& cmds);

// A predicate searching the lowered line; gated ones fire only with a client.
Predicate raw_re(std::string_view pattern, bool db_gated);

}  // namespace orv_guard::builtin::detail
