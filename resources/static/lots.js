// The lot picker of the order page: a lot choice (a select with
// data-lot-picker naming its product field) is filled from /api/lots for the
// chosen product, in the Settings order, the first lot being the default.
// The add-line form keeps its first choice (data-keep-first: left to the
// lot choice); a line editor keeps the line's own lot chosen. Labels are written as text only.
(() => {
  const same = (a, b) => (a || '').toLowerCase() === (b || '').toLowerCase();

  async function fill(select) {
    const product = document.getElementById(select.dataset.lotPicker);
    if (!product) return;
    const current = select.dataset.current || '';
    const query = new URLSearchParams({ sku: product.value, order: select.dataset.order || '', current });
    let options = [];
    try {
      const answer = await fetch('/api/lots?' + query.toString(), { headers: { 'X-Requested-With': 'fetch' } });
      if (!answer.ok) return;
      options = await answer.json();
    } catch (e) {
      return;
    }
    const keep = select.dataset.keepFirst ? select.options[0] : null;
    select.replaceChildren();
    if (keep) select.appendChild(keep);
    else if (!options.some((o) => same(o.lot_id, current))) select.appendChild(new Option('No lot', ''));
    for (const o of options) {
      const opt = document.createElement('option');
      opt.value = o.lot_id;
      opt.textContent = o.label;
      if (current && same(o.lot_id, current)) opt.selected = true;
      select.appendChild(opt);
    }
  }

  for (const select of document.querySelectorAll('select[data-lot-picker]')) {
    const product = document.getElementById(select.dataset.lotPicker);
    if (product) {
      product.addEventListener('change', () => {
        // Another product: its lots, none of them chosen yet.
        select.dataset.current = '';
        fill(select);
      });
    }
    const editor = select.closest('details');
    if (editor) editor.addEventListener('toggle', () => editor.open && fill(select), { once: true });
    else fill(select);
  }
})();
