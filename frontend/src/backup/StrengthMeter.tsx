import { useI18n } from "../i18n";
import { passwordStrength, STRENGTH_LABEL_KEYS } from "./strength";
import "./backup.css";

/** Four segments and a label under a typed password; nothing while it is empty. */
export function StrengthMeter({ password }: { readonly password: string }) {
  const { t } = useI18n();
  if (password === "") return null;
  const { score, common } = passwordStrength(password);
  const label = t(STRENGTH_LABEL_KEYS[score]!);
  return (
    <div className="strength-meter" data-score={score}>
      <div className="strength-bar" aria-hidden="true">
        {[0, 1, 2, 3].map((i) => (
          <span key={i} className={i < score ? "strength-segment strength-lit" : "strength-segment"} />
        ))}
      </div>
      <small role="status">{t("backup.exportDialog.strengthLabel", { label })}</small>
      {common && <small className="strength-note">{t("backup.exportDialog.commonPassword")}</small>}
    </div>
  );
}
