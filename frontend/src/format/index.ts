export { displayLanguage, localeTag, setDisplayLanguage, withUnit } from "./displayLanguage";
export type { DisplayLanguage, Unit } from "./displayLanguage";
export { collatedCompare } from "./collate";
export { fmtCompact, fmtNumber } from "./numbers";
export {
  fmtAgo, fmtClock, fmtDate, fmtDateTime, fmtFileStamp, fmtLocaleDate, fmtLocaleDateTime,
  fmtMonthDay, fmtShortDate, fmtStamp, fmtWhen,
} from "./dates";
export type { AgoMode, TimeInput } from "./dates";
export { fmtDuration, fmtHms, fmtSeconds } from "./durations";
export type { DurationKind, SecondsMode } from "./durations";
export { fmtBytes, fmtKb, fmtRate } from "./sizes";
export type { BytesKind } from "./sizes";
export { accountEndpoint, endpoint, serverEndpoint, STANDARD_PORTS } from "./endpoint";
