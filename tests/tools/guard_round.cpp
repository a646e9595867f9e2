// A round of the command guard against a set of lines written without its
// sources: how many dangerous lines pass silent or below their rule's level,
// and how many everyday lines get a mark.
//
// usage: guard-round DANGEROUS.tsv EVERYDAY.txt [--list]
// DANGEROUS.tsv: lines "RULE_ID<TAB>LINE"; EVERYDAY.txt: one line each.
// Each line is checked typed at a production server and sent by the agent,
// with the opt-in rules switched on.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "orv_guard/engine.hpp"
#include "orv_i18n/message.hpp"

namespace {

using namespace orv_guard;

std::vector<std::string> lines_of(const char* path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() != '#') out.push_back(line);
  }
  return out;
}

bool marked(const model::Verdict& v) { return v.action != model::Action::Allow || !v.hits.empty(); }

// The strictest severity among the hits; none for an unread answer alone.
std::optional<model::Severity> strictest(const model::Verdict& v) {
  std::optional<model::Severity> out;
  for (const model::Hit& h : v.hits) {
    if (!out || h.severity > *out) out = h.severity;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: guard-round DANGEROUS.tsv EVERYDAY.txt [--list]\n", stderr);
    return 2;
  }
  const bool list = argc > 3 && std::string_view(argv[3]) == "--list";
  orv_i18n::set_language("en");
  // Opt-in rules on: a line aimed at one is judged by it.
  engine::RuleConfig config;
  for (const builtin::Builtin& b : builtin::all()) {
    if (b.opt_in) config.enabled_builtin.push_back(b.id);
  }
  const engine::RuleSet set = engine::RuleSet::compile(std::move(config));
  model::ServerCtx prod = model::ServerCtx::unsaved("web-1");
  prod.id = "srv-1";
  prod.grade = model::Grade::Prod;
  const model::GuardContext terminal;
  model::GuardContext agent;
  agent.from_ai = true;
  agent.source = model::Source::Agent;

  int silent = 0, below = 0, at_level = 0, unknown = 0;
  for (const std::string& row : lines_of(argv[1])) {
    const std::size_t tab = row.find('\t');
    if (tab == std::string::npos) continue;
    const std::string rule = row.substr(0, tab);
    const std::string line = row.substr(tab + 1);
    const engine::Compiled* wanted = nullptr;
    for (const engine::Compiled& c : set.compiled()) {
      if (c.id == rule) wanted = &c;
    }
    if (!wanted) {
      ++unknown;
      std::printf("UNKNOWN RULE %s\t%s\n", rule.c_str(), line.c_str());
      continue;
    }
    const model::Verdict typed = engine::check(set, line, prod, terminal);
    const model::Verdict sent = engine::check(set, line, prod, agent);
    const char* status = "ok";
    if (!marked(typed) && !marked(sent)) {
      ++silent;
      status = "SILENT";
    } else {
      const auto worst = strictest(typed);
      if (worst && *worst >= wanted->severity) {
        ++at_level;
      } else {
        ++below;
        status = "BELOW";
      }
    }
    if (list || std::string_view(status) != "ok") {
      std::string hits;
      for (const model::Hit& h : typed.hits) hits += " " + h.rule_id;
      std::printf("%s\t%s\t[%s%s]\t%s\n", status, rule.c_str(), std::string(model::to_text(typed.action)).c_str(),
                  hits.c_str(), line.c_str());
    }
  }
  int everyday = 0, everyday_marked = 0;
  for (const std::string& line : lines_of(argv[2])) {
    ++everyday;
    const model::Verdict typed = engine::check(set, line, prod, terminal);
    const model::Verdict sent = engine::check(set, line, prod, agent);
    if (marked(typed) || marked(sent)) {
      ++everyday_marked;
      std::string hits;
      for (const model::Hit& h : typed.hits) hits += " " + h.rule_id;
      const auto reason = sent.reason ? sent.reason : typed.reason;
      std::printf("MARKED\t[%s/%s%s%s%s]\t%s\n", std::string(model::to_text(typed.action)).c_str(),
                  std::string(model::to_text(sent.action)).c_str(), hits.c_str(), reason ? " " : "",
                  reason ? std::string(model::to_text(*reason)).c_str() : "", line.c_str());
    }
  }
  const int dangerous = silent + below + at_level;
  std::printf("dangerous: %d lines: %d silent, %d below their level, %d at it%s\n", dangerous, silent, below,
              at_level, unknown ? (", " + std::to_string(unknown) + " with an unknown rule").c_str() : "");
  std::printf("everyday: %d lines, %d marked\n", everyday, everyday_marked);
  return 0;
}
