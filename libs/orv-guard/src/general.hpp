// The forty-six general built-in rules in catalogue order, as the catalogue
// builds them: id, severity, whether the rule reads the whole line, its test.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/pattern.hpp"
#include "orv_guard/builtin.hpp"
#include "orv_guard/match.hpp"
#include "orv_guard/model.hpp"

namespace orv_guard::builtin::detail {

struct GeneralRule {
  std::string id;
  model::Severity severity;
  bool raw = false;
  Predicate predicate;
  Programs fires_on = {};  // empty: any line
  bool on_redirects = false;  // with fires_on: also any line that redirects
  // With on_redirects: see Builtin::redirect_needs.
  std::vector<std::string_view> redirect_needs = {};
  // Words one of which the lowered line must hold for the rule to fire;
  // empty when the rule names none.
  std::vector<std::string_view> needs = {};
  NameTest fires_on_name = nullptr;  // with fires_on empty: see Builtin
};

std::vector<GeneralRule> general_rules();

// Some command of the line involves a database client: found once a line.
bool db_gate(const In& input);

// Some client the line involves reads statements: a key-value store's
// client takes what follows its command as data values.
bool statements_gate(const In& input);

// Words of which every match holds all of one group.
using Forms = std::vector<std::vector<std::string_view>>;

// How a raw rule's pattern is searched for its first match in `text`, the
// lowered line or one of its readings: the engine, or a search by hand that
// answers as the engine does, which may ask the line what words it holds.
using Search = std::optional<std::string> (*)(const orv_core::pattern::Pattern& re, const In& line,
                                              std::string_view text);

// The engine's first match.
std::optional<std::string> pattern_search(const orv_core::pattern::Pattern& re, const In& line, std::string_view text);

// A rule searching the lowered line; a gated one fires only with a client.
// The pattern cannot match without one of `needs`: a line holding none of
// them is not searched. Nor is a short line that holds no group of `forms`
// whole.
GeneralRule raw_rule(std::string id, model::Severity severity, std::string_view pattern, bool db_gated,
                     std::vector<std::string_view> needs, Forms forms = {}, Search search = pattern_search);

}  // namespace orv_guard::builtin::detail
