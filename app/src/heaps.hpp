// The process's heaps: at most a few malloc arenas, and no per-thread caches
// of freed blocks.
//
// By default every thread that meets a busy arena gets one of its own, up to
// eight per processor: the threads of forty busy terminals then spread a
// flood over a hundred heaps, each of which keeps free memory of its own
// mapped once the flood is over, where giving the heaps back does not reach
// it. With a few arenas the same flood left half the memory behind, and ran
// no slower. Two rather than four: giving the heaps back returns the free top
// of the main one only, so every further arena keeps some of a flood; with
// two, a flood of forty terminals left 7 % more than before it against 8-10 %
// with four, and neither a folder compare nor SOCKS connections ran slower.
//
// Each thread also keeps up to seven freed blocks of every small size for
// itself, which the heaps count as in use: after such a flood the
// terminals' threads held 7-10 MiB that way, as much as everything else the
// flood left behind, and without the caches neither the flood, an SSH
// upload, SOCKS connections nor a folder compare ran slower. The C library
// takes that setting only from the environment as a process starts, so the
// command on the path starts the program with it, and the program puts back
// the environment the command was given before anything else runs, so that
// the programs it starts in turn run as they would have. A caller's own
// setting of the caches is kept.
#pragma once

namespace varnhelm {

// Starts `program` in place of this process, with `argv` and the caches
// off; returns only when it could not be started, the environment as it was.
void start_with_bounded_heaps(const char* program, char** argv);

// Before any thread exists: bounds the arenas and, in a process that
// start_with_bounded_heaps started, puts its environment back. Whether it
// was started so.
bool bound_heaps();

}  // namespace varnhelm
