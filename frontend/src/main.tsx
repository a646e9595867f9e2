import { languageStarted } from "./startLanguage";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { RootErrorBoundary } from "./diag/RootErrorBoundary";
import { installErrorReporter } from "./diag/reporter";
import { bootEarly } from "./frame/boot";
import { guardStatus } from "./guard/api";
import { loadAllLanguages } from "./i18n";
import { facade, installFacade } from "./ipc/install";
import "./styles.css";
import "./views";

/** How long after the first frame the other languages' texts are read. */
const OTHER_LANGUAGES_AFTER_MS = 1500;

installErrorReporter(window);
installFacade();

void languageStarted.then(() => {
  // The first screen's data is asked for while the views render; the page's
  // texts are in by now, so a failure already reads in its language.
  bootEarly(facade());
  // The guard's first-use notice is part of the first screen: its status goes
  // out with the rest rather than after the first render.
  guardStatus();
  const root = document.getElementById("root");
  if (root) {
    createRoot(root).render(
      <StrictMode>
        <RootErrorBoundary>
          <App />
        </RootErrorBoundary>
      </StrictMode>,
    );
  }
  // The other languages' texts (a search in both languages, a switch) once the
  // first screen has settled: read while the frame still takes in its data,
  // they would hold up its last renders. What needs them sooner loads them.
  requestAnimationFrame(() => setTimeout(() => void loadAllLanguages(), OTHER_LANGUAGES_AFTER_MS));
});
