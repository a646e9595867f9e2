/*
 * The areas whose views plug into the frame. Each module registers its tab
 * views, sidebar views, actions and frame slots when imported; what the first
 * screen does not show is loaded the first time it is opened. The settings
 * sections register when the settings page first opens.
 */
import { defer } from "./ui/lazyView";
import "./logs/register";
import "./catalogue/register";
import "./settingsPanes/register";
import "./themeEditor/register";
import "./serverEditor/register";
import "./vault/register";
import "./diag/register";
import "./about/register";
import "./keys/register";
import "./prompts/register";
import "./terminal/register";
import "./transfers/register";
import "./editor/register";
import "./sftp/register";
import "./bookmarks/register";
import "./compare/register";
import "./diff/register";
import "./tunnels/register";
import "./monitor/register";
import "./serial/register";
import "./localshell/register";
import "./remote/register";
import "./help/register";
import "./knownHosts/register";
import "./updates/register";
import "./guard/register";
import "./extpm/register";
import "./ai/register";
import "./mcp/register";
import "./ai/agent/register";
import "./batch/register";
import "./backup/register";

defer("settings", () => import("./logs/registerSettings"));
defer("settings", () => import("./settingsPanes/registerSettings"));
defer("settings", () => import("./terminalSettings/register"));
defer("settings", () => import("./shortcutsSettings/registerSettings"));
defer("settings", () => import("./vault/registerSettings"));
defer("settings", () => import("./extpm/registerSettings"));
defer("settings", () => import("./diag/registerSettings"));
defer("settings", () => import("./updates/registerSettings"));
defer("settings", () => import("./guard/registerSettings"));
defer("settings", () => import("./ai/registerSettings"));
defer("settings", () => import("./mcp/registerSettings"));
defer("settings", () => import("./backup/registerSettings"));
