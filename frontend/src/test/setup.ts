import { configure } from "@testing-library/react";
import { loadAllLanguages } from "../i18n";

// A loaded build machine can take well over a second to settle a render; the
// waits only end early, so a generous limit costs nothing when things are fast.
configure({ asyncUtilTimeout: 15000 });

// The page loads a language's texts before it shows them; tests have them all from the start.
await loadAllLanguages();
