/** The platform names the back end reports in "window:info". */
export type Platform = "linux" | "win32" | "darwin";

export function readPlatform(value: unknown): Platform | undefined {
  return value === "linux" || value === "win32" || value === "darwin" ? value : undefined;
}

export const PLATFORM_NAMES: Readonly<Record<Platform, string>> = { linux: "Linux", win32: "Windows", darwin: "macOS" };
