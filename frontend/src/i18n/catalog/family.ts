/**
 * The texts of one key family in both languages. Every key begins with the
 * family word, and both languages list the same keys in the same order.
 */
export interface Family {
  readonly ko: Readonly<Record<string, string>>;
  readonly en: Readonly<Record<string, string>>;
}
