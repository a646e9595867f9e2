// Built-in rules for the command-line tools of infrastructure work
// (terraform, kubectl, helm, aws, az, gcloud), and whether a line aims at a
// production cluster context, cloud profile, subscription or project.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_guard/builtin.hpp"
#include "orv_guard/model.hpp"

namespace orv_guard::localtools {

struct LocalRule {
  std::string id;
  model::Severity severity;
  builtin::Predicate predicate;
  builtin::Programs fires_on;
};

// The twenty rules in catalogue order.
std::vector<LocalRule> rules();

// kubectl or oc whose first positional argument is `word`.
bool kube_sub(const normalize::Cmd& cmd, std::string_view word);
bool kube_dry_run(const normalize::Cmd& cmd);

// An infrastructure tool is given `option` (as itself or set true), on the
// line or through the TF_CLI_ARGS variables, which terraform adds to its
// arguments.
bool iac_option(const normalize::Cmd& cmd, std::string_view option);

// `word` turns the switch `option` on: the option alone, or given a value
// Go's flag parsers read as true ("=1", "=t", "=true" in its cases).
bool switch_on(std::string_view word, std::string_view option);

// Whether a context name looks like production: a listed word as a whole word
// of the name, or (for a pattern with other characters) anywhere in it. An
// empty list means "prod", "prd", "production", "live", "운영".
bool matches_prod(std::string_view text, const std::vector<std::string>& patterns);

// Some command names a production context; a cluster tool without a context
// option is judged by `cluster_context`.
bool prod_context(const normalize::Analysis& analysis, const std::vector<std::string>& patterns,
                  const std::optional<std::string>& cluster_context);

}  // namespace orv_guard::localtools
