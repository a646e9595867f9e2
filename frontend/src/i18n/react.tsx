import { Fragment, useSyncExternalStore, type ReactNode } from "react";
import { currentLanguage, onLanguageChange, translate, translateParts } from "./i18n";
import type { TagName } from "./parse";
import type { MessageArgs, Parts } from "./render";

/** What each tag of a rich message becomes; a tag without a function shows its contents. */
export type TagMap = Partial<Record<TagName, (children: ReactNode) => ReactNode>>;

/** Rendered parts as view elements, each tag replaced through the map. */
export function richNodes(parts: Parts, tags: TagMap): ReactNode {
  const nodes = parts.map((part, i) => {
    if (typeof part === "string") return part;
    const children = richNodes(part.children, tags);
    const render = tags[part.tag];
    return <Fragment key={i}>{render ? render(children) : children}</Fragment>;
  });
  return nodes.length === 1 ? nodes[0] : nodes;
}

/** A message in the current language with its tags turned into view elements. */
export function tRich(key: string, args?: MessageArgs, tags: TagMap = {}): ReactNode {
  return richNodes(translateParts(key, args), tags);
}

export interface I18nBinding {
  readonly t: typeof translate;
  readonly tRich: typeof tRich;
  readonly lang: string;
}

/** Translates in the current language and re-renders the view when it changes. */
export function useI18n(): I18nBinding {
  const lang = useSyncExternalStore(onLanguageChange, currentLanguage);
  return { t: translate, tRich, lang };
}
