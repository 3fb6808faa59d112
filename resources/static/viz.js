// Tooltips of the server-drawn charts. A mark with data-tip carries
// {"t": title, "r": [[label, value, series], ...]} as JSON; the tooltip is
// built from text nodes only, on pointer hover and on keyboard focus, and
// goes on pointer leave, blur or Escape.
(() => {
  let box = null;
  let current = null;

  function tipBox() {
    if (!box) {
      box = document.createElement('div');
      box.className = 'viz-tip';
      box.setAttribute('role', 'tooltip');
      box.hidden = true;
      document.body.appendChild(box);
    }
    return box;
  }

  function fill(el) {
    let data;
    try {
      data = JSON.parse(el.getAttribute('data-tip'));
    } catch (e) {
      return false;
    }
    if (!data || typeof data !== 'object') return false;
    const b = tipBox();
    b.replaceChildren();
    const title = document.createElement('div');
    title.className = 'viz-tip-title';
    title.textContent = String(data.t ?? '');
    b.appendChild(title);
    for (const row of Array.isArray(data.r) ? data.r : []) {
      if (!Array.isArray(row)) continue;
      const [label, value, series] = row.map((x) => String(x ?? ''));
      const line = document.createElement('div');
      line.className = 'viz-tip-row';
      const key = document.createElement('span');
      key.className = /^s[1-9]$/.test(series) ? 'viz-key ' + series : 'viz-key';
      key.setAttribute('aria-hidden', 'true');
      const name = document.createElement('span');
      name.textContent = label;
      const amount = document.createElement('span');
      amount.className = 'viz-tip-value';
      amount.textContent = value;
      line.append(key, name, amount);
      b.appendChild(line);
    }
    return true;
  }

  // Beside the point (x, y), kept inside the window.
  function place(x, y) {
    const b = tipBox();
    const gap = 12;
    const w = b.offsetWidth;
    const h = b.offsetHeight;
    let left = x + gap;
    let top = y + gap;
    if (left + w > window.innerWidth - 4) left = Math.max(4, x - gap - w);
    if (top + h > window.innerHeight - 4) top = Math.max(4, y - gap - h);
    b.style.left = left + 'px';
    b.style.top = top + 'px';
  }

  function show(el, x, y) {
    if (current !== el && !fill(el)) return;
    current = el;
    tipBox().hidden = false;
    place(x, y);
  }

  function hide() {
    current = null;
    if (box) box.hidden = true;
  }

  function markOf(target) {
    return target instanceof Element ? target.closest('[data-tip]') : null;
  }

  document.addEventListener('pointermove', (event) => {
    const el = markOf(event.target);
    if (el) show(el, event.clientX, event.clientY);
    else if (current && document.activeElement !== current) hide();
  });
  document.addEventListener('pointerleave', hide);
  document.addEventListener('focusin', (event) => {
    const el = markOf(event.target);
    if (!el) return;
    const r = el.getBoundingClientRect();
    show(el, r.left + r.width / 2, r.top + Math.min(r.height / 3, 60));
  });
  document.addEventListener('focusout', (event) => {
    if (markOf(event.target) === current) hide();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') hide();
  });
  window.addEventListener('scroll', hide, { passive: true });
})();
