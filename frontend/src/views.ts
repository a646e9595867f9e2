/*
 * The areas whose views plug into the frame. Each module registers its tab
 * views, sidebar views, actions and settings sections when imported.
 */
import "./logs/register";
import "./catalogue/register";
import "./settingsPanes/register";
import "./terminalSettings/register";
import "./themeEditor/register";
import "./serverEditor/register";
import "./vault/register";
import "./diag/register";
import "./about/register";
