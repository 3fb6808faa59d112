// The packing checklist (the pack page and the order page): each tick is
// saved the moment it is ticked and the page stays where it is, so ticking
// one line after another keeps every tick. The ticks go out one at a time,
// in the order they were made, and the count under the list says how many
// lines are packed once each is saved. Without this script each line's own
// Save button posts its tick and comes back to the same page.
(() => {
  for (const list of document.querySelectorAll('[data-pack-count]')) {
    const count = document.getElementById(list.dataset.packCount);
    let queue = Promise.resolve();
    list.classList.add('saves-ticks');

    const save = async (box) => {
      try {
        const got = await window.krPostForm(box.form);
        box.checked = Boolean(got.packed);
        count.textContent = `Saved: ${got.done} of ${got.total} line${got.total === 1 ? '' : 's'} packed.`;
        count.classList.remove('problem');
      } catch (e) {
        box.checked = !box.checked;
        count.textContent = 'That tick wasn\u2019t saved: check the connection and tick it again.';
        count.classList.add('problem');
      }
    };

    for (const box of list.querySelectorAll('input[type=checkbox][name=packed]')) {
      box.addEventListener('change', () => {
        queue = queue.then(() => save(box));
      });
    }
  }
})();
