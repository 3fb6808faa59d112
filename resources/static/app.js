// Asks before a button or link that says data-confirm does what it says:
// "Cancel" leaves the page as it was.
document.addEventListener('click', (event) => {
  const el = event.target.closest('[data-confirm]');
  if (el && !window.confirm(el.getAttribute('data-confirm'))) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }
});

// A button that says data-print prints the page (the packing slips).
document.addEventListener('click', (event) => {
  if (event.target.closest('[data-print]')) window.print();
});

// Sends a form in the background (the page stays as it is) and answers
// the JSON the program replies with; an answer other than success throws.
window.krPostForm = async (form) => {
  const data = new URLSearchParams();
  for (const [name, value] of new FormData(form)) data.append(name, value);
  const answer = await fetch(form.action, {
    method: 'POST',
    body: data,
    credentials: 'same-origin',
    headers: { 'X-Requested-With': 'fetch' },
  });
  if (!answer.ok) throw new Error(String(answer.status));
  return answer.json();
};

// A search box that says data-picks fills its datalist from that feed as
// the person types: the customers whose name, number, email or phone hold
// the text, each offered by its number.
document.addEventListener('input', (event) => {
  const box = event.target.closest && event.target.closest('input[data-picks][list]');
  if (!box || !window.fetch) return;
  clearTimeout(box.pickTimer);
  box.pickTimer = setTimeout(async () => {
    const list = document.getElementById(box.getAttribute('list'));
    const typed = box.value.trim();
    if (!list || !typed) return;
    try {
      const answer = await fetch(box.dataset.picks + '?q=' + encodeURIComponent(typed), { headers: { 'X-Requested-With': 'fetch' } });
      if (!answer.ok || box.value.trim() !== typed) return;
      const found = await answer.json();
      list.replaceChildren(...found.customers.map((c) => {
        const option = document.createElement('option');
        option.value = c.id;
        option.label = c.label;
        return option;
      }));
    } catch (e) {
      // The box still takes a typed customer number.
    }
  }, 200);
});

// A data table wider than a phone's screen becomes one card per row: each
// cell is shown under its column's heading (data-label), and the table
// keeps its table roles for screen readers. Tables that fit, and wide
// screens, keep the table; the lists that draw their own phone cards
// (.has-cards) are left alone. Without this script a wide table scrolls
// sideways inside its frame.
(() => {
  const phone = window.matchMedia('(max-width: 600px)');
  const tables = [...document.querySelectorAll('table.data')].filter((t) => !t.closest('.has-cards'));
  if (!tables.length) return;

  const label = (table) => {
    const heads = [];
    const row = table.tHead && table.tHead.rows[table.tHead.rows.length - 1];
    if (row) for (const th of row.cells) for (let i = 0; i < th.colSpan; i++) heads.push(th.textContent.trim());
    table.setAttribute('role', 'table');
    for (const section of [table.tHead, ...table.tBodies, table.tFoot]) {
      if (!section) continue;
      section.setAttribute('role', 'rowgroup');
      for (const tr of section.rows) {
        tr.setAttribute('role', 'row');
        let at = 0;
        for (const cell of tr.cells) {
          const head = cell.tagName === 'TH';
          cell.setAttribute('role', head ? (section === table.tHead ? 'columnheader' : 'rowheader') : 'cell');
          if (section !== table.tHead && heads[at] && !cell.hasAttribute('data-label')) cell.setAttribute('data-label', heads[at]);
          if (!cell.textContent.trim() && !cell.querySelector('a, button, input, select, img, svg')) cell.classList.add('blank');
          at += cell.colSpan;
        }
      }
    }
  };

  const fit = () => {
    for (const table of tables) {
      table.classList.remove('stacked');
      if (!phone.matches) continue;
      const frame = table.parentElement;
      if (frame.scrollWidth > frame.clientWidth + 1) {
        if (!table.hasAttribute('role')) label(table);
        table.classList.add('stacked');
      }
    }
  };
  fit();
  phone.addEventListener('change', fit);
  // A table inside a folded section is measured once it opens.
  document.addEventListener('toggle', fit, true);
})();
