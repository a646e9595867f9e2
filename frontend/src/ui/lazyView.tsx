import { lazy, Suspense, type ComponentType, type ReactNode } from "react";

/** What a tab shows while its view's code is still on its way: an empty, busy area. */
function ViewLoading() {
  return <div className="view-loading" aria-busy="true" />;
}

/**
 * A view whose code is a separate chunk of the build, fetched the first time
 * it renders, so the start does not wait for it. While it loads the view
 * shows `fallback` (nothing for dialogs); a chunk that cannot be loaded
 * throws to the nearest error boundary, as a failing view would.
 */
export function lazyView<P extends object>(
  load: () => Promise<ComponentType<P>>,
  fallback: ReactNode = <ViewLoading />,
): ComponentType<P> {
  const Loaded = lazy(async () => ({ default: await load() }));
  function LazyView(props: P) {
    return (
      <Suspense fallback={fallback}>
        <Loaded {...props} />
      </Suspense>
    );
  }
  return LazyView;
}

const deferred = new Map<string, (() => Promise<unknown>)[]>();

/**
 * Code a lazily loaded view needs before it first shows (the settings page's
 * sections register themselves when their modules load): `loadDeferred(group)`
 * runs every load of the group; a module loads only once.
 */
export function defer(group: string, load: () => Promise<unknown>): void {
  deferred.set(group, [...(deferred.get(group) ?? []), load]);
}

export function loadDeferred(group: string): Promise<void> {
  return Promise.all((deferred.get(group) ?? []).map((load) => load())).then(() => undefined);
}
