import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { RootErrorBoundary } from "./diag/RootErrorBoundary";
import { installErrorReporter } from "./diag/reporter";
import { startI18n } from "./i18n";
import { installFacade } from "./ipc/install";
import "./styles.css";
import "./views";

installErrorReporter(window);
startI18n();
installFacade();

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
