/** One language's texts of every key family, merged at build time. */
declare module "virtual:i18n-catalog/*" {
  const table: Readonly<Record<string, string>>;
  export default table;
}
