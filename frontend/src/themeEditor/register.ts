import { registerTabView } from "../frame/registrations";
import { ThemeTab } from "./ThemeTab";

registerTabView("theme", ThemeTab);
