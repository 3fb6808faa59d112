// The Settings overview's search: typing narrows the entries to those whose
// name or search words hold every word typed, and hides a group left with
// none. Without this script the box stays hidden and every entry is listed.
(() => {
  const box = document.querySelector('.settings-search');
  const input = document.getElementById('settings-find');
  if (!box || !input) return;
  box.hidden = false;
  const note = document.getElementById('settings-find-none');
  const groups = Array.from(document.querySelectorAll('.settings-group'));
  input.addEventListener('input', () => {
    const words = input.value.toLowerCase().split(/\s+/).filter(Boolean);
    let shown = 0;
    for (const group of groups) {
      let inGroup = 0;
      for (const item of group.querySelectorAll('li[data-entry]')) {
        const hay = item.dataset.words || '';
        const hit = words.every((w) => hay.includes(w));
        item.hidden = !hit;
        if (hit) inGroup += 1;
      }
      group.hidden = inGroup === 0;
      shown += inGroup;
    }
    note.textContent = shown ? '' : 'No setting matches that.';
  });
})();
