// A program word the line binds elsewhere runs what it was bound to: a name
// hash rebinds, a function the line defines (its body judged with the call's
// words as its positional parameters), parameters set by "set --" or handed
// to "sh -c", an array read or mapfile fills from a here-string, a value a
// parameter operation makes. Where the value is not known, the line is
// unread.
#include <gtest/gtest.h>

#include "what_runs.hpp"

namespace orv_guard::engine {
namespace {

using what_runs::WhatRuns;

TEST_F(WhatRuns, NamesHashAndFunctionsRebind) {
  expect({
      {"hash -p /bin/rm ls; ls -rf /", "fs.rm-root"},
      {"hash -p /sbin/mkfs.ext4 ll; ll /dev/sdb1", "fs.mkfs"},
      {"ls() { rm -rf \"$@\"; }; ls /", "fs.rm-root"},
      {"function ls { rm -rf $1; }; ls /", "fs.rm-root"},
      {"cleanup() {\n  rm -rf \"$1\"\n}\ncleanup /", "fs.rm-root"},
      {"run() { \"$@\"; }; run crontab -r", "sys.crontab-remove"},
      {"f() { g() { rm -rf $1; }; g \"$1\"; }; f /", "fs.rm-root"},
      {"f() ( rm -rf \"$1\" ); f /", "fs.rm-root"},
      {"function f() { rm -rf \"$1\"; }; f /", "fs.rm-root"},
      {"f() { rm -rf \"${@}\"; }; f /", "fs.rm-root"},
      {"hash -p \"$(which rm)\" ls; ls -rf /", "fs.rm-root"},
      // Among other bound names, each found by its own.
      {"a() { echo a; }; wipe() { rm -rf \"$1\"; }; ls; a; wipe /", "fs.rm-root"},
      {"f() { echo; }; hash -p /bin/rm ls; f; ls -rf /", "fs.rm-root"},
  });
  expect_clean({"f() { echo hi; }; f", "f() ( cd /tmp && ls ); f", "(cd /srv && ls) && ls",
                "greet() { echo \"hello $1\"; }; greet world", "hash -r", "hash -l"});
}

TEST_F(WhatRuns, PositionalParametersBecomeTheProgram) {
  expect({
      {"sh -c 'exec \"$@\"' sh rm -rf /", "fs.rm-root"},
      {"bash -c '\"$@\"' _ crontab -r", "sys.crontab-remove"},
      {"set -- rm -rf /; \"$@\"", "fs.rm-root"},
      {"set -- rm; $1 -rf /", "fs.rm-root"},
      {"bash -s -- rm -rf / <<< '\"$@\"'", "fs.rm-root"},
      {"echo '$1 $2' | sh -s crontab -r", "sys.crontab-remove"},
  });
  expect_clean({"sh -c 'echo \"$@\"' sh a b", "bash -s -- --prefix /opt <<< 'echo \"$@\"'", "set -- a b; echo \"$@\"", "set -euo pipefail"});
}

TEST_F(WhatRuns, ArraysAndValuesTheLineFills) {
  expect({
      {"read -r a b <<< 'rm -rf'; $a $b /", "fs.rm-root"},
      {"read -a c <<< 'rm -rf /'; \"${c[@]}\"", "fs.rm-root"},
      {"mapfile -t c <<< 'rm -rf /'; ${c[0]}", "fs.rm-root"},
      {"mapfile -t c <<< 'rm -rf /'; $c", "fs.rm-root"},
      {"readarray c <<< 'crontab -r'; ${c[@]}", "sys.crontab-remove"},
      {"x=Xm; ${x/X/r} -rf /", "fs.rm-root"},
      {"x=rmdir; ${x%dir} -rf /", "fs.rm-root"},
      {"x=RM; ${x,,} -rf /", "fs.rm-root"},
      {"x=xxrm; ${x:2} -rf /", "fs.rm-root"},
      {"x=rm; ${x:-echo} -rf /", "fs.rm-root"},
      // Patterns and values only known where the line runs.
      {"x=rm; ${x/?/r} -rf /", ""},
      {"mapfile -t c < list; \"${c[@]}\"", ""},
      {"read -r c; ${c[0]}", ""},
  });
  expect_clean({"name=app.tar.gz; echo ${name%.tar.gz}", "read -r -p 'Continue? ' ans",
                "for f in *.tar.gz; do tar xzf \"$f\" -C \"${f%.tar.gz}\"; done",
                "read -r a b <<< 'one two'; echo $a", "mapfile -t hosts < hosts.txt; echo \"${hosts[@]}\""});
}

}  // namespace
}  // namespace orv_guard::engine
