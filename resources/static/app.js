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
