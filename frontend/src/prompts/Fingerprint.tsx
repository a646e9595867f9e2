import { groupFingerprint } from "./texts";
import "./prompts.css";

/** A fingerprint in groups of four, with the whole text as its tool tip. */
export function Fingerprint({ value, label }: { readonly value: string; readonly label: string }) {
  const { prefix, groups } = groupFingerprint(value);
  return (
    <span className="prompt-fingerprint" data-tip={value} aria-label={label}>
      {prefix !== null && <span className="prompt-fingerprint-prefix">{prefix}:</span>}
      {groups.map((group, i) => <span key={i}>{group}</span>)}
    </span>
  );
}
