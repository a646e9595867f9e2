import { registerFrameSlot, registerSidebarView } from "../frame/registrations";
import { CatalogueActions } from "./CatalogueActions";
import { CatalogueSidebar } from "./CatalogueSidebar";

registerSidebarView("sessions", CatalogueSidebar);
registerFrameSlot("catalogue", CatalogueActions);
