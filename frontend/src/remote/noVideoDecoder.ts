// Runs before the VNC library's own code (see novnc.ts). Module code is
// strict, so a property that cannot be deleted throws instead of staying.
const scope = globalThis as { VideoDecoder?: unknown };
try {
  delete scope.VideoDecoder;
} catch {
  try {
    scope.VideoDecoder = undefined;
  } catch {
    // neither removable nor writable: nothing more can be done from here
  }
}
