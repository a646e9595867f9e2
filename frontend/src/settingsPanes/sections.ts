import type { ComponentType } from "react";
import type { SettingsCategoryId } from "../settings/settingsIndex";
import { ColorThemeSection, DensitySection, LanguageSection, TextAndZoomSection } from "./AppearancePane";
import { AboutSection, WindowSection } from "./GeneralPane";
import { RecordingSection } from "./RecordingPane";
import { ExternalViewerSection, RemotePolicySection } from "./RemotePane";
import { SerialSection } from "./SerialPane";
import {
  AgentSection, HostKeysSection, PolicySection, ProxyCommandSection, ServerResourcesSection, SleepSection, TunnelsSection,
} from "./SecurityPane";
import { ConflictSection, EditorSection, FileCompareSection, SftpSidebarSection } from "./TransferPane";

/** The sections of the settings page that these panes fill, by category and section key. */
export const PANE_SECTIONS: readonly (readonly [SettingsCategoryId, string, ComponentType])[] = [
  ["general", "settings.group.window", WindowSection],
  ["general", "settings.group.about", AboutSection],
  ["appearance", "settings.language.group", LanguageSection],
  ["appearance", "settings.group.colorTheme", ColorThemeSection],
  ["appearance", "settings.group.scale", TextAndZoomSection],
  ["appearance", "settings.group.density", DensitySection],
  ["security", "settings.group.sleep", SleepSection],
  ["security", "settings.group.serverResources", ServerResourcesSection],
  ["security", "settings.group.proxyCommand", ProxyCommandSection],
  ["security", "settings.group.tunnels", TunnelsSection],
  ["security", "settings.group.hostKeys", HostKeysSection],
  ["security", "settings.panes.security.agentGroup", AgentSection],
  ["security", "common.settings.policyBadgeText", PolicySection],
  ["transfer", "settings.group.sftpSidebar", SftpSidebarSection],
  ["transfer", "settings.group.conflict", ConflictSection],
  ["transfer", "settings.group.fileCompare", FileCompareSection],
  ["transfer", "settings.group.editor", EditorSection],
  ["terminal", "settings.group.serial", SerialSection],
  ["recording", "settings.group.recording", RecordingSection],
  ["remote", "settings.group.externalViewer", ExternalViewerSection],
  ["remote", "common.settings.policyBadgeText", RemotePolicySection],
];
