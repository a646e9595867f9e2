import { registerSidebarView } from "../frame/registrations";
import { CatalogueSidebar } from "./CatalogueSidebar";

registerSidebarView("sessions", CatalogueSidebar);
