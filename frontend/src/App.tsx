import { Frame } from "./frame/Frame";
import { facade } from "./ipc/install";
import { ToastProvider } from "./ui/toast";

/** The window's application: the frame with its notices. */
export function App() {
  return (
    <ToastProvider>
      <Frame api={facade()} />
    </ToastProvider>
  );
}
