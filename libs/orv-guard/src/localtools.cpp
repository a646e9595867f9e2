/*
 * Builds the rules that watch infrastructure, cluster and cloud commands, and tells whether a line
 * is aimed at production. Each rule pairs an id and a severity with a predicate made by rule(),
 * which puts a test to the commands its program filter lets through and gives back the text of a
 * hit; or_line() adds a check of the whole line when that finds none. Many of the tests read a
 * command through Leading, which keeps its first positional words and steps over options and their
 * values. prod_context goes through the commands in line order, carries forward what earlier ones
 * switched or sourced, and puts the name each later one would use to matches_prod.
 */
#include "orv_guard/localtools.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "cloud_equivalents.hpp"
#include "command_filter.hpp"
#include "fed_answers.hpp"
#include "orv_core/utf8.hpp"
#include "orv_guard/tokenize.hpp"
#include "orv_store/text.hpp"

namespace orv_guard::localtools {

using namespace std::string_view_literals;
namespace {

using normalize::Cmd;
using Names = std::vector<std::string_view>;

// Options whose value is the next word. In "kubectl -n web delete pod x" the entry for -n is what
// keeps "web" from being taken for the verb, so an option that takes a value and is left out of
// such a list shifts every positional word after it.
const Names kKubeValues = {"-n", "--namespace", "--context", "--cluster", "--user", "--kubeconfig",
                           "-s", "--server", "--as", "--as-group", "--token", "--request-timeout",
                           "--cache-dir"};
const Names kHelmValues = {"-n", "--namespace", "--kube-context", "--kubeconfig"};
const Names kAwsValues = {"--profile", "--region", "--output", "--endpoint-url", "--query",
                          "--color", "--ca-bundle", "--cli-read-timeout", "--cli-connect-timeout"};
const Names kAzValues = {"--subscription", "--output", "-o", "--query"};
const Names kGcloudValues = {"--project", "--account", "--format", "--zone", "--region",
                             "--configuration", "--impersonate-service-account"};

// A plain loop: this runs for every argument of every cluster command, and
// the library's unrolled search costs more than it saves on lists this short.
bool has_arg(const Cmd& cmd, std::initializer_list<std::string_view> words) {
  for (const std::string& a : cmd.args) {
    for (const std::string_view w : words) {
      if (a == w) return true;
    }
  }
  return false;
}

// The first positional arguments, those that are not options nor the values
// of `value_options`, as views of the command's words. No rule reads past the
// fourth, so none is copied nor kept past it; a rule that reads fewer says so.
class Leading {
 public:
  // value_options is read only while constructing, so a temporary list will do, but the words kept
  // are views into args, which must outlive this object. The scan stops as soon as `wanted` words
  // are found.
  Leading(const std::vector<std::string>& args, const Names& value_options, std::size_t wanted = 4) {
    wanted = std::min(wanted, words_.size());
    for (std::size_t k = 0; k < args.size() && size_ < wanted; ++k) {
      const std::string& a = args[k];
      if (a == "--"sv) {
        // After "--" every word is positional, even one that starts with a dash.
        for (++k; k < args.size() && size_ < wanted; ++k) words_[size_++] = args[k];
        break;
      }
      // An empty word and a lone "-" count as positional; kubectx relies on the latter.
      if (a.size() <= 1 || a[0] != '-') {
        words_[size_++] = a;
      } else if (a.find('=') == std::string::npos &&
                 std::find(value_options.begin(), value_options.end(), a) != value_options.end()) {
        // Steps over the value as well, but only when it is a word of its own: "--region=eu"
        // carries its value and matches no list entry.
        ++k;
      }
    }
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Does not check the index against size(): a slot not filled reads as an empty view, so callers
  // test size() or empty() first.
  std::string_view operator[](std::size_t k) const { return words_[k]; }

 private:
  std::array<std::string_view, 4> words_;
  std::size_t size_ = 0;
};

bool is_iac(const Cmd& cmd) {
  return cmd.program == "terraform"sv || cmd.program == "tofu"sv || cmd.program == "terragrunt"sv;
}

// Positional arguments of an infrastructure tool; it knows no value options.
Leading iac_pos(const Cmd& cmd) { return Leading(cmd.args, {}); }

// The second word is looked at too because the verb may follow another command word, as in
// "terragrunt run-all destroy".
bool first_or_second(const Leading& p, std::initializer_list<std::string_view> w) {
  for (std::size_t k = 0; k < p.size() && k < 2; ++k) {
    if (std::find(w.begin(), w.end(), p[k]) != w.end()) return true;
  }
  return false;
}

bool aws2(const Cmd& cmd, std::string_view service, std::string_view operation) {
  if (cmd.dynamic_program || cmd.program != "aws"sv) return false;
  const Leading p(cmd.args, kAwsValues, 2);
  return p.size() >= 2 && p[0] == service && p[1] == operation;
}

bool gcloud_sub(const Cmd& cmd, std::initializer_list<std::string_view> words) {
  if (cmd.dynamic_program || cmd.program != "gcloud"sv) return false;
  const Leading p(cmd.args, kGcloudValues);
  // A release track is stepped over: "gcloud beta sql instances delete db" keeps beta, sql,
  // instances and delete, and the comparison starts at sql. With the four words Leading holds,
  // that leaves room for three after the track.
  const std::size_t from = !p.empty() && (p[0] == "alpha"sv || p[0] == "beta"sv) ? 1 : 0;
  // This cannot wrap below zero, as `from` is 1 only when there is a first word.
  if (p.size() - from < words.size()) return false;
  std::size_t k = from;
  for (const std::string_view w : words) {
    if (p[k++] != w) return false;
  }
  return true;
}

bool az2(const Cmd& cmd, std::string_view group, std::string_view operation) {
  if (cmd.program != "az"sv) return false;
  const Leading p(cmd.args, kAzValues, 2);
  return p.size() >= 2 && p[0] == group && p[1] == operation;
}

bool helm_first(const Cmd& cmd, std::initializer_list<std::string_view> words) {
  if (cmd.program != "helm"sv) return false;
  const Leading p(cmd.args, kHelmValues, 1);
  return !p.empty() && std::find(words.begin(), words.end(), p[0]) != words.end();
}

// The test is held as it is, not in a second std::function. It fires only
// on `programs`: a line of many commands asks it only of those its filter
// lets through.
template <class Test>
LocalRule rule(std::string id, model::Severity severity, const builtin::Programs& programs, Test test) {
  const builtin::detail::CommandFilter filter(programs, false);
  builtin::Predicate predicate = [filter, test = std::move(test)](const builtin::In& in) -> std::optional<std::string> {
    const auto& cmds = in.analysis.cmds;
    // k is an index into the line's commands. A command that is passed over is never put to the
    // test, and a hit is reported as the text show gives for it.
    return filter.each_let_through(in, [&](std::size_t k) -> std::optional<std::string> {
      if (in.passed_over(k) || !test(cmds[k])) return std::nullopt;
      return builtin::show(cmds[k]);
    });
  };
  return LocalRule{std::move(id), severity, std::move(predicate), programs};
}

// A rule that also fires on what the line as a whole does.
LocalRule or_line(LocalRule rule, std::optional<std::string> (*line)(const builtin::In&)) {
  // The rule's own predicate is moved into the new one before the assignment is made, so the rule
  // can wrap itself. Its own hit comes first, and the line check is asked only when there is none;
  // the rule's program list stays as it was.
  rule.predicate = [own = std::move(rule.predicate), line](const builtin::In& in) -> std::optional<std::string> {
    if (auto hit = own(in)) return hit;
    return line(in);
  };
  return rule;
}

// The value of the first of `options` on the command ("--x v" or "--x=v").
enum class Found { None, NoValue, Value };
// "First" means first in the command's words, not in the list of options. `value` is written only
// when the result is Value; NoValue means the option was the last word.
Found context_value(const Cmd& cmd, std::initializer_list<std::string_view> options,
                    std::string& value) {
  for (std::size_t k = 0; k < cmd.args.size(); ++k) {
    const std::string& a = cmd.args[k];
    for (const std::string_view o : options) {
      if (a == o) {
        if (k + 1 >= cmd.args.size()) return Found::NoValue;
        value = cmd.args[k + 1];
        return Found::Value;
      }
      // The '=' must follow the option's name at once, so "--contextual=x" is not read as
      // --context.
      if (a.size() > o.size() && a.starts_with(o) && a[o.size()] == '=') {
        value = a.substr(o.size() + 1);
        return Found::Value;
      }
    }
  }
  return Found::None;
}

// Any run of zeros counts, so "0" and "00" are zero; an empty value, "10" and "-0" are not.
bool zero(std::string_view value) {
  return !value.empty() && value.find_first_not_of('0') == std::string_view::npos;
}

// A patch, in JSON or YAML, merged or as JSON patch operations, that sets
// the replicas to zero.
bool patches_to_zero(std::string_view patch) {
  for (std::size_t at = patch.find("replicas"); at != std::string_view::npos; at = patch.find("replicas", at + 1)) {
    // 8 is the length of "replicas". For {"spec":{"replicas":0}} the rest is ":0}} with its
    // leading quote; the quote and colon are skipped, the digit is 0 and what follows it is no
    // digit, so the patch sets zero.
    std::string_view rest = patch.substr(at + 8);
    // A JSON patch names the field as its path; its value follows.
    if (at > 0 && patch[at - 1] == '/') {
      const std::size_t value = rest.find("value");
      if (value == std::string_view::npos) continue;
      // 5 is the length of "value". For {"path":"/spec/replicas","value":0} the slash before the
      // name leads here, and the rest then begins just before the 0.
      rest = rest.substr(value + 5);
    }
    const std::size_t digit = rest.find_first_not_of("\"' \t:");
    if (digit == std::string_view::npos || rest[digit] != '0') continue;
    const std::size_t end = rest.find_first_not_of('0', digit);
    // Further digits after the zeros, as in "05", make another number, and the search goes on to
    // the next "replicas".
    if (end == std::string_view::npos || !(rest[end] >= '0' && rest[end] <= '9')) return true;
  }
  return false;
}

// The context a command makes current: "kubectl config use-context NAME",
// "kubectx NAME".
std::optional<std::string> switched_context(const Cmd& cmd) {
  if (cmd.program == "kubectx"sv) {
    const Leading p(cmd.args, {}, 1);
    // "kubectx -" names no context, so it counts as no switch.
    if (!p.empty() && p[0] != "-"sv) return std::string(p[0]);
    return std::nullopt;
  }
  if (cmd.program != "kubectl"sv && cmd.program != "oc"sv) return std::nullopt;
  const Leading p(cmd.args, kKubeValues, 3);
  if (p.size() == 3 && p[0] == "config"sv && (p[1] == "use-context"sv || p[1] == "use"sv)) return std::string(p[2]);
  return std::nullopt;
}

// "gcloud config set project NAME" (or core/project): the project later
// gcloud commands use.
std::optional<std::string> switched_project(const Cmd& cmd) {
  if (cmd.program != "gcloud"sv) return std::nullopt;
  const Leading p(cmd.args, {"--configuration", "--account", "--verbosity"}, 4);
  if (p.size() == 4 && p[0] == "config"sv && p[1] == "set"sv && (p[2] == "project"sv || p[2] == "core/project"sv)) {
    return std::string(p[3]);
  }
  // An activated configuration is carried as if it were a project: its name is what later gets
  // matched against the production patterns.
  if (p.size() == 4 && p[0] == "config"sv && p[1] == "configurations"sv && p[2] == "activate"sv) {
    return std::string(p[3]);
  }
  return std::nullopt;
}

// ". prod.env", "source ./.env.production": the variables a file named for
// production sets (a profile, a project, a cluster file) are those of the
// commands after it.
bool sources_prod_file(const Cmd& cmd, const std::vector<std::string>& patterns) {
  if ((cmd.program != "source"sv && cmd.program != "."sv) || cmd.args.empty()) return false;
  const std::string& file = cmd.args.front();
  // Only the file's base name is judged, so a folder named prod does not count by itself. A name
  // holding the indeterminate mark is not known here and is not matched.
  return file.find(tokenize::kIndeterminate) == std::string::npos && matches_prod(normalize::base_name(file), patterns);
}

}  // namespace

bool kube_sub(const Cmd& cmd, std::string_view word) {
  // The verb is one of the command's words: each cluster rule asks for its
  // own of every command, and one lacking it is refused before its options
  // are read.
  if (cmd.dynamic_program || (cmd.program != "kubectl"sv && cmd.program != "oc"sv) || !has_arg(cmd, {word})) {
    return false;
  }
  // The word being somewhere on the command is not enough: "kubectl get pod delete" passes the
  // test above, but its first positional word is "get".
  const Leading p(cmd.args, kKubeValues, 1);
  return !p.empty() && p[0] == word;
}

// Takes the bare switch or one set to a spelling of true that Go's flag parsing accepts.
// "--force=false" does not count, nor does "--forced", whose next character is not '='.
bool switch_on(std::string_view word, std::string_view option) {
  if (!word.starts_with(option)) return false;
  if (word.size() == option.size()) return true;
  if (word[option.size()] != '=') return false;
  const std::string_view value = word.substr(option.size() + 1);
  return value == "1"sv || value == "t"sv || value == "T"sv || value == "true"sv || value == "TRUE"sv ||
         value == "True"sv;
}

// Looks at the command's own words first, then at the options passed through the environment,
// which Terraform adds to the command line itself. The caller gives the dashes, so each spelling
// is asked for separately.
bool iac_option(const Cmd& cmd, std::string_view option) {
  const auto is_option = [&](std::string_view word) { return switch_on(word, option); };
  for (const std::string& a : cmd.args) {
    if (is_option(a)) return true;
  }
  for (const std::string_view e : normalize::env_words(cmd)) {
    // The common start takes in both TF_CLI_ARGS and the variables for one command, such as
    // TF_CLI_ARGS_apply.
    if (!e.starts_with("TF_CLI_ARGS")) continue;
    const std::string_view value = e.substr(e.find('=') + 1);
    for (std::size_t start = 0; start < value.size();) {
      // Splits the value at spaces; min turns "no more spaces" into the value's end. "-input=false
      // -auto-approve" gives two pieces, and the second is the one that matches. Two spaces in a
      // row give an empty piece, which matches no option.
      const std::size_t end = std::min(value.find(' ', start), value.size());
      if (is_option(value.substr(start, end - start))) return true;
      start = end + 1;
    }
  }
  return false;
}

bool kube_dry_run(const Cmd& cmd) {
  // One test of the words' common start, not four compares of each word.
  for (const std::string& a : cmd.args) {
    if (!a.starts_with("--dry-run")) continue;
    // 9 is the length of "--dry-run". "--dry-run=none" leaves "=none" and is a real run, so the
    // search goes on; the bare option counts as a dry run whatever word follows it.
    const std::string_view value = std::string_view(a).substr(9);
    if (value.empty() || value == "=true"sv || value == "=client"sv || value == "=server"sv) return true;
  }
  return false;
}

namespace {

// An apply of a plan saved on the line, or one whose prompt the line answers.
std::optional<std::string> applied_unseen(const builtin::In& in) {
  if (auto hit = builtin::detail::applies_plan_unseen(in)) return hit;
  return builtin::detail::applies_answered_yes(in);
}

// The file a kubectl command reads its objects from (-f, --filename).
std::optional<std::string_view> kube_file(const Cmd& c) {
  // Gives the first file named, with 11 below being the length of "--filename=". The view points
  // into the command's words and lives no longer than they do.
  for (std::size_t k = 0; k < c.args.size(); ++k) {
    const std::string_view a = c.args[k];
    if ((a == "-f"sv || a == "--filename"sv) && k + 1 < c.args.size()) return c.args[k + 1];
    if (a.starts_with("--filename=")) return a.substr(11);
  }
  return std::nullopt;
}

// Objects deleted from a file and made again from it on the same line, as
// replace --force does: what held them is gone between.
std::optional<std::string> deleted_then_created(const builtin::In& in) {
  const auto& cmds = in.analysis.cmds;
  for (std::size_t k = 0; k < cmds.size(); ++k) {
    const Cmd& del = cmds[k];
    if (!kube_sub(del, "delete") || kube_dry_run(del)) continue;
    const auto file = kube_file(del);
    if (!file) continue;
    // Only commands after the delete are looked at, since creating first and deleting later is
    // another matter.
    for (std::size_t j = k + 1; j < cmds.size(); ++j) {
      const Cmd& made = cmds[j];
      // The files are compared as written, so "a.yaml" and "./a.yaml" differ. A command that names
      // no file cannot match, because `file` is known to hold one here.
      if ((kube_sub(made, "create") || kube_sub(made, "apply")) && kube_file(made) == file) {
        return builtin::show(del) + " && " + builtin::show(made);
      }
    }
  }
  return std::nullopt;
}

// The CDK's command: its first word that is no option nor a global
// option's value.
std::string_view cdk_sub(const Cmd& cmd) {
  if (cmd.program != "cdk"sv || cmd.dynamic_program) return {};
  static constexpr std::array<std::string_view, 13> kValued = {
      "-a", "--app", "-c", "--context", "--profile", "-r", "--role-arn", "-o", "--output", "-p", "--plugin",
      "--ca-bundle-path", "--proxy"};
  for (std::size_t k = 0; k < cmd.args.size(); ++k) {
    const std::string_view a = cmd.args[k];
    // In "cdk --profile dev destroy" the option is in kValued, so "dev" is stepped over and
    // "destroy" is returned. "--profile=dev" is not in the list and steps over nothing more. An
    // empty result means there is no command word.
    if (a.empty() || a[0] != '-') return a;
    if (std::find(kValued.begin(), kValued.end(), a) != kValued.end()) ++k;
  }
  return {};
}

}  // namespace

// Each call builds the whole list anew. The names given to a rule decide which commands reach its
// test at all, so a test that learns to judge another program needs that program added to its list
// too.
std::vector<LocalRule> rules() {
  using model::Severity;
  const builtin::Programs kIac = {"terraform", "tofu", "terragrunt"};
  const builtin::Programs kKube = {"kubectl", "oc"};
  const builtin::Programs kHelm = {"helm"};
  const builtin::Programs kAws = {"aws"};
  const builtin::Programs kAz = {"az"};
  const builtin::Programs kGcloud = {"gcloud"};
  // Shared by the kubectl and helm tests, which capture it by value because the rules outlive this
  // call.
  const auto no_dry = [](const Cmd& c) { return !kube_dry_run(c); };
  return {
      // apply -destroy destroys as destroy does.
      or_line(rule("local.tf-destroy", Severity::Danger, kIac,
                   [](const Cmd& c) {
                     if (!is_iac(c)) return false;
                     const Leading p = iac_pos(c);
                     // Terraform takes its long options with one dash or two, so both spellings
                     // are asked for here and in the next rule.
                     return first_or_second(p, {"destroy"}) ||
                            (first_or_second(p, {"apply"}) &&
                             (iac_option(c, "-destroy") || iac_option(c, "--destroy")));
                   }),
              builtin::detail::applies_destroy_plan),
      or_line(rule("local.tf-auto-approve", Severity::Danger, kIac,
                   [](const Cmd& c) {
                     // destroy is included because it asks the same question before it acts, and
                     // this option leaves the question out.
                     return is_iac(c) && first_or_second(iac_pos(c), {"apply", "destroy"}) &&
                            (iac_option(c, "-auto-approve") || iac_option(c, "--auto-approve"));
                   }),
              applied_unseen),
      rule("local.tf-state-rm", Severity::Danger, kIac,
           [](const Cmd& c) {
             if (!is_iac(c)) return false;
             const auto p = iac_pos(c);
             return p.size() >= 2 && p[0] == "state"sv && p[1] == "rm"sv;
           }),
      rule("local.kubectl-delete", Severity::Caution, kKube,
           [=](const Cmd& c) { return kube_sub(c, "delete") && no_dry(c); }),
      rule("local.kubectl-drain", Severity::Danger, kKube,
           [=](const Cmd& c) {
             // A NoExecute taint evicts the pods that do not tolerate it, much as a drain empties
             // the node.
             return (kube_sub(c, "drain") || builtin::detail::taints_no_execute(c)) && no_dry(c);
           }),
      rule("local.kubectl-scale-zero", Severity::Danger, kKube,
           [=](const Cmd& c) {
             // A patch is settled here and never reaches the --replicas loop. Every word is
             // searched by itself, so the patch is found whether it follows -p or is joined to
             // --patch= in one word.
             if (kube_sub(c, "patch")) return no_dry(c) && std::any_of(c.args.begin(), c.args.end(), patches_to_zero);
             if (!kube_sub(c, "scale") || !no_dry(c)) return false;
             for (std::size_t k = 0; k < c.args.size(); ++k) {
               // 11 is the length of "--replicas=", so "--replicas=0" leaves "0" and fires, while
               // "--replicas=10" leaves "10" and does not. The next line reads the value when it
               // is a separate word.
               if (c.args[k].starts_with("--replicas=") && zero(std::string_view(c.args[k]).substr(11))) return true;
               if (c.args[k] == "--replicas"sv && k + 1 < c.args.size() && zero(c.args[k + 1])) return true;
             }
             return false;
           }),
      rule("local.kubectl-cordon", Severity::Caution, kKube,
           [=](const Cmd& c) {
             return (kube_sub(c, "cordon") || builtin::detail::patches_unschedulable(c)) && no_dry(c);
           }),
      or_line(rule("local.kubectl-replace-force", Severity::Danger, kKube,
                   [=](const Cmd& c) {
                     return kube_sub(c, "replace") && no_dry(c) &&
                            std::any_of(c.args.begin(), c.args.end(),
                                        [](const std::string& a) { return switch_on(a, "--force"); });
                   }),
              deleted_then_created),
      rule("local.helm-uninstall", Severity::Danger, kHelm,
           [=](const Cmd& c) {
             // delete, del and un are helm's aliases of uninstall.
             return helm_first(c, {"uninstall", "delete", "del", "un"}) && no_dry(c);
           }),
      rule("local.helm-rollback", Severity::Caution, kHelm,
           [=](const Cmd& c) { return helm_first(c, {"rollback"}) && no_dry(c); }),
      rule("local.aws-ec2-terminate", Severity::Danger, kAws,
           [](const Cmd& c) {
             // Returns before the dry-run words below are looked at; they bear only on the two
             // calls that end instances.
             if (builtin::detail::scales_group_to_zero(c)) return true;
             // An auto scaling group's instance ends as a terminated one does.
             return (aws2(c, "ec2", "terminate-instances") ||
                     aws2(c, "autoscaling", "terminate-instance-in-auto-scaling-group")) &&
                    !has_arg(c, {"--dry-run", "--dry-run=true"});
           }),
      rule("local.aws-rds-delete", Severity::Danger, kAws,
           [](const Cmd& c) { return aws2(c, "rds", "delete-db-instance") || aws2(c, "rds", "delete-db-cluster"); }),
      rule("local.aws-s3-rb", Severity::Danger, kAws,
           [](const Cmd& c) {
             // The dry-run words spare only "s3 rb". The high-level s3 commands spell the option
             // without a middle dash, unlike ec2, and delete-bucket fires whatever its options.
             return (aws2(c, "s3", "rb") && !has_arg(c, {"--dryrun", "--dryrun=true"})) ||
                    aws2(c, "s3api", "delete-bucket");
           }),
      or_line(rule("local.aws-s3-rm-recursive", Severity::Danger, kAws,
                   [](const Cmd& c) {
                     // Without --recursive, "s3 rm" removes a single object, so it does not fire.
                     return (aws2(c, "s3", "rm") && has_arg(c, {"--recursive", "--recursive=true"}) &&
                             !has_arg(c, {"--dryrun", "--dryrun=true"})) ||
                            builtin::detail::s3_sync_empties(c);
                   }),
              builtin::detail::s3_sync_from_made_folder),
      // The CDK's destroy deletes its stacks; --force leaves out its question.
      rule("local.aws-cfn-delete-stack", Severity::Danger, {"aws", "cdk", "sam"},
           [](const Cmd& c) {
             // cdk_sub is compared with destroy, not has_arg: "cdk deploy destroy" deploys a stack
             // of that name and does not fire.
             return aws2(c, "cloudformation", "delete-stack") || builtin::detail::sam_deletes_stack(c) ||
                    (cdk_sub(c) == "destroy"sv && has_arg(c, {"--force", "-f", "--force=true"}));
           }),
      rule("local.az-group-delete", Severity::Danger, kAz,
           [](const Cmd& c) { return az2(c, "group", "delete") || builtin::detail::deploys_complete_mode(c); }),
      rule("local.az-vm-delete", Severity::Danger, kAz,
           [](const Cmd& c) { return az2(c, "vm", "delete") || builtin::detail::az_deletes_machines(c); }),
      rule("local.gcloud-instances-delete", Severity::Danger, kGcloud,
           [](const Cmd& c) {
             return gcloud_sub(c, {"compute", "instances", "delete"}) ||
                    builtin::detail::gcloud_group_deletes_instances(c);
           }),
      rule("local.gcloud-sql-delete", Severity::Danger, kGcloud,
           [](const Cmd& c) {
             return gcloud_sub(c, {"sql", "instances", "delete"});
           }),
      rule("local.gcloud-project-delete", Severity::Danger, {"gcloud", "curl", "wget"},
           [](const Cmd& c) {
             // curl and wget are in the program list so that their commands reach
             // deletes_cloud_project; gcloud_sub refuses them by name.
             return gcloud_sub(c, {"projects", "delete"}) || builtin::detail::deletes_cloud_project(c);
           }),
  };
}

// Splits the text into runs of letters and digits and compares whole words, so "my-prod-eu" gives
// my, prod and eu and matches "prod", while "product" does not. Case is ignored on both sides.
bool matches_prod(std::string_view text, const std::vector<std::string>& patterns) {
  static const std::vector<std::string> kDefaults = {"prod", "prd", "production", "live", "운영"};
  // Patterns given by the caller replace the defaults rather than add to them.
  const std::vector<std::string>& list = patterns.empty() ? kDefaults : patterns;
  const std::string lowered = orv_store::text::to_lower(text);

  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < lowered.size();) {
    const std::size_t start = i;
    const char32_t c = orv_store::text::decode_next(lowered, i);
    if (u_isalnum(static_cast<UChar32>(c))) {
      word.append(lowered, start, i - start);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  // The last word has no separator after it to close it.
  if (!word.empty()) words.push_back(std::move(word));

  for (const std::string& raw : list) {
    const std::string p = orv_store::text::to_lower(orv_core::utf8::trim_white_space(raw));
    // A pattern of white space alone is passed over; a list of nothing but those matches nothing,
    // as the defaults stand in only for an empty list.
    if (p.empty()) continue;
    // Only a pattern of ASCII letters and digits is compared as a word. One like "prod-eu" could
    // never equal a single word, and "운영" may be joined to other letters, as in "운영서버", so these
    // are searched for anywhere in the text.
    const bool plain = std::all_of(p.begin(), p.end(), [](char ch) {
      return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    });
    if (plain ? std::find(words.begin(), words.end(), p) != words.end()
              : lowered.find(p) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool prod_context(const normalize::Analysis& analysis, const std::vector<std::string>& patterns,
                  const std::optional<std::string>& cluster_context) {
  // A context switched earlier on the line is the one later commands use.
  std::optional<std::string> switched;
  std::optional<std::string> project;
  bool sourced = false;
  for (const Cmd& cmd : analysis.cmds) {
    if (cmd.dynamic_program) continue;
    if (std::optional<std::string> to = switched_context(cmd)) {
      switched = std::move(to);
      // The switch itself is not judged: "kubectl config use-context prod" alone gives false, and
      // a later kubectl command on the line that names no context of its own is what makes it
      // true.
      continue;
    }
    if (std::optional<std::string> to = switched_project(cmd)) {
      project = std::move(to);
      continue;
    }
    if (sources_prod_file(cmd, patterns)) {
      // Holds for the rest of the line, whatever is sourced after it.
      sourced = true;
      continue;
    }
    std::string value;
    Found found = Found::None;
    bool cluster = false;
    if (cmd.program == "kubectl"sv || cmd.program == "oc"sv || cmd.program == "helm"sv) {
      cluster = true;
      found = context_value(cmd, {"--context", "--kube-context"}, value);
    } else if (cmd.program == "aws"sv) {
      found = context_value(cmd, {"--profile"}, value);
    } else if (cmd.program == "az"sv) {
      found = context_value(cmd, {"--subscription"}, value);
    } else if (cmd.program == "gcloud"sv) {
      found = context_value(cmd, {"--project"}, value);
    } else {
      continue;
    }
    // The cluster file is asked for only when no context option is present. Its path is matched as
    // a name is: "/home/me/prod.yaml" holds the word prod.
    if (found == Found::None && cluster) found = context_value(cmd, {"--kubeconfig"}, value);
    // The tools' own variables name a profile, project or cluster file as
    // their options do.
    if (found != Found::Value) {
      // Reached only when the command's options gave no value, so an option wins over a variable.
      // The loop does not stop at a hit, so of several fitting variables the last one is used.
      for (const std::string_view e : normalize::env_words(cmd)) {
        const std::string_view name = e.substr(0, e.find('='));
        const bool names_context =
            cluster ? (name == "KUBECONFIG"sv || (cmd.program == "helm"sv && name == "HELM_KUBECONTEXT"sv))
            : cmd.program == "aws"sv ? (name == "AWS_PROFILE"sv || name == "AWS_DEFAULT_PROFILE"sv)
            : cmd.program == "gcloud"sv ? (name == "CLOUDSDK_CORE_PROJECT"sv || name == "CLOUDSDK_ACTIVE_CONFIG_NAME"sv)
                                        : false;
        if (names_context) {
          value = e.substr(name.size() + 1);
          found = Found::Value;
        }
      }
    }
    // The command names nothing itself, so what came before it on the line decides. A sourced
    // production file settles it at once, but "aws --profile dev" after such a file never gets
    // here and is judged by "dev".
    if (found != Found::Value) {
      if (sourced) return true;
      if (cmd.program == "gcloud"sv && project) {
        value = *project;
      } else {
        // Only cluster commands fall back on a context, and one switched on the line wins over the
        // cluster_context passed in. With cluster_context "prod", "kubectx dev && kubectl get
        // pods" is judged by "dev". Other commands with no name are passed over.
        if (!cluster || !(switched || cluster_context)) continue;
        value = switched ? *switched : *cluster_context;
      }
    }
    // One command aimed at production is enough for the whole line; a name that does not match
    // lets the search go on.
    if (matches_prod(value, patterns)) return true;
  }
  return false;
}

}  // namespace orv_guard::localtools
