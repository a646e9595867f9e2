// The secure-erase programs other than shred: each overwrites what it is
// given (files, a folder's tree, a whole disk) so that nothing of it can be
// read back, as shred does.
#pragma once

#include "orv_guard/normalize.hpp"

namespace orv_guard::builtin::detail {

// The programs secure_erases() reads.
inline constexpr std::string_view kSecureErasers[] = {"wipe", "srm", "scrub", "nwipe"};

// wipe, srm and scrub given something to erase, scrub unless it only fills
// free space ("-X DIR": a folder of its own made and filled, nothing else
// touched); nwipe always.
// sfill and sswap are not among them: they overwrite free space and swap,
// which hold no file.
bool secure_erases(const normalize::Cmd& cmd);

}  // namespace orv_guard::builtin::detail
