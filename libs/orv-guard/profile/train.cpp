// The training run the build lays the check's code out by: every line of the
// file given checked as an admin types it on a production server and on a
// server of no grade, and as the agent sends it. Nothing is printed; the
// instrumented library writes its counts when the run ends.
//
//   orv-guard-train lines-file

#include <cstdio>
#include <fstream>
#include <string>

#include "orv_guard/engine.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orv-guard-train lines-file\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  using namespace orv_guard;
  const engine::RuleSet set = engine::RuleSet::compile({});
  model::ServerCtx prod = model::ServerCtx::unsaved("train");
  prod.grade = model::Grade::Prod;
  const model::ServerCtx unset = model::ServerCtx::unsaved("train");
  model::GuardContext typed;
  model::GuardContext agent;
  agent.source = model::Source::Agent;
  agent.from_ai = true;
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    (void)engine::check(set, line, prod, typed);
    (void)engine::check(set, line, unset, typed);
    (void)engine::check(set, line, prod, agent);
  }
  if (lines == 0) {
    std::fprintf(stderr, "%s holds no lines\n", argv[1]);
    return 2;
  }
  return 0;
}
