// An editor that runs commands the line gives it rather than a person's
// keys: vi, vim, nvim and ex given -c, --cmd or +COMMAND, a script (-s in
// its normal mode, -S), or in ex mode (-e, -es, ex) fed its commands; ed
// fed its commands. What those commands write is written as tee or a
// redirection writes it; commands it reads from a file or input the line
// does not show may write every file it opens.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "orv_guard/normalize.hpp"

namespace orv_guard::builtin::detail {

// The editors read here.
inline constexpr std::string_view kEditorPrograms[] = {"vi", "vim", "nvim", "ex", "vim.basic", "vim.tiny", "vim.nox",
                                                       "ed"};

// The files the command writes as such an editor: those it opens when its
// commands write the file being edited (or may), and those a write command
// names. None when a person types its commands.
std::vector<std::string_view> editor_writes(const normalize::Cmd& cmd);

// visudo or vipw started with an editor (SUDO_EDITOR, VISUAL or EDITOR)
// that takes no person's keys ("tee -a", "sed -i …", "cp x"): the file it
// edits is written from what the line gives. The file (/etc/sudoers or the
// -f file, /etc/passwd, or /etc/shadow for vipw -s); none for a checking
// run or an interactive editor.
std::optional<std::string_view> edited_without_keys(const normalize::Cmd& cmd);

}  // namespace orv_guard::builtin::detail
