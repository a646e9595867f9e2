// The guard's shared vocabulary: ordered actions, server grades, rule
// severities, verdict reasons, where a rule and a checked command come from,
// the server and arrival context of a check, and the records a check produces
// with their JSON form. Pure data and functions; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_guard::model {

// Each enumeration's numeric order is its order of strictness or weight.
enum class Action : std::uint8_t { Allow, Warn, Confirm, TypeName, Block };
enum class Grade : std::uint8_t { Prod, Stage, Dev, Test, Local, Unset };
enum class Severity : std::uint8_t { Caution, Danger, Critical };
enum class Reason : std::uint8_t { Rule, ProdBlock, Unparseable, TooLong, TooDeep, Uncertain };
// What kept the check from reading a line whole: a variable or substitution,
// commands read from a pipe or a file, a pattern or brace program word, a
// command an interpreter's program builds, an unclosed quote.
enum class Doubt : std::uint8_t { Substitution, Input, Pattern, Code, Unclosed };
enum class RuleSource : std::uint8_t { Builtin, User, Admin };
enum class Source : std::uint8_t { Terminal, Paste, Batch, AiInsert, Agent, Mcp };
enum class LineMethod : std::uint8_t { Osc133, Origin, Prompt, Shadow, Whole };
enum class GuardMode : std::uint8_t { Strict, Off, Default };

// JSON texts ("typeName", "prodBlock", ...). Parsing is exact: case-sensitive,
// no trimming.
std::string_view to_text(Action value);
std::string_view to_text(Grade value);
std::string_view to_text(Severity value);
std::string_view to_text(Reason value);
std::string_view to_text(RuleSource value);
std::string_view to_text(Source value);  // display name ("Terminal", ...)
std::optional<Action> parse_action(std::string_view text);
std::optional<Grade> parse_grade(std::string_view text);
std::optional<Severity> parse_severity(std::string_view text);
std::optional<LineMethod> parse_line_method(std::string_view text);

// The server a command is meant for.
struct ServerCtx {
  std::string name;
  std::string host;
  std::vector<std::string> tags;  // compared without regard to ASCII case
  std::optional<std::string> id;
  GuardMode guard = GuardMode::Default;
  Grade grade = Grade::Unset;

  // A server that is not in the catalogue, named by what the user typed.
  static ServerCtx unsaved(std::string_view text);
};

// How and from where a command arrives.
struct GuardContext {
  std::vector<std::string> snoozed;        // rule ids snoozed for the session
  std::vector<std::string> prod_patterns;  // settings "prodContextPatterns"
  std::optional<std::string> cluster_context;
  bool nested = false;   // typed in a nested session: lower grades judged as stage
  bool from_ai = false;  // Agent or Mcp
  Source source = Source::Terminal;
  std::optional<LineMethod> line_method;
};

struct RuleSetId {
  std::uint32_t builtin = 1;
  std::string user_hash;
  std::string policy_hash;

  bool operator==(const RuleSetId&) const = default;
};

struct Hit {
  std::string rule_id;
  std::string name;  // in the interface language at check time
  Severity severity = Severity::Caution;
  RuleSource source = RuleSource::Builtin;
  Action action = Action::Allow;
  std::optional<std::string> message;
  std::string matched;  // masked, at most 80 characters
  std::optional<std::uint32_t> line;
  std::vector<std::uint32_t> lines;  // only when two or more

  bool operator==(const Hit&) const = default;
};

using Digest = std::array<std::uint8_t, 32>;

struct Verdict {
  Action action = Action::Allow;
  std::optional<Reason> reason;  // absent for allow
  Grade grade = Grade::Unset;
  std::vector<Hit> hits;  // strictest first
  RuleSetId rule_set;
  bool unparseable = false;
  Doubt doubt = Doubt::Substitution;  // with unparseable: why
  std::vector<Digest> line_hashes;  // per non-empty trimmed line; not in JSON
  // The commands as the check saw them, one per line: absent when it did not
  // read the line; not in JSON. Its digest is taken only when asked for.
  std::optional<std::string> normalized;
};

orv_core::Json to_json(const RuleSetId& id);
orv_core::Json to_json(const Hit& hit);
orv_core::Json to_json(const Verdict& verdict);

// The policy's "minAction" object: grade -> action; bad members are skipped.
std::map<Grade, Action> min_action_from_map(const orv_core::Json& object);

// The settings' "gradeActions": grade -> severity -> action; anything that is
// not an object, and bad members, are skipped.
using GradeActions = std::map<Grade, std::map<Severity, Action>>;
GradeActions parse_grade_actions(const orv_core::Json* value);

}  // namespace orv_guard::model
