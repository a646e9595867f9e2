import { useLayoutEffect, useRef, useState } from "react";

/**
 * The height of the element the returned ref is put on, followed as it
 * resizes; `fallback` until it has one (and where nothing can measure it).
 * Windowed lists size their window by it.
 */
export function useBoxHeight<T extends HTMLElement>(fallback = 400) {
  const [height, setHeight] = useState(fallback);
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setHeight(el.clientHeight || fallback));
    observer.observe(el);
    return () => observer.disconnect();
  }, [fallback]);
  return [ref, height] as const;
}
