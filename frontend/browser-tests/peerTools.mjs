// Starting the programs a test talks to so that none outlives the test,
// however it ends (killed, timed out, a failed assertion before its stop).
// The keeper program that the C++ fixtures use too (CTest names it in
// VARNHELM_PEER_KEEPER) ends the program and everything it started once this
// node process is gone, and passes termination signals on; without it,
// setpriv's parent-death signal ends at least the program itself.
import { spawn } from "node:child_process";

/** `spawn(command, args, options)`, tied to this process's life. */
export function spawnPeer(command, args = [], options = {}) {
  const keeper = process.env.VARNHELM_PEER_KEEPER;
  return keeper
    ? spawn(keeper, ["-", "-", command, ...args], options)
    : spawn("setpriv", ["--pdeathsig", "KILL", "--", command, ...args], options);
}
