import { configure } from "@testing-library/react";

// A loaded build machine can take well over a second to settle a render; the
// waits only end early, so a generous limit costs nothing when things are fast.
configure({ asyncUtilTimeout: 15000 });
