import { languageStarted } from "./startLanguage";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { RootErrorBoundary } from "./diag/RootErrorBoundary";
import { installErrorReporter } from "./diag/reporter";
import { bootEarly } from "./frame/boot";
import { loadAllLanguages } from "./i18n";
import { facade, installFacade } from "./ipc/install";
import "./styles.css";
import "./views";

installErrorReporter(window);
installFacade();

void languageStarted.then(() => {
  // The first screen's data is asked for while the views render; the page's
  // texts are in by now, so a failure already reads in its language.
  bootEarly(facade());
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
  // The other languages' texts (a search in both languages, a switch) once the first screen is up.
  requestAnimationFrame(() => setTimeout(() => void loadAllLanguages(), 0));
});
