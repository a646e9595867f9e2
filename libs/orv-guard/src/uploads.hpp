// Ways of sending a local file to another host beyond curl's forms and the
// copy tools: wget's request bodies, and ssh storing what it is fed.
#pragma once

#include "orv_guard/normalize.hpp"

namespace orv_guard::builtin::detail {

// wget sending a file as its request's body: --post-file or --body-file,
// with its value in the word or the next.
bool wget_sends_file(const normalize::Cmd& cmd);

// ssh fed by a pipe and running a command there that stores what it reads
// in a file: "cat > f", "cat >> f", "tee f", "dd of=f". `remote` says
// whether ssh's host word names another machine.
bool ssh_stores_input(const normalize::Cmd& cmd, bool (*remote)(std::string_view host));

}  // namespace orv_guard::builtin::detail
