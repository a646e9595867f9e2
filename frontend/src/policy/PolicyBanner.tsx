import { useI18n } from "../i18n";
import { useFrameState } from "../frame/FrameContext";
import { policyBanner } from "./banner";
import "./policy.css";

/** The administrator policy in force, or why its file is not, above the settings page's sections. */
export function PolicyBanner() {
  const { t } = useI18n();
  const { policy } = useFrameState();
  const banner = policyBanner(policy, t);
  if (!banner) return null;
  return (
    <section className={`policy-banner policy-banner-${banner.tone}`} role={banner.tone === "error" ? "alert" : "status"}
      aria-label={t("common.settings.policyBadgeText")}>
      <strong className="policy-banner-title">{t("common.settings.policyBadgeText")}</strong>
      {banner.lines.map((line, i) => (
        <div key={i} className={`policy-banner-line${line.bad ? " policy-banner-bad" : ""}`}>{line.text}</div>
      ))}
      {banner.path !== null && <code className="policy-banner-path">{banner.path}</code>}
    </section>
  );
}
