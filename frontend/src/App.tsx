import { DiagHost } from "./diag/DiagHost";
import { Frame } from "./frame/Frame";
import { facade } from "./ipc/install";
import { ToastProvider } from "./ui/toast";

/** The window's application: the frame with its notices and the diagnostics export. */
export function App() {
  return (
    <ToastProvider>
      <Frame api={facade()} />
      <DiagHost api={facade()} />
    </ToastProvider>
  );
}
