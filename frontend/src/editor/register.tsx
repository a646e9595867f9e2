import { registerFrameSlot } from "../frame/registrations";
import { EditProgramHost } from "./EditProgramHost";
import { EditSaveHost } from "./EditSaveHost";
import "./editor.css";

/** The program dialog and the save dialog, once in every window. */
function EditHosts() {
  return (
    <>
      <EditProgramHost />
      <EditSaveHost />
    </>
  );
}

registerFrameSlot("edit", EditHosts);
