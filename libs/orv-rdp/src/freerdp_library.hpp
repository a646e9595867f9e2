// FreeRDP and the libraries it pulls in (codecs, sound, printing: some fifty
// in all) are opened on the first RDP connection instead of with the program,
// whose start then no longer waits for their loading. Every FreeRDP function
// the engine calls is defined in freerdp_library.cpp and forwards to the
// opened library. Private to the engine.
#pragma once

namespace orv_rdp::freerdp_library {

// Opens the libraries once; false (and a diagnostic note) when they cannot
// be opened, in which case no FreeRDP function may be called.
bool load();

}  // namespace orv_rdp::freerdp_library
