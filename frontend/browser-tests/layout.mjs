// Layout checks on a real page: boxes that touch, and boxes that run past
// their container's edge.

/**
 * Among each group's shown elements (a selector), the pairs whose boxes come
 * closer than 2 pixels on one line, and the elements past the right edge of
 * the `within` element less `margin` pixels, as readable lines; none when
 * the layout is sound. A group that matches nothing is reported too.
 */
export function crowded(page, groups, { within, margin = 0 }) {
  return page.evaluate(({ groups, within, margin }) => {
    const edge = document.querySelector(within).getBoundingClientRect().right - margin;
    const out = [];
    const name = (el) => `${el.tagName.toLowerCase()} "${el.textContent.trim().slice(0, 30)}"`;
    for (const selector of groups) {
      const boxes = [...document.querySelectorAll(selector)].filter((el) => el.getClientRects().length > 0)
        .map((el) => [el, el.getBoundingClientRect()]);
      if (boxes.length === 0) out.push(`nothing matches ${selector}`);
      for (const [el, b] of boxes) if (b.right > edge + 0.5) out.push(`${name(el)} runs past the edge`);
      for (let i = 0; i < boxes.length; i++) {
        for (let j = i + 1; j < boxes.length; j++) {
          const [a, p] = boxes[i];
          const [b, q] = boxes[j];
          const apart = p.right + 2 <= q.left || q.right + 2 <= p.left || p.bottom <= q.top || q.bottom <= p.top;
          if (!apart) out.push(`${name(a)} and ${name(b)} touch`);
        }
      }
    }
    return out;
  }, { groups, within, margin });
}

/**
 * What is wrong with the form controls inside each element `selector`
 * matches, as readable lines (none when they are sound): a control or a
 * group of them with the browser's own look, which shows that no sheet styled it; a control that
 * runs past the element's edge outside a scrolling box; an empty field that
 * cuts its placeholder; two controls whose boxes overlap.
 */
export function controlFaults(page, selector) {
  return page.evaluate((selector) => {
    const out = [];
    const name = (el) => {
      const label = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || "").trim().slice(0, 40);
      return `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? `.${el.className.trim().split(/\s+/).join(".")}` : ""} "${label}"`;
    };
    // Shown: laid out, visible, and not in the closed part of a <details>.
    const shown = (el) => el.checkVisibility({ visibilityProperty: true });
    // The box a control is seen through: the nearest ancestor that clips or scrolls, else the view.
    const clipOf = (el, root) => {
      for (let p = el.parentElement; p && p !== root; p = p.parentElement) {
        if (/(auto|scroll|hidden|clip)/.test(getComputedStyle(p).overflowX)) return p;
      }
      return root;
    };
    // An empty one-line field's placeholder wider than the room inside its padding, as the engine sets it.
    const pen = document.createElement("canvas").getContext("2d");
    const placeholderCut = (el) => {
      if (!(el instanceof HTMLInputElement) || el.value !== "" || !el.placeholder) return false;
      const style = getComputedStyle(el, "::placeholder");
      pen.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const own = getComputedStyle(el);
      const room = el.clientWidth - parseFloat(own.paddingLeft) - parseFloat(own.paddingRight);
      return pen.measureText(el.placeholder).width > room + 0.5;
    };
    const CONTROLS = "button, input:not([type=checkbox]):not([type=radio]):not([type=range]):not([type=color]):not([type=file]):not([type=hidden]), select, textarea";
    // Chromium's own border of fields and buttons.
    const ENGINE_BORDERS = new Set(["rgb(118, 118, 118)", "rgb(133, 133, 133)"]);
    for (const root of document.querySelectorAll(selector)) {
      if (!shown(root)) continue;
      const controls = [...root.querySelectorAll(CONTROLS)].filter(shown).filter((el) => !el.closest(".xterm"));
      for (const el of controls) {
        const style = getComputedStyle(el);
        if (/^(outset|inset)$/.test(style.borderTopStyle) || ENGINE_BORDERS.has(style.borderTopColor)) out.push(`${name(el)} has the browser's own look`);
        const clip = clipOf(el, root).getBoundingClientRect();
        const box = el.getBoundingClientRect();
        if (box.width > 0 && (box.right > clip.right + 1 || box.left < clip.left - 1)) out.push(`${name(el)} runs past the edge of its box`);
        if (placeholderCut(el)) out.push(`${name(el)} cuts its placeholder`);
      }
      // The engine's grooved frame of a group no sheet styled.
      for (const group of [...root.querySelectorAll("fieldset")].filter(shown)) {
        if (getComputedStyle(group).borderTopStyle === "groove") out.push(`${name(group)} has the browser's own look`);
      }
      const boxes = controls.map((el) => [el, el.getBoundingClientRect(), clipOf(el, root)]);
      for (let i = 0; i < boxes.length; i++) {
        for (let j = i + 1; j < boxes.length; j++) {
          const [a, p, ca] = boxes[i];
          const [b, q, cb] = boxes[j];
          // A dialog opened over another may sit inside it: its controls lie over the one below, not on it.
          if (a.contains(b) || b.contains(a) || ca !== cb || a.closest("[role=dialog]") !== b.closest("[role=dialog]")) continue;
          const wide = Math.min(p.right, q.right) - Math.max(p.left, q.left);
          const high = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
          if (wide > 1 && high > 1) out.push(`${name(a)} and ${name(b)} overlap`);
        }
      }
    }
    return [...new Set(out)];
  }, selector);
}

/**
 * Pairs of shown elements inside `selector` whose own text boxes overlap, as
 * readable lines (none when the text is sound). Text in the closed part of a
 * <details> keeps a box in this engine but is not shown, so it is left out.
 */
export function textOverlaps(page, selector) {
  return page.evaluate((selector) => {
    const root = document.querySelector(selector);
    const name = (el) => `${el.tagName.toLowerCase()} "${el.textContent.trim().slice(0, 30)}"`;
    const texts = [...root.querySelectorAll("*")]
      .filter((el) => [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== ""))
      .filter((el) => el.checkVisibility({ visibilityProperty: true }))
      .map((el) => [el, el.getBoundingClientRect()]);
    const out = [];
    for (let i = 0; i < texts.length; i++) {
      for (let j = i + 1; j < texts.length; j++) {
        const [a, p] = texts[i];
        const [b, q] = texts[j];
        if (a.contains(b) || b.contains(a)) continue;
        const wide = Math.min(p.right, q.right) - Math.max(p.left, q.left);
        const high = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
        if (wide > 1 && high > 1) out.push(`${name(a)} and ${name(b)} overlap`);
      }
    }
    return out;
  }, selector);
}
