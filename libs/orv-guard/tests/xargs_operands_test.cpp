// xargs runs its command with the operands it reads: those the line holds
// are the command's words. A list computed when it runs leaves the target of
// a rule that needs one unknown, and a shell text it fills is asked about.
#include <gtest/gtest.h>

#include "what_runs.hpp"

namespace orv_guard::engine {
namespace {

using what_runs::WhatRuns;

TEST_F(WhatRuns, XargsOperandsTheLineHolds) {
  expect({
      {"xargs rm -rf <<< '/'", "fs.rm-root"},
      {"printf '/\\n' | xargs rm -rf", "fs.rm-root"},
      {"echo /dev/sda | xargs -I{} dd if=/dev/zero of={}", "fs.dd-to-device"},
      {"echo / | xargs -I % sh -c 'rm -rf %'", "fs.rm-root"},
      // -0 splits at NUL only: the whole text is one operand.
      {"echo 'crontab -r' | xargs -0 sh -c", "sys.crontab-remove"},
      {"echo '/etc /usr' | xargs -n1 rm -rf", "fs.rm-root"},
      {"echo /srv > d.txt; xargs -a d.txt rm -rf /", "fs.rm-root"},
      {"echo 'prod' | xargs kubectl delete namespace", "k8s.delete-ns"},
      {"echo / | parallel rm -rf", "fs.rm-root"},
      {"echo / > d; parallel rm -rf :::: d", "fs.rm-root"},
      {"echo /etc > d; parallel -a d rm -rf", "fs.rm-root"},
      // A computed list: the target is not known.
      {"find . -name '*.log' | xargs truncate -s 0", ""},
      {"kubectl get pods -o name | xargs kubectl delete", "local.kubectl-delete"},
      {"docker ps -aq | xargs docker rm -f", ""},
      {"cat dirs.txt | xargs chmod -R 777", ""},
      {"parallel docker rm -f :::: ids.txt", ""},
  });
  expect_clean({"find . -name '*.tmp' | xargs rm", "find . -name '*.log' | xargs gzip", "git ls-files | xargs wc -l",
                "echo a b c | xargs -n1 echo",
                "parallel -j4 gzip :::: files.txt", "parallel gzip ::: a.log b.log", "xargs -a hosts.txt -I{} ssh {} uptime", "echo /tmp/x | xargs rm -rf"});
}

// The agent is asked about a shell text xargs fills when it runs.
TEST_F(WhatRuns, XargsFillingAShellTextIsAsked) {
  for (const char* line : {"cat list | xargs -I{} sh -c 'echo {}'", "find . -name x | xargs sh -c 'ls \"$@\"' _"}) {
    EXPECT_GE(check(set, line, server(model::Grade::Dev), agent).action, Action::Confirm) << line;
  }
}

}  // namespace
}  // namespace orv_guard::engine
