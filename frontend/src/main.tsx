import { languageStarted } from "./startLanguage";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { RootErrorBoundary } from "./diag/RootErrorBoundary";
import { installErrorReporter } from "./diag/reporter";
import { bootEarly, firstScreenReady } from "./frame/boot";
import { guardStatusAnswered } from "./guard/api";
import { loadAllLanguages } from "./i18n";
import { facade, installFacade } from "./ipc/install";
import "./styles.css";
import "./views";

/** How long after the first frame the other languages' texts are read. */
const OTHER_LANGUAGES_AFTER_MS = 1500;
/** How long the first render waits for the start's answers; a slower back end gets the frame without them first. */
const FIRST_SCREEN_WAIT_MS = 2000;

installErrorReporter(window);
installFacade();

void languageStarted.then(async () => {
  // The first screen's data is asked for now; the page's texts are in by
  // now, so a failure already reads in its language.
  const boot = bootEarly(facade());
  // The first render waits for the answers (and the guard's status, whose
  // first-use notice is part of the first screen): rendering without them
  // and again with them costs a second render and paint of the whole frame.
  let waited: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([
    Promise.all([firstScreenReady(boot), guardStatusAnswered()]),
    new Promise((resolve) => (waited = setTimeout(resolve, FIRST_SCREEN_WAIT_MS))),
  ]);
  clearTimeout(waited);
  const root = document.getElementById("root");
  if (root) {
    // In one task with its effects, so the commands and actions the views
    // register as they mount are in the first frame painted, not the next.
    const app = createRoot(root);
    flushSync(() =>
      app.render(
        <StrictMode>
          <RootErrorBoundary>
            <App />
          </RootErrorBoundary>
        </StrictMode>,
      ),
    );
  }
  // The other languages' texts (a search in both languages, a switch) once the
  // first screen has settled: read while the frame still takes in its data,
  // they would hold up its last renders. What needs them sooner loads them.
  requestAnimationFrame(() => setTimeout(() => void loadAllLanguages(), OTHER_LANGUAGES_AFTER_MS));
});
