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
