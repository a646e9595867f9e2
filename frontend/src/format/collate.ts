/**
 * A comparison of texts by a collator made on its first use. Making one reads
 * the engine's collation tables, about a megabyte, which a module loaded with
 * the page but sorting only once its view opens should not cost at start.
 */
export function collatedCompare(locales?: string, options?: Intl.CollatorOptions): (a: string, b: string) => number {
  let collator: Intl.Collator | undefined;
  return (a, b) => {
    collator ??= new Intl.Collator(locales, options);
    return collator.compare(a, b);
  };
}
